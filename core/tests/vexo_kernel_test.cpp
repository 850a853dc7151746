// Kernel time, delays and critical sections on the simulated board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tests/thread_scenario.h"
#include "core/vexo_kernel.h"
#include "platform/sim/sim_time.h"

using sync_scenario::in_interrupt;
using sync_scenario::now;
using sync_scenario::record;
using sync_scenario::records;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The peer shares the caller's priority, so it gets the CPU only when the caller yields. The
// expected "peer ran" before "ms 0: 0" shows that vexo_delay_ms(0) gives way without any tick
// passing.
TEST(VexoKernel, DelaysBlockForWholeTicks) {
    SimResult r = thread_scenario::run([] {
        // A peer of the same priority runs only if the caller gives way.
        spawn("Peer", VexoThreadPriorityNormal, [](void*) {
            record("peer ran");
            vTaskSuspend(nullptr);
        });
        uint32_t start = now();
        vexo_delay_ms(0);
        record("ms 0: %lu", (unsigned long)(now() - start));

        // Millisecond delays measure one tick longer than their length: 1 ms gives 2 ticks and 10
        // ms gives 11. vexo_delay_tick(10) gives exactly 10, as the expectations below require.
        struct Case {
            const char* what;
            void (*delay)(uint32_t);
            uint32_t amount;
        };
        for(const Case& test : {Case{"ms", vexo_delay_ms, 1}, Case{"ms", vexo_delay_ms, 10},
                                Case{"tick", vexo_delay_tick, 10}}) {
            start = now();
            test.delay(test.amount);
            record("%s %lu: %lu", test.what, (unsigned long)test.amount, (unsigned long)(now() - start));
        }
        // Records 1 only if the kernel's tick equals the FreeRTOS tick count. 250 ms converting to
        // 250 ticks means one tick per millisecond.
        record("ticks %d", vexo_get_tick() == xTaskGetTickCount());
        record("ms to ticks %lu", (unsigned long)vexo_ms_to_ticks(250));
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("peer ran", "ms 0: 0", "ms 1: 2", "ms 10: 11", "tick 10: 10",
                                        "ticks 1", "ms to ticks 250", "end"));
}

// Where blocking is impossible the delay busy-waits: time passes, no tick is lost.
TEST(VexoKernel, DelayBusyWaitsBeforeTheSchedulerAndInInterrupts) {
    SimResult r = thread_scenario::run(
        [] {
            // Runs in simulated interrupt context, where blocking is impossible, so the 3 ms must
            // pass as simulated time measured in nanoseconds.
            in_interrupt([] {
                const uint64_t start = sim_time_now_ns();
                vexo_delay_ms(3);
                record("interrupt waited %d", sim_time_now_ns() - start >= 3 * kSimMillisecond);
            });
        },
        [] {
            // This second body runs before the scheduler starts, so the kernel reports not running
            // and its "running 0" comes first. A zero delay here must simply return.
            record("running %d", vexo_kernel_is_running());
            const uint64_t start = sim_time_now_ns();
            vexo_delay_ms(5);
            vexo_delay_ms(0);
            record("main waited %d", sim_time_now_ns() - start >= 5 * kSimMillisecond);
        });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("running 0", "main waited 1", "interrupt waited 1", "end"));
}

struct FatalCase {
    const char* name;
    void (*body)();
};

// Tick delays must block, so calling one from an interrupt or with interrupts masked stops in a
// check. vexo_delay_ms instead busy-waits in an interrupt.
const FatalCase kFatalDelays[] = {
    {"delay_tick_in_interrupt", [] { in_interrupt([] { vexo_delay_tick(1); }); }},
    {"delay_tick_masked",
     [] {
         VEXO_CRITICAL_ENTER();
         vexo_delay_tick(1);
         VEXO_CRITICAL_EXIT();
     }},
};

class VexoKernelFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(VexoKernelFatal, IsFatal) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    SimResult r = thread_scenario::run(GetParam().body);
    EXPECT_EQ(r.outcome, SimOutcome::Halted) << r.console;
    EXPECT_THAT(r.message, HasSubstr("vexo_check failed"));
}

// The name generator makes each case's name the test name, so names must stay valid gtest
// identifiers made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VexoKernelFatal, testing::ValuesIn(kFatalDelays),
                         [](const testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

// BASEPRI is reduced to whether it is non-zero, so the expectations do not depend on the exact
// priority threshold the port uses.
void record_masks(const char* where) {
    record("%s: masked %d primask %lu basepri %lu", where, vexo_kernel_is_irq_or_masked(),
           (unsigned long)__get_PRIMASK(), (unsigned long)(__get_BASEPRI() != 0));
}

TEST(VexoKernel, CriticalSectionsNestAndRestoreWhatTheyFound) {
    SimResult r = thread_scenario::run(
        [] {
            {
                vexo::CriticalSection outer;
                record_masks("outer");
                {
                    vexo::CriticalSection inner;
                    record_masks("inner");
                }
                record_masks("inner left");
            }
            record_masks("thread");

            // Suspending the scheduler makes vexo_kernel_is_running report 0, and a section opened
            // meanwhile masks through PRIMASK rather than BASEPRI.
            vTaskSuspendAll();
            record("running while suspended %d", vexo_kernel_is_running());
            {
                vexo::CriticalSection suspended;
                record_masks("suspended");
            }
            record_masks("suspended left");
            xTaskResumeAll();

            in_interrupt([] {
                {
                    vexo::CriticalSection in_isr;
                    record_masks("isr");
                }
                record_masks("isr left");
            });
        },
        [] {
            // Creating the Init task has masked the kernel's interrupts until the
            // scheduler starts (as the port does on the device): the section must
            // leave them masked.
            {
                vexo::CriticalSection before;
                record_masks("main");
            }
            record_masks("main left");
        });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    // Before the scheduler starts, BASEPRI is already set, the query says not masked, and the
    // section leaves BASEPRI set. Nested sections keep the mask until the outer one ends. In an
    // interrupt the query still reports masked after BASEPRI is restored.
    EXPECT_THAT(records(r),
                ElementsAre("main: masked 0 primask 0 basepri 1", "main left: masked 0 primask 0 basepri 1",
                            "outer: masked 1 primask 0 basepri 1", "inner: masked 1 primask 0 basepri 1",
                            "inner left: masked 1 primask 0 basepri 1", "thread: masked 0 primask 0 basepri 0",
                            "running while suspended 0", "suspended: masked 1 primask 1 basepri 0",
                            "suspended left: masked 0 primask 0 basepri 0", "isr: masked 1 primask 0 basepri 1",
                            "isr left: masked 1 primask 0 basepri 0", "end"));
}

} // namespace
