// The scheduler against FreeRTOS's rules: priorities, preemption, round-robin,
// delays, time-outs, priority inheritance, notifications.
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/tests/sim_test_board.h"
#include "queue.h"
#include "semphr.h"

namespace {

TEST(SimScheduler, MostUrgentReadyTaskRunsAndPreemptsAtOnce) {
  SimResult r = sim_test_run([] {
    spawn("low", 1, [](void*) {
      note("low runs");
      // Creating a more urgent task hands it the CPU before this call returns.
      spawn("mid", 2, [](void*) {
        note("mid runs");
        vTaskDelay(3);
        note("mid back");
        vTaskSuspend(nullptr);
      });
      note("low continues");
      vTaskPrioritySet(nullptr, 3);
      note("low raised");
      vTaskDelay(10);
      note("low done");
      vTaskSuspend(nullptr);
    });
    spawn("high", 4, [](void*) {
      note("high runs");
      vTaskDelay(1);
      note("high done");
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.outcome, SimOutcome::Idle);
  EXPECT_EQ(r.console,
            "0 high runs\n"
            "0 low runs\n"
            "0 mid runs\n"
            "0 low continues\n"
            "0 low raised\n"
            "1 high done\n"
            "3 mid back\n"
            "10 low done\n");
}

TEST(SimScheduler, EqualPrioritiesShareTheCpuTickByTick) {
  SimResult r = sim_test_run([] {
    auto worker = [](void* name) {
      // Busy for 2.5 ticks of waiting on hardware: the tick takes the CPU away.
      for (int i = 0; i < 5; ++i) {
        note("%s", static_cast<const char*>(name));
        sim_time_busy_wait_ns(500 * kSimMicrosecond);
      }
      vTaskSuspend(nullptr);
    };
    spawn("a", 5, worker, const_cast<char*>("a"));
    spawn("b", 5, worker, const_cast<char*>("b"));
    vTaskStartScheduler();
  });
  // b was created last and runs first; each runs one tick, then the other.
  EXPECT_EQ(r.console, "0 b\n0 b\n1 a\n1 a\n2 b\n2 b\n3 a\n3 a\n4 b\n4 a\n");
}

TEST(SimScheduler, DelaysAndTimeoutsAreExactInTicks) {
  SimResult r = sim_test_run([] {
    spawn("t", 5, [](void*) {
      static StaticSemaphore_t storage;
      SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&storage);
      vTaskDelay(7);
      note("delayed 7");
      TickType_t wake = xTaskGetTickCount();
      vTaskDelayUntil(&wake, 5);
      note("until +5");
      note("take %ld", static_cast<long>(xSemaphoreTake(s, 0)));
      note("take %ld", static_cast<long>(xSemaphoreTake(s, 20)));
      xSemaphoreGive(s);
      note("given, take %ld", static_cast<long>(xSemaphoreTake(s, 20)));
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console, "7 delayed 7\n12 until +5\n12 take 0\n32 take 0\n32 given, take 1\n");
}

TEST(SimScheduler, MutexHolderInheritsTheWaitersPriority) {
  SimResult r = sim_test_run([] {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    spawn("low", 1, [](void*) {
      xSemaphoreTake(mutex, portMAX_DELAY);
      note("low took");
      spawn("high", 3, [](void*) {
        note("high waits");
        xSemaphoreTake(mutex, portMAX_DELAY);
        note("high got");
        xSemaphoreGive(mutex);
        vTaskSuspend(nullptr);
      });
      note("low at %lu", uxTaskPriorityGet(nullptr));
      spawn("mid", 2, [](void*) {
        note("mid runs");
        vTaskSuspend(nullptr);
      });
      note("low gives");
      xSemaphoreGive(mutex);
      note("low at %lu", uxTaskPriorityGet(nullptr));
      note("give by non-holder %ld", static_cast<long>(xSemaphoreGive(mutex)));
      xSemaphoreTake(mutex, 0);
      spawn("impatient", 4, [](void*) {
        note("impatient %ld", static_cast<long>(xSemaphoreTake(mutex, 5)));
        vTaskSuspend(nullptr);
      });
      note("low at %lu", uxTaskPriorityGet(nullptr));
      // Busy on hardware while the waiter's time runs out.
      sim_time_busy_wait_ns(8 * kSimMillisecond);
      note("low at %lu", uxTaskPriorityGet(nullptr));
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console,
            "0 low took\n"
            "0 high waits\n"
            "0 low at 3\n"
            "0 low gives\n"
            "0 high got\n"
            "0 mid runs\n"
            "0 low at 1\n"
            "0 give by non-holder 0\n"
            "0 low at 4\n"
            "5 impatient 0\n"
            "8 low at 1\n");
}

// Two waiters time out one after the other: the holder steps down to the priority of
// the one still waiting, then to its own, as in FreeRTOS. The second waiter found the
// priority already raised by the first and hands it back all the same.
TEST(SimScheduler, MutexHolderStepsDownAsItsWaitersTimeOut) {
  SimResult r = sim_test_run([] {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    spawn("low", 1, [](void*) {
      xSemaphoreTake(mutex, portMAX_DELAY);
      spawn("high", 5, [](void*) {
        note("high %ld", static_cast<long>(xSemaphoreTake(mutex, 5)));
        vTaskSuspend(nullptr);
      });
      spawn("mid", 3, [](void*) {
        note("mid %ld", static_cast<long>(xSemaphoreTake(mutex, 10)));
        vTaskSuspend(nullptr);
      });
      // The mid waiter gets its turn to wait while the holder sleeps.
      vTaskDelay(1);
      note("low at %lu", uxTaskPriorityGet(nullptr));
      sim_time_busy_wait_ns(5 * kSimMillisecond);
      note("low at %lu", uxTaskPriorityGet(nullptr));
      sim_time_busy_wait_ns(6 * kSimMillisecond);
      note("low at %lu", uxTaskPriorityGet(nullptr));
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console,
            "1 low at 5\n"
            "5 high 0\n"
            "6 low at 3\n"
            "10 mid 0\n"
            "12 low at 1\n");
}

// Lowering a task other than the running one never makes the running task give way,
// not even to a peer of its own priority.
TEST(SimScheduler, LoweringAnotherTaskDoesNotYield) {
  SimResult r = sim_test_run([] {
    static TaskHandle_t sleeper = spawn("sleeper", 20, [](void*) { vTaskSuspend(nullptr); });
    spawn("first", 16, [](void*) {
      note("first lowers the sleeper");
      vTaskPrioritySet(sleeper, 18);
      note("first goes on");
      vTaskSuspend(nullptr);
    });
    spawn("second", 16, [](void*) {
      note("second runs");
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console, "0 first lowers the sleeper\n0 first goes on\n0 second runs\n");
}

TEST(SimScheduler, NotificationWordsSetBitsAndClearOnExit) {
  SimResult r = sim_test_run([] {
    static TaskHandle_t waiter = spawn("waiter", 3, [](void*) {
      uint32_t value = 0;
      BaseType_t got = xTaskNotifyWaitIndexed(1, 0, 0x3, &value, 100);
      note("woken %ld value %lx word %lx", static_cast<long>(got), static_cast<unsigned long>(value),
           static_cast<unsigned long>(ulTaskNotifyValueClearIndexed(nullptr, 1, 0)));
      got = xTaskNotifyWaitIndexed(1, 0, 0, &value, 10);
      note("timed out %ld", static_cast<long>(got));
      note("take %lu", static_cast<unsigned long>(ulTaskNotifyTakeIndexed(2, pdFALSE, 0)));
      note("take %lu", static_cast<unsigned long>(ulTaskNotifyTakeIndexed(2, pdTRUE, 0)));
      note("take %lu", static_cast<unsigned long>(ulTaskNotifyTakeIndexed(2, pdTRUE, 0)));
      vTaskSuspend(nullptr);
    });
    spawn("notifier", 1, [](void*) {
      // Another word does not wake a wait on word 1.
      xTaskNotifyGiveIndexed(waiter, 2);
      xTaskNotifyGiveIndexed(waiter, 2);
      xTaskNotifyGiveIndexed(waiter, 2);
      note("notifying");
      xTaskNotifyIndexed(waiter, 1, 0x5, eSetBits);
      note("notified");
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console,
            "0 notifying\n"
            "0 woken 1 value 5 word 4\n"
            "0 notified\n"
            "10 timed out 0\n"
            "10 take 3\n"
            "10 take 2\n"
            "10 take 0\n");
}

TEST(SimScheduler, DeletedTasksNeverRunAgain) {
  SimResult r = sim_test_run([] {
    static TaskHandle_t sleeper = spawn("sleeper", 4, [](void*) {
      vTaskDelay(5);
      note("sleeper must not wake");
      vTaskSuspend(nullptr);
    });
    static TaskHandle_t quitter = spawn("quitter", 3, [](void*) {
      note("quitter leaves");
      vTaskDelete(nullptr);
    });
    spawn("reaper", 2, [](void*) {
      note("tasks %lu, quitter %d", static_cast<unsigned long>(uxTaskGetNumberOfTasks()),
           static_cast<int>(eTaskGetState(quitter)));
      vTaskDelete(sleeper);
      vTaskDelay(10);
      note("tasks %lu", static_cast<unsigned long>(uxTaskGetNumberOfTasks()));
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  // Idle and timer task, reaper (and sleeper until deleted).
  EXPECT_EQ(r.console, "0 quitter leaves\n0 tasks 4, quitter 4\n10 tasks 3\n");
}

TEST(SimScheduler, AnHourOfWaitingTakesNoRealTime) {
  SimResult r = sim_test_run([] {
    spawn("sleeper", 5, [](void*) {
      vTaskDelay(3600 * 1000);
      note("awake");
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  }, 2 * 3600 * kSimSecond);  // beyond the default limit of a run, an hour
  EXPECT_EQ(r.console, "3600000 awake\n");
  EXPECT_EQ(r.outcome, SimOutcome::Idle);
  EXPECT_GE(r.time_ns, 3600 * kSimSecond);
}

TEST(SimScheduler, HaltStopsTheBoardWithItsMessage) {
  SimExpectHalt halt;  // the image is meant to stop in a fatal check
  SimResult r = sim_test_run([] {
    spawn("crasher", 5, [](void*) {
      note("before");
      sim_cpu_halt("Kernel is Dead");
    });
    spawn("other", 1, [](void*) {
      for (;;) note("must not run");
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.outcome, SimOutcome::Halted);
  EXPECT_EQ(r.message, "Kernel is Dead");
  EXPECT_EQ(r.console, "0 before\n");
}

}  // namespace
