// Mutexes, semaphores, message queues, stream buffers, event flags, timers and API
// locks, on the simulated board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tests/sync_scenario.h"
#include "core/vexo_api_lock.h"
#include "core/vexo_event_flag.h"
#include "core/vexo_kernel.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_mutex.h"
#include "core/vexo_semaphore.h"
#include "core/vexo_stream_buffer.h"
#include "core/vexo_timer.h"

using sync_scenario::in_interrupt;
using sync_scenario::now;
using sync_scenario::record;
using sync_scenario::records;
using sync_scenario::run;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// One failed wait: its result and the ticks it took.
template <typename Wait>
void record_wait(const char* what, uint32_t timeout, Wait wait) {
    // The lambda receives the timeout, so each kind of wait can be run once with 0 and once with
    // 10 through the same helper. Elapsed time is measured in ticks with now().
    const uint32_t start = now();
    const auto result = wait(timeout);
    record("%s %lu: %ld after %lu", what, (unsigned long)timeout, (long)result,
           (unsigned long)(now() - start));
}

TEST(VexoSync, FailedWaitReportsResourceWithoutTimeoutAndTimeoutAfterIt) {
    // Expected results: a wait with timeout 0 fails at once with -3, while a wait with timeout 10
    // fails with -2 after exactly 10 ticks. Each object is set up so the wait cannot succeed: the
    // semaphore is already taken, one queue is full, the other is empty, the mutex is held by
    // Holder, and the flag has no bits set.
    SimResult r = run([] {
        VexoSemaphore* semaphore = vexo_semaphore_alloc(1, 1);
        record("first acquire %d", vexo_semaphore_acquire(semaphore, 0));

        VexoMessageQueue* empty = vexo_message_queue_alloc(1, 4);
        VexoMessageQueue* full = vexo_message_queue_alloc(1, 4);
        uint32_t message = 7;
        vexo_message_queue_put(full, &message, 0);

        // Static so the captureless thread body can reach it.
        static VexoMutex* held;
        held = vexo_mutex_alloc(VexoMutexTypeNormal);
        spawn("Holder", VexoThreadPriorityHigh, [](void*) {
            vexo_mutex_acquire(held, 0);
            // Suspends Holder for the rest of the run, so the mutex stays held.
            vTaskSuspend(nullptr);
        });

        VexoEventFlag* flag = vexo_event_flag_alloc();

        for(uint32_t timeout : {0U, 10U}) {
            record_wait("semaphore", timeout, [&](uint32_t t) { return vexo_semaphore_acquire(semaphore, t); });
            record_wait("put", timeout, [&](uint32_t t) { return vexo_message_queue_put(full, &message, t); });
            record_wait("get", timeout, [&](uint32_t t) { return vexo_message_queue_get(empty, &message, t); });
            record_wait("mutex", timeout, [&](uint32_t t) { return vexo_mutex_acquire(held, t); });
            record_wait("flag", timeout, [&](uint32_t t) {
                return (int32_t)vexo_event_flag_wait(flag, 1, VexoFlagWaitAny, t);
            });
        }
        // None of the failed gets wrote into message, so it still holds 7.
        record("message still %lu", (unsigned long)message);
    });

    // The console is printed only when the run did not end idle.
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(
        records(r),
        ElementsAre(
            "first acquire 0",
            "semaphore 0: -3 after 0",
            "put 0: -3 after 0",
            "get 0: -3 after 0",
            "mutex 0: -3 after 0",
            "flag 0: -3 after 0",
            "semaphore 10: -2 after 10",
            "put 10: -2 after 10",
            "get 10: -2 after 10",
            "mutex 10: -2 after 10",
            "flag 10: -2 after 10",
            "message still 7",
            "end"));
}

TEST(VexoSync, SemaphoreCountsUpToItsMaximum) {
    SimResult r = run([] {
        // Maximum 3, initial 1, so count 1 with space 2. Two releases fill it, and the third
        // returns -3 because the count is already at its maximum.
        VexoSemaphore* semaphore = vexo_semaphore_alloc(3, 1);
        record("count %lu space %lu", (unsigned long)vexo_semaphore_get_count(semaphore),
               (unsigned long)vexo_semaphore_get_space(semaphore));
        record("release %d", vexo_semaphore_release(semaphore));
        record("release %d", vexo_semaphore_release(semaphore));
        record("release %d", vexo_semaphore_release(semaphore));
        record("count %lu space %lu", (unsigned long)vexo_semaphore_get_count(semaphore),
               (unsigned long)vexo_semaphore_get_space(semaphore));
        vexo_semaphore_free(semaphore);

        // A binary semaphore created empty, as interrupt handlers use it.
        semaphore = vexo_semaphore_alloc(1, 0);
        record("acquire %d", vexo_semaphore_acquire(semaphore, 0));
        record("release %d", vexo_semaphore_release(semaphore));
        record("release %d", vexo_semaphore_release(semaphore));
        vexo_semaphore_free(semaphore);
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "count 1 space 2",
            "release 0",
            "release 0",
            "release -3",
            "count 3 space 0",
            "acquire -3",
            "release 0",
            "release -3",
            "end"));
}

TEST(VexoSync, InterruptContextRules) {
    // The expected results show the rules in an interrupt. Any nonzero timeout, and a null
    // message, are refused with -4 before the queue is touched (count stays 0). Waits with 0
    // behave as in a thread. Mutex calls return -6 and leave the scenario as owner. A 6-byte send
    // to a 4-byte stream buffer stores 4 and returns 4. Afterwards, message 2 stays queued because
    // the get took 1 first.
    SimResult r = run([] {
        static VexoMessageQueue* queue;
        static VexoSemaphore* semaphore;
        static VexoMutex* mutex;
        static VexoStreamBuffer* stream;
        queue = vexo_message_queue_alloc(2, sizeof(uint32_t));
        semaphore = vexo_semaphore_alloc(2, 0);
        mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
        stream = vexo_stream_buffer_alloc(4, 1);
        // The scenario holds the mutex, so the interrupt's ownership check has a known owner to
        // compare against.
        vexo_mutex_acquire(mutex, 0);

        in_interrupt([] {
            uint32_t message = 1;
            record("isr put wait 5: %d, count %lu", vexo_message_queue_put(queue, &message, 5),
                   (unsigned long)vexo_message_queue_get_count(queue));
            record("isr put none: %d", vexo_message_queue_put(queue, nullptr, 0));
            record("isr put: %d", vexo_message_queue_put(queue, &message, 0));
            message = 2;
            record("isr put: %d", vexo_message_queue_put(queue, &message, 0));
            record("isr put full: %d, space %lu", vexo_message_queue_put(queue, &message, 0),
                   (unsigned long)vexo_message_queue_get_space(queue));
            record("isr get wait 5: %d", vexo_message_queue_get(queue, &message, 5));
            const VexoStatus got = vexo_message_queue_get(queue, &message, 0);
            record("isr get: %d -> %lu", got, (unsigned long)message);

            record("isr acquire wait 5: %d", vexo_semaphore_acquire(semaphore, 5));
            record("isr acquire empty: %d", vexo_semaphore_acquire(semaphore, 0));
            record("isr release: %d", vexo_semaphore_release(semaphore));
            record("isr acquire: %d", vexo_semaphore_acquire(semaphore, 0));

            record("isr mutex acquire: %d", vexo_mutex_acquire(mutex, 0));
            record("isr mutex release: %d", vexo_mutex_release(mutex));
            record("isr owner is the scenario: %d",
                   vexo_mutex_get_owner(mutex) == xTaskGetHandle("Scenario"));

            record("isr send: %zu", vexo_stream_buffer_send(stream, "abcdef", 6, 5));
        });
        record("after isr: %lu queued, %zu bytes", (unsigned long)vexo_message_queue_get_count(queue),
               vexo_stream_buffer_bytes_available(stream));

        // With interrupts masked a thread is treated like a handler by the queue.
        uint32_t message = 3;
        // Interrupts are re-enabled before anything is recorded, so only the put runs masked. It
        // is refused with -4 like a put from an interrupt.
        __disable_irq();
        const VexoStatus masked = vexo_message_queue_put(queue, &message, 5);
        __enable_irq();
        record("masked put wait 5: %d", masked);
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "isr put wait 5: -4, count 0",
            "isr put none: -4",
            "isr put: 0",
            "isr put: 0",
            "isr put full: -3, space 0",
            "isr get wait 5: -4",
            "isr get: 0 -> 1",
            "isr acquire wait 5: -4",
            "isr acquire empty: -3",
            "isr release: 0",
            "isr acquire: 0",
            "isr mutex acquire: -6",
            "isr mutex release: -6",
            "isr owner is the scenario: 1",
            "isr send: 4",
            "after isr: 1 queued, 4 bytes",
            "masked put wait 5: -4",
            "end"));
}

TEST(VexoSync, MessageQueueIsFirstInFirstOutAcrossThreads) {
    SimResult r = run([] {
        static VexoMessageQueue* queue;
        // Room for two messages of 8 bytes each.
        queue = vexo_message_queue_alloc(2, 8);
        spawn("Reader", VexoThreadPriorityHigh, [](void*) {
            char message[8];
            while(vexo_message_queue_get(queue, message, VexoWaitForever) == VexoStatusOk) {
                record("%lu got %s", (unsigned long)now(), message);
                vexo_delay_tick(10);
            }
        });
        const uint32_t start = now();
        for(const char* text : {"one", "two", "three", "four"}) {
            // Zeroed so that all 8 copied bytes are defined. snprintf stops at 7 characters plus
            // the NUL, which "three" fits.
            char message[8] = {};
            snprintf(message, sizeof message, "%s", text);
            vexo_message_queue_put(queue, message, VexoWaitForever);
        }
        record("all put after %lu", (unsigned long)(now() - start));
    });

    // The reader takes one at once and one every 10 ticks; the writer blocks on a
    // full queue until the third is taken.
    EXPECT_THAT(
        records(r),
        ElementsAre("0 got one", "10 got two", "all put after 10", "end", "20 got three", "30 got four"));
}

TEST(VexoSync, EventFlagWaitAllReturnsTheWordAndClearsUnlessNoClear) {
    // Both waiters need all of 0x3. Setting 0x6 completes 0x7, and the higher-priority waiter runs
    // inside that set and gets 0x7. Without NoClear it clears its 0x3 bits, so the set returns
    // 0x4. With NoClear the word stays 0x7. The final clear returns the word as it was before
    // clearing.
    SimResult r = run([] {
        static VexoEventFlag* flag;
        // Static so the captureless thread body can read the options of the current iteration. It
        // is written before each spawn.
        static uint32_t options;
        flag = vexo_event_flag_alloc();
        for(uint32_t waiter_options : {(uint32_t)VexoFlagWaitAll, (uint32_t)(VexoFlagWaitAll | VexoFlagNoClear)}) {
            options = waiter_options;
            spawn("Waiter", VexoThreadPriorityHigh, [](void*) {
                record("woke with 0x%lx", (unsigned long)vexo_event_flag_wait(flag, 0x3, options, VexoWaitForever));
                // Each waiter is suspended after recording, so the second iteration's waiter is
                // the only one left waiting.
                vTaskSuspend(nullptr);
            });
            record("set 0x1: 0x%lx", (unsigned long)vexo_event_flag_set(flag, 0x1));
            record("set 0x6: 0x%lx", (unsigned long)vexo_event_flag_set(flag, 0x6));
            record("word 0x%lx", (unsigned long)vexo_event_flag_get(flag));
            record("clear all: was 0x%lx", (unsigned long)vexo_event_flag_clear(flag, 0xFFFFFF));
        }
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "set 0x1: 0x1",
            "woke with 0x7",
            "set 0x6: 0x4",
            "word 0x4",
            "clear all: was 0x4",
            "set 0x1: 0x1",
            "woke with 0x7",
            "set 0x6: 0x7",
            "word 0x7",
            "clear all: was 0x7",
            "end"));
}

TEST(VexoSync, EventFlagChangesFromAnInterruptTakeEffectInTheTimerService) {
    // The expected results show that the interrupt's set and clear return at once (set reports
    // 0x1, clear reports 0x6) while the word is still 0x6. When the timer service runs, the set
    // makes 0x7 and wakes the NoClear waiter, and then the clear leaves 0x5.
    SimResult r = run([] {
        static VexoEventFlag* flag;
        flag = vexo_event_flag_alloc();
        spawn("Waiter", VexoThreadPriorityHigh, [](void*) {
            const uint32_t word = vexo_event_flag_wait(flag, 0x1, VexoFlagWaitAny | VexoFlagNoClear, VexoWaitForever);
            record("waiter woke with 0x%lx", (unsigned long)word);
            vTaskSuspend(nullptr);
        });

        vexo_event_flag_set(flag, 0x6);
        in_interrupt([] {
            record("isr set: 0x%lx", (unsigned long)vexo_event_flag_set(flag, 0x1));
            record("isr clear: 0x%lx", (unsigned long)vexo_event_flag_clear(flag, 0x2));
        });
        record("after isr: 0x%lx", (unsigned long)vexo_event_flag_get(flag));
        // This thread never blocked: the timer service, at the lowest priority but the
        // idle one, gets the processor only now.
        vexo_delay_tick(1);
        record("after the timer service: 0x%lx", (unsigned long)vexo_event_flag_get(flag));
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "isr set: 0x1",
            "isr clear: 0x6",
            "after isr: 0x6",
            "waiter woke with 0x7",
            "after the timer service: 0x5",
            "end"));
}

TEST(VexoSync, PeriodicTimerFiresInTheTimerServiceUntilStopped) {
    // Over 3500 ticks the periodic timer fires at 1000, 2000 and 3000, and the one-shot timer
    // fires once at 1500. The callbacks run in the thread named TimersSrv. No periodic record
    // follows the stop. The end time is 3500 + 1 + 3000 = 6501.
    SimResult r = run([] {
        static uint32_t start;
        static VexoTimer* periodic;
        static VexoTimer* once;
        periodic = vexo_timer_alloc(
            [](void* context) {
                record("%s at %lu in %s", (const char*)context, (unsigned long)(now() - start), pcTaskGetName(nullptr));
            },
            VexoTimerTypePeriodic, (void*)"periodic");
        once = vexo_timer_alloc(
            [](void* context) { record("%s at %lu", (const char*)context, (unsigned long)(now() - start)); },
            VexoTimerTypeOnce, (void*)"once");

        start = now();
        record("start %d", vexo_timer_start(periodic, 1000));
        record("start %d", vexo_timer_start(once, 1500));
        vexo_delay_tick(3500);
        record("running %d", vexo_timer_is_running(periodic));
        vexo_timer_stop(periodic);
        // The expected "running 0" is read only after this one-tick delay, which gives the timer
        // service its turn to handle the stop.
        vexo_delay_tick(1);
        record("running %d", vexo_timer_is_running(periodic));
        vexo_delay_tick(3000);
        vexo_timer_free(periodic);
        vexo_timer_free(once);
        record("freed at %lu", (unsigned long)(now() - start));
    });

    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(
        records(r),
        ElementsAre(
            "start 0",
            "start 0",
            "periodic at 1000 in TimersSrv",
            "once at 1500",
            "periodic at 2000 in TimersSrv",
            "periodic at 3000 in TimersSrv",
            "running 1",
            "running 0",
            "freed at 6501",
            "end"));
}

TEST(VexoSync, TimerFreedFromItsOwnCallback) {
    // The periodic timer frees itself on its first expiry at tick 5. Only one record appears in
    // 100 ticks, and the run still ends idle, so the freed timer does not fire again.
    SimResult r = run([] {
        static VexoTimer* timer;
        timer = vexo_timer_alloc(
            [](void*) {
                vexo_timer_free(timer);
                record("freed in %s", pcTaskGetName(nullptr));
            },
            VexoTimerTypePeriodic, nullptr);
        vexo_timer_start(timer, 5);
        vexo_delay_tick(100);
    });

    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("freed in TimersSrv", "end"));
}

TEST(VexoSync, MutexInheritsPriorityAndRefusesReleaseByOthers) {
    // The one-tick delay lets Low take the mutex first. While High waits on it, Low's priority
    // reads 18. Release by the scenario, which is not the owner, returns -3. At tick 5 Low's
    // release hands the mutex to High, which records before Low does, and Low's priority is back
    // at 14. The mutex ends with no owner.
    SimResult r = run([] {
        static VexoMutex* mutex;
        static TaskHandle_t low;
        mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
        low = spawn("Low", VexoThreadPriorityLowest, [](void*) {
            record("low acquire %d", vexo_mutex_acquire(mutex, VexoWaitForever));
            vexo_delay_tick(5);
            record("low release %d", vexo_mutex_release(mutex));
            record("low priority %lu", (unsigned long)uxTaskPriorityGet(nullptr));
            vTaskSuspend(nullptr);
        });
        vexo_delay_tick(1);
        spawn("High", VexoThreadPriorityHighest, [](void*) {
            const VexoStatus acquired = vexo_mutex_acquire(mutex, VexoWaitForever);
            record("high acquire %d at %lu", acquired, (unsigned long)now());
            record("high release %d", vexo_mutex_release(mutex));
            vTaskSuspend(nullptr);
        });
        record("owner is low %d, low priority %lu", vexo_mutex_get_owner(mutex) == low,
               (unsigned long)uxTaskPriorityGet(low));
        record("release by another thread %d", vexo_mutex_release(mutex));
        vexo_delay_tick(10);
        record("owner %p", vexo_mutex_get_owner(mutex));
        vexo_mutex_free(mutex);
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "low acquire 0",
            "owner is low 1, low priority 18",
            "release by another thread -3",
            "high acquire 0 at 5",
            "high release 0",
            "low release 0",
            "low priority 14",
            "owner (nil)",
            "end"));
}

TEST(VexoSync, RecursiveMutexIsReleasedAsOftenAsTaken) {
    // The owner stays set after the first release, because two acquires need two releases. A third
    // release returns -3.
    SimResult r = run([] {
        VexoMutex* mutex = vexo_mutex_alloc(VexoMutexTypeRecursive);
        record("acquire %d", vexo_mutex_acquire(mutex, 0));
        record("acquire %d", vexo_mutex_acquire(mutex, 0));
        record("release %d", vexo_mutex_release(mutex));
        record("held %d", vexo_mutex_get_owner(mutex) == xTaskGetCurrentTaskHandle());
        record("release %d", vexo_mutex_release(mutex));
        record("release %d", vexo_mutex_release(mutex));
        vexo_mutex_free(mutex);
    });

    EXPECT_THAT(
        records(r),
        ElementsAre("acquire 0", "acquire 0", "release 0", "held 1", "release 0", "release -3", "end"));
}

TEST(VexoSync, StreamBufferWakesItsReaderAtTheTriggerLevel) {
    SimResult r = run([] {
        static VexoStreamBuffer* stream;
        // 8 bytes of storage and a trigger level of 4. The reader asks for up to 8 bytes.
        stream = vexo_stream_buffer_alloc(8, 4);
        spawn("Reader", VexoThreadPriorityHigh, [](void*) {
            char data[9] = {};
            const size_t read = vexo_stream_buffer_receive(stream, data, 8, VexoWaitForever);
            record("read %zu: %s", read, data);
            vTaskSuspend(nullptr);
        });
        // 2 bytes are below the trigger level, so the reader stays blocked. The second send
        // reaches 4 bytes and wakes it.
        record("sent %zu", vexo_stream_buffer_send(stream, "ab", 2, 0));
        record("sent %zu", vexo_stream_buffer_send(stream, "cd", 2, 0));
        // With a timeout of 0 only the 8 bytes that fit are stored, which fills the buffer.
        record("sent %zu", vexo_stream_buffer_send(stream, "0123456789", 10, 0));
        record("full %d", vexo_stream_buffer_is_full(stream));
        // Expected to return 0 bytes after the full 5 ticks, since nothing reads in the meantime.
        record_wait("send to a full buffer", 5, [&](uint32_t t) { return vexo_stream_buffer_send(stream, "x", 1, t); });
        char data[9] = {};
        const size_t received = vexo_stream_buffer_receive(stream, data, 8, 0);
        record("received %zu: %s", received, data);
        // The previous receive emptied the buffer, so this one returns 0.
        record("received %zu", vexo_stream_buffer_receive(stream, data, 8, 0));
        vexo_stream_buffer_free(stream);
    });

    EXPECT_THAT(
        records(r),
        ElementsAre(
            "sent 2",
            // The more urgent reader wakes inside the second send, with both parts.
            "read 4: abcd",
            "sent 2",
            "sent 8",
            "full 1",
            "send to a full buffer 5: 0 after 5",
            "received 8: 01234567",
            "received 0",
            "end"));
}

TEST(VexoSync, ApiLockCompletesARequestFromAThreadOrAnInterrupt) {
    // Each request is a lock passed to Service through the queue. The scenario blocks in
    // vexo_api_lock_wait_unlock_and_free until Service unlocks it, once from the thread and once
    // from an interrupt. The expected order shows each request completing only after Service's
    // record for it.
    SimResult r = run([] {
        static VexoMessageQueue* requests;
        requests = vexo_message_queue_alloc(4, sizeof(VexoApiLock));
        spawn("Service", VexoThreadPriorityLow, [](void*) {
            VexoApiLock lock;
            vexo_message_queue_get(requests, &lock, VexoWaitForever);
            record("service done");
            vexo_api_lock_unlock(lock);
            vexo_message_queue_get(requests, &lock, VexoWaitForever);
            // Static so the captureless interrupt body can reach the lock just received.
            static VexoApiLock isr_lock;
            isr_lock = lock;
            in_interrupt([] { vexo_api_lock_unlock(isr_lock); });
            record("interrupt done");
            vTaskSuspend(nullptr);
        });

        for(int request = 0; request < 2; ++request) {
            VexoApiLock lock = vexo_api_lock_alloc();
            vexo_message_queue_put(requests, &lock, VexoWaitForever);
            vexo_api_lock_wait_unlock_and_free(lock);
            record("request %d complete", request);
        }
    });

    EXPECT_THAT(
        records(r),
        ElementsAre("service done", "request 0 complete", "interrupt done", "request 1 complete", "end"));
}

// Misuse that must stop the device, each on a fresh board.
struct FatalCase {
    // Used both as the printed case name and, after sanitising, as the test name.
    const char* name;
    // Runs as the whole scenario on a fresh board and is expected to halt it.
    void (*body)();
    // A substring the halt message must contain.
    const char* message;
};

// 1U << 24 is the lowest bit the event flag calls reject. Every entry expects "vexo_check failed",
// except the mutex of an unknown type, which expects "Fatal Error".
const FatalCase kFatalCases[] = {
    {"event flag set above bit 23", [] { vexo_event_flag_set(vexo_event_flag_alloc(), 1U << 24); }, "vexo_check failed"},
    {"event flag clear above bit 23", [] { vexo_event_flag_clear(vexo_event_flag_alloc(), 1U << 24); }, "vexo_check failed"},
    {"event flag wait above bit 23",
     [] { vexo_event_flag_wait(vexo_event_flag_alloc(), 1U << 24, VexoFlagWaitAny, 0); },
     "vexo_check failed"},
    {"timer start for ever",
     [] { vexo_timer_start(vexo_timer_alloc([](void*) {}, VexoTimerTypeOnce, nullptr), 0xFFFFFFFF); },
     "vexo_check failed"},
    {"timer without callback", [] { vexo_timer_alloc(nullptr, VexoTimerTypeOnce, nullptr); }, "vexo_check failed"},
    {"mutex of unknown type", [] { vexo_mutex_alloc((VexoMutexType)2); }, "Fatal Error"},
    {"semaphore of no count", [] { vexo_semaphore_alloc(0, 0); }, "vexo_check failed"},
    {"semaphore above its maximum", [] { vexo_semaphore_alloc(1, 2); }, "vexo_check failed"},
    {"queue of no messages", [] { vexo_message_queue_alloc(0, 4); }, "vexo_check failed"},
    {"queue of empty messages", [] { vexo_message_queue_alloc(4, 0); }, "vexo_check failed"},
    {"stream buffer of no bytes", [] { vexo_stream_buffer_alloc(0, 0); }, "vexo_check failed"},
    {"no object", [] { vexo_semaphore_release(nullptr); }, "vexo_check failed"},
    {"mutex from an interrupt", [] { in_interrupt([] { vexo_mutex_alloc(VexoMutexTypeNormal); }); }, "vexo_check failed"},
    {"queue from an interrupt", [] { in_interrupt([] { vexo_message_queue_alloc(1, 1); }); }, "vexo_check failed"},
    {"event flag wait in an interrupt",
     [] {
         // Static so the captureless interrupt body can reach it.
         static VexoEventFlag* flag;
         flag = vexo_event_flag_alloc();
         in_interrupt([] { vexo_event_flag_wait(flag, 1, VexoFlagWaitAny, 0); });
     },
     "vexo_check failed"},
    {"timer from an interrupt",
     [] { in_interrupt([] { vexo_timer_alloc([](void*) {}, VexoTimerTypeOnce, nullptr); }); },
     "vexo_check failed"},
    {"timer with interrupts masked",
     [] {
         VexoTimer* timer = vexo_timer_alloc([](void*) {}, VexoTimerTypeOnce, nullptr);
         // Interrupts are left masked, because the stop is expected to halt the board before
         // anything else runs.
         __disable_irq();
         vexo_timer_stop(timer);
     },
     "vexo_check failed"},
};

// GoogleTest finds this overload for the parameter type, so failure output names the case instead
// of dumping its bytes.
void PrintTo(const FatalCase& fatal_case, std::ostream* out) {
    *out << fatal_case.name;
}

class VexoSyncFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(VexoSyncFatal, HaltsTheDevice) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    SimResult r = run(GetParam().body);
    EXPECT_EQ(r.outcome, SimOutcome::Halted) << r.console;
    EXPECT_THAT(r.message, HasSubstr(GetParam().message));
    // Not even the final "end" may appear, which proves the scenario stopped at the fault.
    EXPECT_THAT(records(r), ElementsAre()) << "the scenario went on after the fault";
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    VexoSyncFatal,
    testing::ValuesIn(kFatalCases),
    [](const testing::TestParamInfo<FatalCase>& info) {
        std::string name;
        // Test names may hold only letters, digits and '_', so "event flag set above bit 23"
        // becomes "event_flag_set_above_bit_23". The cast to unsigned char keeps isalnum defined
        // for bytes above 0x7f.
        for(const char* c = info.param.name; *c; ++c) name += std::isalnum((unsigned char)*c) ? *c : '_';
        return name;
    });

} // namespace
