// Queues, stream buffers, event groups and timers, in tasks and from interrupts.
#include "core_cm33.h"
#include "event_groups.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/tests/sim_test_board.h"
#include "queue.h"
#include "stream_buffer.h"
#include "timers.h"

namespace {

// The interrupt line whose handler sets the event bits in the event-group test.
constexpr IRQn_Type kLine = static_cast<IRQn_Type>(12);

// Two items of room. The reader (priority 2) runs first, finds the queue empty and sleeps 3 ticks.
// The writer fills the queue with 1 in front of 2 and then blocks. Each receive frees a slot, so
// the blocked send completes in the same tick the reader frees it, right after the reader goes
// back to sleep for 10 ticks.
TEST(SimObjects, QueueKeepsOrderAndBlocksBothWays) {
  SimResult r = sim_test_run([] {
    static StaticQueue_t storage;
    static int items[2];
    // These are static because the captureless lambdas passed to spawn cannot capture the handle.
    static QueueHandle_t queue = xQueueCreateStatic(2, sizeof(int), reinterpret_cast<uint8_t*>(items), &storage);
    spawn("reader", 2, [](void*) {
      int v = 0;
      note("empty: %ld", static_cast<long>(xQueueReceive(queue, &v, 0)));
      vTaskDelay(3);
      for (;;) {
        xQueueReceive(queue, &v, portMAX_DELAY);
        note("got %d", v);
        vTaskDelay(10);
      }
    });
    spawn("writer", 1, [](void*) {
      int one = 1, two = 2, three = 3, four = 4;
      xQueueSend(queue, &two, 0);
      xQueueSendToFront(queue, &one, 0);
      note("full: %ld", static_cast<long>(xQueueSend(queue, &three, 0)));
      xQueueSend(queue, &three, portMAX_DELAY);  // waits for room
      note("sent 3");
      xQueueSend(queue, &four, portMAX_DELAY);
      note("sent 4");
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console,
            "0 empty: 0\n"
            "0 full: 0\n"
            "3 got 1\n"
            "3 sent 3\n"
            "13 got 2\n"
            "13 sent 4\n"
            "23 got 3\n"
            "33 got 4\n");
}

TEST(SimObjects, StreamBufferReaderWakesAtTheTriggerLevel) {
  SimResult r = sim_test_run([] {
    static StaticStreamBuffer_t storage;
    // A ring of 9 holds 8.
    static uint8_t bytes[8 + 1];
    // Trigger level 4: a blocked reader wakes only once 4 bytes are stored.
    static StreamBufferHandle_t buffer = xStreamBufferCreateStatic(8 + 1, 4, bytes, &storage);
    spawn("reader", 2, [](void*) {
      char text[16] = {};
      // "ab" alone stays below the trigger. Adding "cd" at tick 1 reaches 4, and the reader
      // preempts the writer before the writer's note.
      size_t n = xStreamBufferReceive(buffer, text, sizeof text - 1, portMAX_DELAY);
      note("read %zu '%.*s'", n, static_cast<int>(n), text);
      // At tick 3 the 10-byte send finds room for only 6 (8 minus "ef"), writes those and returns
      // 6. The 8 stored bytes wake this receive.
      n = xStreamBufferReceive(buffer, text, sizeof text - 1, 5);
      note("read %zu '%.*s'", n, static_cast<int>(n), text);
      // Below the trigger level: what there is, at the time-out.
      n = xStreamBufferReceive(buffer, text, sizeof text - 1, 5);
      note("read %zu '%.*s'", n, static_cast<int>(n), text);
      vTaskSuspend(nullptr);
    });
    spawn("writer", 1, [](void*) {
      for (const char* part : {"ab", "cd", "ef"}) {
        note("send %zu", xStreamBufferSend(buffer, part, 2, 0));
        vTaskDelay(1);
      }
      note("send %zu", xStreamBufferSend(buffer, "0123456789", 10, 0));
      vTaskDelay(1);
      note("send %zu", xStreamBufferSend(buffer, "xy", 2, 0));
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console,
            "0 send 2\n"
            "1 read 4 'abcd'\n"
            "1 send 2\n"
            "2 send 2\n"
            "3 read 8 'ef012345'\n"
            "3 send 6\n"
            "4 send 2\n"
            "8 read 2 'xy'\n");
}

// FreeRTOS's rule: a statically created ring of length N holds N - 1 bytes, and a send
// waits for room for all its bytes up to N, so a send of N or more bytes waits out its
// time-out and then writes what fits.
TEST(SimObjects, StaticStreamBufferHoldsOneByteLessThanItsLength) {
  SimResult r = sim_test_run([] {
    spawn("writer", 1, [](void*) {
      // The same static storage is reinitialized on each pass; the array holds 9, enough for the
      // largest length.
      for (size_t length : {size_t{1}, size_t{2}, size_t{9}}) {
        static StaticStreamBuffer_t storage;
        static uint8_t bytes[9];
        StreamBufferHandle_t buffer = xStreamBufferCreateStatic(length, 0, bytes, &storage);
        const size_t room = xStreamBufferSpacesAvailable(buffer);
        const size_t sent = xStreamBufferSend(buffer, "0123456789", length, 0);
        note("length %zu: room %zu, sent %zu, full %d", length, room, sent,
             static_cast<int>(xStreamBufferIsFull(buffer)));
      }
      static StaticStreamBuffer_t storage;
      static uint8_t bytes[9];
      StreamBufferHandle_t buffer = xStreamBufferCreateStatic(9, 1, bytes, &storage);
      // With 8 bytes of room, the 8-byte send fits at once.
      note("sent %zu of 8", xStreamBufferSend(buffer, "01234567", 8, 5));
      char data[9];
      note("read %zu", xStreamBufferReceive(buffer, data, sizeof data, 0));
      // 9 bytes never fit in 8 of room, so the send waits its 5 ticks and then writes 8.
      note("sent %zu of 9", xStreamBufferSend(buffer, "012345678", 9, 5));
      // A zero-length send returns at once, even though the buffer is full.
      note("sent %zu of 0", xStreamBufferSend(buffer, "", 0, 5));
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.console,
            "0 length 1: room 0, sent 0, full 1\n"
            "0 length 2: room 1, sent 1, full 1\n"
            "0 length 9: room 8, sent 8, full 1\n"
            "0 sent 8 of 8\n"
            "0 read 8\n"
            "5 sent 8 of 9\n"
            "5 sent 0 of 0\n");
}

// These are globals because the interrupt handler is a captureless lambda that needs the handle.
StaticEventGroup_t g_group_storage;
EventGroupHandle_t g_group;

TEST(SimObjects, EventBitsSetFromAnInterruptTakeEffectInTheTimerTask) {
  SimResult r = sim_test_run([] {
    g_group = xEventGroupCreateStatic(&g_group_storage);
    NVIC_SetVector(kLine, [] {
      BaseType_t woken = pdFALSE;
      // The set is deferred to the timer service task. The handler therefore still reads 0, and
      // the wake of that task is what portYIELD_FROM_ISR switches to.
      xEventGroupSetBitsFromISR(g_group, 0x3, &woken);
      note("isr: bits %lx", static_cast<unsigned long>(xEventGroupGetBitsFromISR(g_group)));
      portYIELD_FROM_ISR(woken);
    });
    NVIC_SetPriority(kLine, 7);
    NVIC_EnableIRQ(kLine);
    spawn("waiter", 5, [](void*) {
      // Waits for both bits and clears them on exit, which is why "left 0" follows and busy later
      // also sees 0.
      EventBits_t bits = xEventGroupWaitBits(g_group, 0x3, pdTRUE, pdTRUE, portMAX_DELAY);
      note("waiter: %lx in %s, left %lx", static_cast<unsigned long>(bits), pcTaskGetName(nullptr),
           static_cast<unsigned long>(xEventGroupGetBits(g_group)));
      // Bit 0x4 is never set, so after 5 ticks this returns the current bits, 0.
      note("timeout: %lx", static_cast<unsigned long>(xEventGroupWaitBits(g_group, 0x4, pdTRUE, pdFALSE, 5)));
      vTaskSuspend(nullptr);
    });
    spawn("busy", 1, [](void*) {
      NVIC_SetPendingIRQ(kLine);
      note("busy: bits %lx", static_cast<unsigned long>(xEventGroupGetBits(g_group)));
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  // The bits change when the timer task (priority 2) runs, after the handler; the
  // waiter preempts it at once.
  EXPECT_EQ(r.console,
            "0 isr: bits 0\n"
            "0 waiter: 3 in waiter, left 0\n"
            "0 busy: bits 0\n"
            "5 timeout: 0\n");
}

TEST(SimObjects, TimersFireInTheTimerServiceTask) {
  SimResult r = sim_test_run([] {
    static StaticTimer_t periodic_storage, once_storage;
    static TimerHandle_t periodic = xTimerCreateStatic("tick", 10, pdTRUE, nullptr, [](TimerHandle_t t) {
      note("%s in %s", pcTimerGetName(t), pcTaskGetName(nullptr));
    }, &periodic_storage);
    static TimerHandle_t once = xTimerCreateStatic("once", 25, pdFALSE, nullptr, [](TimerHandle_t t) {
      note("%s", pcTimerGetName(t));
      // Stopping the periodic timer at tick 25 ends the ticks after 20. With nothing left to do,
      // the run finishes Idle.
      xTimerStop(periodic, 0);
    }, &once_storage);
    // Priority 3 is above the timer task, so the start commands are still queued when the first
    // note reads "active 0". They are processed only once this task sleeps.
    spawn("starter", 3, [](void*) {
      xTimerStart(periodic, portMAX_DELAY);
      xTimerStart(once, portMAX_DELAY);
      note("active %ld", static_cast<long>(xTimerIsTimerActive(periodic)));
      vTaskDelay(1);
      note("active %ld", static_cast<long>(xTimerIsTimerActive(periodic)));
      // Runs inside the timer task as soon as this task suspends, hence at tick 1.
      xTimerPendFunctionCall([](void*, uint32_t n) { note("pended %lu", static_cast<unsigned long>(n)); },
                             nullptr, 7, portMAX_DELAY);
      vTaskSuspend(nullptr);
    });
    vTaskStartScheduler();
  });
  EXPECT_EQ(r.outcome, SimOutcome::Idle);
  EXPECT_EQ(r.console,
            "0 active 0\n"
            "1 active 1\n"
            "1 pended 7\n"
            "10 tick in TimersSrv\n"
            "20 tick in TimersSrv\n"
            "25 once\n");
}

}  // namespace
