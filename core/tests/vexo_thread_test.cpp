// The thread lifecycle, identity and flags on the simulated board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <timers.h>

#include "core/tests/thread_scenario.h"
#include "core/vexo_kernel.h"
#include "core/vexo_thread.h"

using sync_scenario::in_interrupt;
using sync_scenario::now;
using sync_scenario::record;
using sync_scenario::records;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Gives each state the word the expectations compare against; a value outside the four enumerators
// falls through to "?", so it shows up as a mismatch in the records.
const char* state_name(VexoThreadState state) {
    switch(state) {
    case VexoThreadStateStopped:
        return "Stopped";
    case VexoThreadStateStopping:
        return "Stopping";
    case VexoThreadStateStarting:
        return "Starting";
    case VexoThreadStateRunning:
        return "Running";
    }
    return "?";
}

// Records each transition with the task it happens in.
void record_state(VexoThread*, VexoThreadState state, void*) {
    // pcTaskGetName(nullptr) names the calling task, which is how the first test sees Starting in
    // Scenario, Running and Stopping in Worker, and Stopped in Init.
    record("%s in %s", state_name(state), pcTaskGetName(nullptr));
}

// The 7 is what vexo_thread_get_return_code must yield after each join in the first test.
int32_t return_seven(void*) {
    record("body");
    return 7;
}

// At High priority the worker preempts the scenario inside vexo_thread_start and runs its whole
// body there, so the state read right after start is still Stopping; Stopped is recorded from Init
// only once the scenario blocks in the join.
TEST(VexoThread, FinishedThreadStopsThroughTheScrubberAndCanRunAgain) {
    SimResult r = thread_scenario::run([] {
        VexoThread* worker = vexo_thread_alloc_ex("Worker", 1024, return_seven, nullptr);
        vexo_thread_set_state_callback(worker, record_state, nullptr);
        vexo_thread_set_priority(worker, VexoThreadPriorityHigh);

        // Two runs of one object check that a thread back in Stopped can be started again and
        // yields the same eight records.
        for(int run = 0; run < 2; run++) {
            vexo_thread_start(worker);
            // Higher priority: it has run to its end and waits for the scrubber,
            // which cannot run before this thread blocks.
            record("after start: %s", state_name(vexo_thread_get_state(worker)));
            record("join %d", vexo_thread_join(worker));
            // Read after the join; reading it from a running thread is one of the fatal misuse
            // cases.
            record("return code %ld", (long)vexo_thread_get_return_code(worker));
        }
        // Freed only after the last join, since freeing a running thread is fatal too.
        vexo_thread_free(worker);
    });

    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    const std::vector<std::string> one_run = {
        "Starting in Scenario", "Running in Worker", "body", "Stopping in Worker",
        "after start: Stopping", "Stopped in Init", "join 1", "return code 7"};
    // Two cycles back to back, then the "end" that closes every expectation in this file.
    std::vector<std::string> expected = one_run;
    expected.insert(expected.end(), one_run.begin(), one_run.end());
    expected.push_back("end");
    EXPECT_EQ(records(r), expected);
}

int32_t return_zero(void*) {
    return 0;
}

// Neither size halts the image; the misuse cases refuse 262144, 1022 and 0, so 262140 and 4 sit
// just inside what is accepted.
TEST(VexoThread, StackSizeLimits) {
    SimResult r = thread_scenario::run([] {
        VexoThread* thread = vexo_thread_alloc();
        vexo_thread_set_stack_size(thread, 262140);
        vexo_thread_set_stack_size(thread, 4);
        vexo_thread_set_callback(thread, return_zero);
        vexo_thread_start(thread);
        vexo_thread_join(thread);
        vexo_thread_free(thread);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    // return_zero records nothing, so a lone "end" shows start, join and free went through without
    // a halt.
    EXPECT_THAT(records(r), ElementsAre("end"));
}

// Suspends its own task, so a thread built on it stays started and never returns while a misuse
// case acts on it.
int32_t wait_forever(void*) {
    vTaskSuspend(nullptr);
    return 0;
}

// Joins the thread it runs in, which the "join itself" case expects to fail a check.
int32_t join_self(void*) {
    vexo_thread_join(vexo_thread_get_current());
    return 0;
}

int32_t return_at_once(void*) {
    return 0;
}

// Allocated but never started, so calls on it meet a thread in the Stopped state.
VexoThread* stopped_thread() {
    return vexo_thread_alloc_ex("Victim", 1024, wait_forever, nullptr);
}

// At High priority the thread reaches wait_forever inside vexo_thread_start, so on return it is
// started and suspended.
VexoThread* running_thread() {
    VexoThread* thread = stopped_thread();
    vexo_thread_set_priority(thread, VexoThreadPriorityHigh);
    vexo_thread_start(thread);
    return thread;
}

// Never started; the table shows that setting its stack size, freeing it and joining it each fail
// a check.
VexoThread* service_thread() {
    return vexo_thread_alloc_service("Service", 1024, wait_forever, nullptr);
}

// The name becomes the test's name after sanitising, body runs as the scenario, and message must
// appear in the halt message.
struct MisuseCase {
    const char* name;
    void (*body)();
    const char* message;
};

// Every body must stop the image; all but the last two expect a plain failed vexo_check.
const MisuseCase kMisuseCases[] = {
    {"start twice", [] { vexo_thread_start(running_thread()); }, "vexo_check failed"},
    {"start while stopping",
     [] {
         VexoThread* thread = vexo_thread_alloc_ex("Quick", 1024, return_at_once, nullptr);
         // High priority makes it run to its end inside the first start, so the second start finds
         // it Stopping, not yet scrubbed by Init.
         vexo_thread_set_priority(thread, VexoThreadPriorityHigh);
         vexo_thread_start(thread);
         vexo_thread_start(thread);
     },
     "vexo_check failed"},
    {"start without callback",
     [] {
         VexoThread* thread = vexo_thread_alloc();
         vexo_thread_set_stack_size(thread, 1024);
         vexo_thread_start(thread);
     },
     "vexo_check failed"},
    {"start without stack",
     [] {
         VexoThread* thread = vexo_thread_alloc();
         vexo_thread_set_callback(thread, return_at_once);
         vexo_thread_start(thread);
     },
     "vexo_check failed"},
    {"stack 262144", [] { vexo_thread_set_stack_size(stopped_thread(), 262144); }, "vexo_check failed"},
    {"stack 1022", [] { vexo_thread_set_stack_size(stopped_thread(), 1022); }, "vexo_check failed"},
    {"stack 0", [] { vexo_thread_set_stack_size(stopped_thread(), 0); }, "vexo_check failed"},
    {"stack of a service", [] { vexo_thread_set_stack_size(service_thread(), 1024); }, "vexo_check failed"},
    {"priority 32",
     [] { vexo_thread_set_priority(stopped_thread(), static_cast<VexoThreadPriority>(32)); },
     "vexo_check failed"},
    {"current priority 32",
     [] { vexo_thread_set_current_priority(static_cast<VexoThreadPriority>(32)); },
     "vexo_check failed"},
    {"rename while running", [] { vexo_thread_set_name(running_thread(), "x"); }, "vexo_check failed"},
    {"return code while running", [] { vexo_thread_get_return_code(running_thread()); }, "vexo_check failed"},
    {"signal callback from another thread",
     [] { vexo_thread_set_signal_callback(running_thread(), nullptr, nullptr); },
     "vexo_check failed"},
    {"free while running", [] { vexo_thread_free(running_thread()); }, "vexo_check failed"},
    {"free a service", [] { vexo_thread_free(service_thread()); }, "vexo_check failed"},
    {"join a service", [] { vexo_thread_join(service_thread()); }, "vexo_check failed"},
    {"join itself",
     [] {
         VexoThread* thread = vexo_thread_alloc_ex("Self", 1024, join_self, nullptr);
         vexo_thread_start(thread);
         vexo_thread_join(thread);
     },
     "vexo_check failed"},
    {"no thread", [] { vexo_thread_get_state(nullptr); }, "vexo_check failed"},
    {"yield from an interrupt", [] { in_interrupt([] { vexo_thread_yield(); }); }, "vexo_check failed"},
    {"service returns",
     [] {
         VexoThread* thread = vexo_thread_alloc_service("Service", 1024, return_at_once, nullptr);
         vexo_thread_start(thread);
         // The one-tick delay lets the service run and return, which halts with its own message.
         vexo_delay_tick(1);
     },
     "Service threads MUST NOT return"},
    {"finished task resumed",
     [] {
         VexoThread* thread = vexo_thread_alloc_ex("Zombie", 1024, return_at_once, nullptr);
         // As in "start while stopping", the thread has finished and waits for the scrubber when
         // start returns.
         vexo_thread_set_priority(thread, VexoThreadPriorityHigh);
         vexo_thread_start(thread);
         // It is suspended and queued for the scrubber, which has not run yet.
         vTaskResume(reinterpret_cast<TaskHandle_t>(thread));
     },
     "You are doing it wrong"},
};

class VexoThreadMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(VexoThreadMisuse, IsFatal) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    SimResult r = thread_scenario::run(GetParam().body);
    // A halt is the expected outcome; the console is printed only when this check fails.
    EXPECT_EQ(r.outcome, SimOutcome::Halted) << r.console;
    EXPECT_THAT(r.message, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Cases, VexoThreadMisuse, testing::ValuesIn(kMisuseCases),
                         [](const testing::TestParamInfo<MisuseCase>& info) {
                             // Test names allow only letters, digits and underscores, so "join a
                             // service" becomes "join_a_service".
                             std::string name = info.param.name;
                             for(char& c : name) {
                                 // The unsigned char cast keeps isalnum defined for bytes a plain
                                 // char would hold as negative.
                                 if(!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Counterpart of the fatal "signal callback from another thread" case: the running thread may set
// its own.
TEST(VexoThread, SignalCallbackMayBeSetByTheRunningThreadItself) {
    SimResult r = thread_scenario::run([] {
        VexoThread* self = vexo_thread_get_current();
        vexo_thread_set_signal_callback(self, [](uint32_t, void*, void*) { return true; }, nullptr);
        record("set %d", vexo_thread_get_signal_callback(self) != nullptr);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("set 1", "end"));
}

// --- identity ---------------------------------------------------------------------

VexoThread* g_made_before_scheduler = nullptr;

// Reads the appid of the task it runs in through the scheduler's task id.
int32_t record_own_appid(void* what) {
    record("%s: %s", static_cast<const char*>(what), vexo_thread_get_appid(vexo_thread_get_current_id()));
    return 0;
}

// Allocates and runs a thread from the calling context; records the appid it got.
void run_child(const char* what) {
    // The const_cast only fits the string into the void* context; record_own_appid reads it back
    // as const char*.
    VexoThread* child = vexo_thread_alloc_ex("Child", 1024, record_own_appid, const_cast<char*>(what));
    vexo_thread_start(child);
    vexo_thread_join(child);
    vexo_thread_free(child);
}

int32_t gui_thread(void*) {
    // Runs in the thread whose appid the test sets to "gui", so the child it allocates records
    // "gui".
    run_child("from gui");
    return 0;
}

// A thread allocated by the second function given to run gets "driver", one allocated inside the
// "gui" thread gets "gui", one allocated from the timer service task gets "unknown".
TEST(VexoThread, AppidComesFromTheCreator) {
    SimResult r = thread_scenario::run(
        [] {
            vexo_thread_start(g_made_before_scheduler);
            vexo_thread_join(g_made_before_scheduler);

            VexoThread* gui = vexo_thread_alloc_ex("Gui", 2048, gui_thread, nullptr);
            vexo_thread_set_appid(gui, "gui");
            vexo_thread_start(gui);
            vexo_thread_join(gui);

            // The timer service task is not a VexoThread.
            static VexoThread* from_timer;
            // The pended function runs in the timer service task; from_timer is static so this
            // captureless lambda can store into it.
            xTimerPendFunctionCall(
                [](void*, uint32_t) {
                    from_timer = vexo_thread_alloc_ex("Child", 1024, record_own_appid,
                                                      const_cast<char*>("from timer"));
                },
                nullptr, 0, portMAX_DELAY);
            // Gives the timer service task a tick to run the pended call, so from_timer is set
            // before it is started.
            vexo_delay_tick(1);
            vexo_thread_start(from_timer);
            vexo_thread_join(from_timer);
        },
        [] {
            g_made_before_scheduler = vexo_thread_alloc_ex("Child", 1024, record_own_appid,
                                                           const_cast<char*>("before scheduler"));
        });

    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("before scheduler: driver", "from gui: gui",
                                        "from timer: unknown", "end"));
}

// Only the scenario thread has its own appid; the idle task, a null id, an interrupt and a raw
// task all read as "system".
TEST(VexoThread, AppidOfWhatIsNoThreadIsSystem) {
    SimResult r = thread_scenario::run([] {
        record("scenario: %s", vexo_thread_get_appid(vexo_thread_get_current_id()));
        record("idle: %s", vexo_thread_get_appid(xTaskGetIdleTaskHandle()));
        record("none: %s", vexo_thread_get_appid(nullptr));
        const VexoThreadId self = vexo_thread_get_current_id();
        // The same id that reads "scenario" above reads "system" from interrupt context.
        in_interrupt([self] { record("interrupt: %s", vexo_thread_get_appid(self)); });
        // A raw task has no VexoThread, so vexo_thread_get_current gives null ("object 0"); it
        // suspends itself instead of returning.
        spawn("Raw", VexoThreadPriorityHigh, [](void*) {
            record("raw task: %s, object %d", vexo_thread_get_appid(vexo_thread_get_current_id()),
                   vexo_thread_get_current() != nullptr);
            vTaskSuspend(nullptr);
        });
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("scenario: scenario", "idle: system", "none: system",
                                        "interrupt: system", "raw task: system, object 0", "end"));
}

// --- flags --------------------------------------------------------------------------

constexpr uint32_t kA = 1U << 0;
// Bits 0 and 1, so kA | kB prints as 00000003 and kB alone as 00000002.
constexpr uint32_t kB = 1U << 1;

// Global because the setter lambda cannot capture; it is the thread that called set_later, the one
// the flags go to.
VexoThreadId g_waiter = nullptr;

// A helper of higher priority that sets `flags` on the scenario thread after `delay` ticks.
void set_later(uint32_t delay, uint32_t flags) {
    struct Job {
        uint32_t delay;
        uint32_t flags;
    };
    // Each job must outlive set_later because the setter reads it later; slots are never reused,
    // and this file takes four of the eight.
    static Job jobs[8];
    static int used = 0;
    Job* job = &jobs[used++];
    *job = {delay, flags};
    g_waiter = vexo_thread_get_current_id();
    // At High priority the setter preempts its creator, so its delay counts from the set_later
    // call; it then sets the flags and suspends itself.
    spawn("Setter", VexoThreadPriorityHigh, [](void* context) {
        const Job* job = static_cast<const Job*>(context);
        vTaskDelay(job->delay);
        vexo_thread_flags_set(g_waiter, job->flags);
        vTaskSuspend(nullptr);
    }, job);
}

void record_flags(const char* what, uint32_t result, uint32_t start) {
    // Prints the result as eight hex digits and the ticks since start, e.g. "any: 00000002 after
    // 3".
    record("%s: %08lx after %lu", what, (unsigned long)result, (unsigned long)(now() - start));
}

TEST(VexoThreadFlags, SetRefusesErrorBitsAndReturnsTheWordAfterTheUpdate) {
    SimResult r = thread_scenario::run([] {
        const VexoThreadId self = vexo_thread_get_current_id();
        record("%08lx", (unsigned long)vexo_thread_flags_set(self, kA));
        // Bit 31 in the request is refused as VexoFlagErrorParameter (fffffffc), even with a valid
        // bit beside it; a null id below gets the same.
        record("%08lx", (unsigned long)vexo_thread_flags_set(self, 0x80000000U | kB));
        record("%08lx", (unsigned long)vexo_thread_flags_set(nullptr, kB));
        // Returns the word after the update: A from before plus B gives 3.
        record("%08lx", (unsigned long)vexo_thread_flags_set(self, kB));
        // Setting bit 2 from an interrupt works and returns 7.
        in_interrupt([self] { record("isr %08lx", (unsigned long)vexo_thread_flags_set(self, 4)); });
        // With no time-out the wait returns the whole word, 7, at once.
        record("%08lx", (unsigned long)vexo_thread_flags_wait(0xFF, VexoFlagWaitAny, 0));
        record("%08lx", (unsigned long)vexo_thread_flags_wait(0x80000000U, VexoFlagWaitAny, 0));
        // Waiting from an interrupt gives VexoFlagErrorISR (fffffffa).
        in_interrupt([] { record("isr wait %08lx", (unsigned long)vexo_thread_flags_wait(kA, VexoFlagWaitAny, 0)); });
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("00000001", "fffffffc", "fffffffc", "00000003", "isr 00000007",
                                        "00000007", "fffffffc", "isr wait fffffffa", "end"));
}

TEST(VexoThreadFlags, WaitAnyAllAndNoClear) {
    SimResult r = thread_scenario::run([] {
        uint32_t start = now();
        set_later(3, kB);
        // Ends when B arrives after 3 ticks, returning 2, though A is awaited as well.
        record_flags("any", vexo_thread_flags_wait(kA | kB, VexoFlagWaitAny, VexoWaitForever), start);

        start = now();
        set_later(2, kA);
        set_later(5, kB);
        // WaitAll returns only once the later setter fires, 5 ticks from start, with 3.
        record_flags("all", vexo_thread_flags_wait(kA | kB, VexoFlagWaitAll, VexoWaitForever), start);
        // The previous wait cleared both bits, so this finds nothing: VexoFlagErrorResource
        // (fffffffd).
        record_flags("cleared", vexo_thread_flags_wait(kA | kB, VexoFlagWaitAny, 0), start);

        start = now();
        vexo_thread_flags_set(vexo_thread_get_current_id(), kA);
        // VexoFlagNoClear returns A but leaves it set, so the next wait still finds it.
        record_flags("no clear", vexo_thread_flags_wait(kA, VexoFlagWaitAny | VexoFlagNoClear, 0), start);
        record_flags("still set", vexo_thread_flags_wait(kA, VexoFlagWaitAny, 0), start);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("any: 00000002 after 3", "all: 00000003 after 5",
                                        "cleared: fffffffd after 5", "no clear: 00000001 after 0",
                                        "still set: 00000001 after 0", "end"));
}

TEST(VexoThreadFlags, FailedWaitIsResourceWithoutTimeoutAndTimeoutCountedFromTheCall) {
    SimResult r = thread_scenario::run([] {
        uint32_t start = now();
        // Nothing set and time-out 0 gives the resource error, not the time-out error.
        record_flags("nothing, 0", vexo_thread_flags_wait(kA, VexoFlagWaitAny, 0), start);

        start = now();
        // With time-out 10 the same wait ends in VexoFlagErrorTimeout (fffffffe) after exactly 10
        // ticks.
        record_flags("nothing, 10", vexo_thread_flags_wait(kA, VexoFlagWaitAny, 10), start);

        // Another bit arrives midway: the wait still ends 10 ticks after the call.
        start = now();
        set_later(4, kB);
        // B set at tick 4 neither ends the wait for A nor restarts its 10 ticks.
        record_flags("other bit, 10", vexo_thread_flags_wait(kA, VexoFlagWaitAny, 10), start);

        // B, not awaited above, is still set.
        record_flags("left over", vexo_thread_flags_wait(kB, VexoFlagWaitAny, 0), start);

        // Only one of two awaited bits, without waiting.
        start = now();
        vexo_thread_flags_set(vexo_thread_get_current_id(), kA);
        // Only A of A|B present, with WaitAll and no time-out, gives the resource error rather
        // than a partial word.
        record_flags("half, 0", vexo_thread_flags_wait(kA | kB, VexoFlagWaitAll, 0), start);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("nothing, 0: fffffffd after 0", "nothing, 10: fffffffe after 10",
                                        "other bit, 10: fffffffe after 10", "left over: 00000002 after 10",
                                        "half, 0: fffffffd after 0",
                                        "end"));
}

TEST(VexoThreadFlags, FlagThatCameWithAnotherIsNotLost) {
    SimResult r = thread_scenario::run([] {
        const uint32_t start = now();
        vexo_thread_flags_set(vexo_thread_get_current_id(), kA | kB);
        // Both bits arrive in one set; the wait for A returns the whole word 3 at once.
        record_flags("a", vexo_thread_flags_wait(kA, VexoFlagWaitAny, 10), start);
        // B is still in the word, but its notification was consumed by the first wait.
        record_flags("b", vexo_thread_flags_wait(kB, VexoFlagWaitAny, 10), start);
        // Each wait cleared its own bit, so nothing is left.
        record_flags("none left", vexo_thread_flags_wait(kA | kB, VexoFlagWaitAny, 0), start);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.console;
    EXPECT_THAT(records(r), ElementsAre("a: 00000003 after 0", "b: 00000002 after 0",
                                        "none left: fffffffd after 0", "end"));
}

} // namespace
