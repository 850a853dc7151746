// Interrupts on the simulated board: handlers at preemption points, the switch at
// the end of a handler, masking by the kernel's critical sections, determinism.
#include "core_cm33.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/tests/sim_test_board.h"
#include "semphr.h"

namespace {

constexpr IRQn_Type kLine = static_cast<IRQn_Type>(38);

StaticSemaphore_t g_storage;
SemaphoreHandle_t g_semaphore;

void give_from_isr() {
  note("isr");
  BaseType_t woken = pdFALSE;
  xSemaphoreGiveFromISR(g_semaphore, &woken);
  note("isr gave, woken %ld", static_cast<long>(woken));
  portYIELD_FROM_ISR(woken);
}

// A waiter more urgent than the running task, and a line whose handler gives
// what it waits for.
void boot_with_waiter(TaskFunction_t running) {
  g_semaphore = xSemaphoreCreateBinaryStatic(&g_storage);
  NVIC_SetVector(kLine, &give_from_isr);
  NVIC_SetPriority(kLine, 6);
  NVIC_EnableIRQ(kLine);
  spawn("waiter", 5, [](void*) {
    for (;;) {
      xSemaphoreTake(g_semaphore, portMAX_DELAY);
      note("waiter woken in %s", __get_IPSR() == 0 ? "thread mode" : "a handler");
    }
  });
  spawn("running", 1, running);
  vTaskStartScheduler();
}

TEST(SimInterrupts, GiveFromHandlerSwitchesWhenTheHandlerEnds) {
  SimResult r = sim_test_run([] {
    boot_with_waiter([](void*) {
      note("pending");
      NVIC_SetPendingIRQ(kLine);
      note("back");
      // A model raises the line 2.5 ms from now, while this task waits 4 ms on the
      // cycle counter.
      sim_time_schedule_in(2500 * kSimMicrosecond, [] { sim_irq_set_pending(kLine); });
      CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
      DWT->CYCCNT = 0;
      DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
      while (DWT->CYCCNT < 4 * 160000) {
      }
      note("done");
      vTaskSuspend(nullptr);
    });
  });
  EXPECT_EQ(r.console,
            "0 pending\n"
            "0 isr\n"
            "0 isr gave, woken 1\n"
            "0 waiter woken in thread mode\n"
            "0 back\n"
            "2 isr\n"
            "2 isr gave, woken 1\n"
            "2 waiter woken in thread mode\n"
            "4 done\n");
}

TEST(SimInterrupts, CriticalSectionsMaskOnlyTheKernelsPriorities) {
  struct Case {
    uint32_t priority;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 isr\n0 in critical\n0 out\n"},
      {4, "0 isr\n0 in critical\n0 out\n"},
      {5, "0 in critical\n0 isr\n0 out\n"},
      {15, "0 in critical\n0 isr\n0 out\n"},
  };
  for (const Case& c : cases) {
    SimResult r = sim_test_run([&] {
      static uint32_t priority;
      priority = c.priority;
      spawn("t", 3, [](void*) {
        NVIC_SetVector(kLine, [] { note("isr"); });
        NVIC_SetPriority(kLine, priority);
        NVIC_EnableIRQ(kLine);
        taskENTER_CRITICAL();
        NVIC_SetPendingIRQ(kLine);
        note("in critical");
        taskEXIT_CRITICAL();
        note("out");
        vTaskSuspend(nullptr);
      });
      vTaskStartScheduler();
    });
    EXPECT_EQ(r.console, c.expected) << "priority " << c.priority;
  }
}

TEST(SimInterrupts, KernelCallFromAnUrgentHandlerIsAnAssertion) {
  SimExpectHalt halt;  // the image is meant to stop in a fatal check
  SimResult r = sim_test_run([] {
    spawn("t", 3, [](void*) {
      g_semaphore = xSemaphoreCreateBinaryStatic(&g_storage);
      NVIC_SetVector(kLine, [] { xSemaphoreGiveFromISR(g_semaphore, nullptr); });
      NVIC_SetPriority(kLine, 2);
      NVIC_EnableIRQ(kLine);
      NVIC_SetPendingIRQ(kLine);
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.outcome, SimOutcome::Halted);
  EXPECT_NE(r.message.find("FreeRTOS Assert"), std::string::npos) << r.message;
}

TEST(SimInterrupts, LineWithoutHandlerHaltsTheBoard) {
  SimExpectHalt halt;  // the image is meant to stop in a fatal check
  SimResult r = sim_test_run([] {
    NVIC_EnableIRQ(kLine);
    NVIC_SetPendingIRQ(kLine);
  });
  EXPECT_EQ(r.outcome, SimOutcome::Halted);
  EXPECT_EQ(r.message, "unhandled interrupt 38");
}

TEST(SimInterrupts, AScenarioRunTwiceLeavesTheSameTrace) {
  auto scenario = [] {
    boot_with_waiter([](void*) {
      for (int i = 0; i < 20; ++i) {
        sim_time_schedule_in(700 * kSimMicrosecond * (i + 1), [] { sim_irq_set_pending(kLine); });
      }
      for (;;) {
        sim_time_busy_wait_ns(300 * kSimMicrosecond);
        if (xTaskGetTickCount() > 20) vTaskDelay(5);
      }
    });
  };
  SimExpectDeadline deadline;  // the waiter never lets the board go idle: 40 ms end the run
  SimResult first = sim_test_run(scenario, 40 * kSimMillisecond, true);
  SimResult second = sim_test_run(scenario, 40 * kSimMillisecond, true);
  EXPECT_EQ(first.outcome, SimOutcome::Deadline);
  EXPECT_NE(first.trace.find("switch running -> waiter"), std::string::npos);
  EXPECT_NE(first.trace.find("irq 38"), std::string::npos);
  EXPECT_EQ(first.trace, second.trace);
  EXPECT_EQ(first.console, second.console);
}

}  // namespace
