// The event loop on the simulated board: levels and edges of subscribed objects, turn
// taking, unsubscribing from callbacks, timers, the tick, custom events, pending calls,
// stopping, and the misuse that must be fatal. Everything runs in virtual time; each
// scenario notes what happened, with ticks, on the console.
#include "core/vexo.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core_cm33.h"
#include "platform/sim/sim_console.h"
#include <gmock/gmock.h>
#include "platform/sim/sim_gtest.h"
#include "platform/sim/tests/sim_test_board.h"

#include <cstdint>

namespace {

// Helper tasks are placed relative to this priority. One level below runs only while the loop task
// is blocked; one level above preempts it as soon as it is ready.
constexpr UBaseType_t kLoopPriority = VexoThreadPriorityNormal;

// The loop under test, shared with helper tasks; each scenario runs in its own process.
VexoEventLoop* g_loop;

// Boots the kernel and runs `body` in a task of its own at the loop priority.
SimResult run_scenario(TaskFunction_t body) {
    // Static because the lambdas handed to sim_test_run and spawn capture nothing. Each call
    // overwrites it before the board starts.
    static TaskFunction_t g_body;
    g_body = body;
    return sim_test_run([] {
        vexo_init();
        // The console handler goes in first, so log output reaches r.console, such as the warning
        // at the end of the custom-event test. The loop is then allocated in the same thread that
        // subscribes to it and runs it.
        spawn("loop", kLoopPriority, [](void*) {
            vexo_log_add_handler(
                {[](const uint8_t* data, size_t size, void*) { sim_console_write(data, size); }, nullptr});
            g_loop = vexo_event_loop_alloc();
            g_body(nullptr);
            // The task suspends instead of returning. Once the body is done the board has nothing
            // left to run, and the tests expect SimOutcome::Idle.
            vTaskSuspend(nullptr);
        });
        vexo_run();
    });
}

// A task below the loop's priority: it runs only once the loop is blocked.
void after_loop_blocks(TaskFunction_t code) {
    // Under strict priority scheduling this task gets the processor only while the loop task is
    // blocked waiting for events.
    spawn("helper", kLoopPriority - 1, code);
}

// The stop is requested only when the loop first blocks, that is, after it has handled everything
// that was already ready.
void stop_when_idle() {
    after_loop_blocks([](void*) {
        vexo_event_loop_stop(g_loop);
        vTaskSuspend(nullptr);
    });
}

// Never waits. An empty queue records a test failure, and the call then yields 0.
uint32_t take(VexoMessageQueue* queue) {
    uint32_t value = 0;
    EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusOk);
    return value;
}

void put(VexoMessageQueue* queue, uint32_t value) {
    EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
}

// Four uint32_t slots, so at most four values fit; a fifth put would fail the EXPECT in put.
VexoMessageQueue* queue_with(std::initializer_list<uint32_t> values) {
    VexoMessageQueue* queue = vexo_message_queue_alloc(4, sizeof(uint32_t));
    for(uint32_t value : values) {
        put(queue, value);
    }
    return queue;
}

// Takes exactly one message per call, so a queue holding several stays readable and a
// level-triggered subscription is called again. The object is the queue and the context is the
// label.
void take_one(void* object, void* context) {
    note("%s got %u", static_cast<const char*>(context), take(static_cast<VexoMessageQueue*>(object)));
}

const char kA[] = "a";
const char kB[] = "b";

// The loop's context parameter is a non-const void*. The callbacks only read the text back.
void* label(const char* text) {
    return const_cast<char*>(text);
}

TEST(VexoEventLoop, LoopSeesTheLevelsOfQueuesSemaphoresAndStreamBuffers) {
    SimResult r = run_scenario([](void*) {
        static VexoMessageQueue* requests;
        static VexoSemaphore* semaphore;
        // Messages queued before the subscription are handled in the first turns.
        requests = queue_with({1, 2});
        // The maximum is 3 and the count starts at 0, so In stays low until the helper releases.
        semaphore = vexo_semaphore_alloc(3, 0);
        vexo_event_loop_subscribe_message_queue(g_loop, requests, VexoEventLoopEventIn, take_one, label(kA));
        vexo_event_loop_subscribe_semaphore(
            g_loop, semaphore, VexoEventLoopEventIn,
            [](void* object, void*) {
                EXPECT_EQ(vexo_semaphore_acquire(static_cast<VexoSemaphore*>(object), 0), VexoStatusOk);
                note("semaphore taken");
            },
            nullptr);
        // Out: a full queue of one has no room, so nothing happens until someone takes.
        static VexoMessageQueue* full;
        // A queue of one that holds one message has no room, so Out stays low until the helper
        // takes the message.
        full = vexo_message_queue_alloc(1, sizeof(uint32_t));
        put(full, 5);
        vexo_event_loop_subscribe_message_queue(
            g_loop, full, VexoEventLoopEventOut,
            [](void* object, void*) {
                note("room");
                put(static_cast<VexoMessageQueue*>(object), 6);
            },
            nullptr);

        // A byte pipe: In while bytes are available; one byte taken per call.
        static VexoStreamBuffer* pipe;
        // With a trigger level of 1, every single byte sent raises In.
        pipe = vexo_stream_buffer_alloc(8, 1);
        vexo_event_loop_subscribe_stream_buffer(
            g_loop, pipe, VexoEventLoopEventIn,
            [](void* object, void*) {
                char byte = 0;
                vexo_stream_buffer_receive(static_cast<VexoStreamBuffer*>(object), &byte, 1, 0);
                note("byte %c", byte);
            },
            nullptr);

        // The helper releases twice at 10, puts at 20, sends two bytes at 25, takes from the full
        // queue at 30 and stops the loop at 40. The loop outranks the helper, so each step is
        // handled at the tick it happens.
        after_loop_blocks([](void*) {
            vexo_delay_tick(10);
            vexo_semaphore_release(semaphore);
            vexo_semaphore_release(semaphore);
            vexo_delay_tick(10);
            put(requests, 3);
            vexo_delay_tick(5);
            vexo_stream_buffer_send(pipe, "xy", 2, 0);
            vexo_delay_tick(5);
            // The take frees room, and the loop, being higher in priority, runs the Out callback
            // at once. That callback refills the queue with 6 before this note is written, so "30
            // room" comes before "30 took 5".
            note("took %u", take(full));
            vexo_delay_tick(10);
            vexo_event_loop_stop(g_loop);
            vTaskSuspend(nullptr);
        });
        vexo_event_loop_run(g_loop);
        note("stopped");
        // Every object is unlinked before it is freed, because freeing one that is still linked
        // halts.
        vexo_event_loop_unsubscribe(g_loop, requests);
        vexo_event_loop_unsubscribe(g_loop, semaphore);
        vexo_event_loop_unsubscribe(g_loop, full);
        vexo_event_loop_unsubscribe(g_loop, pipe);
        vexo_event_loop_free(g_loop);
        vexo_stream_buffer_free(pipe);
        vexo_message_queue_free(requests);
        vexo_message_queue_free(full);
        vexo_semaphore_free(semaphore);
        note("freed");
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(r.console,
              "0 a got 1\n"
              "0 a got 2\n"
              "10 semaphore taken\n"
              "10 semaphore taken\n"
              "20 a got 3\n"
              "25 byte x\n"
              "25 byte y\n"
              "30 room\n"
              "30 took 5\n"
              "40 stopped\n"
              "40 freed\n");
}

TEST(VexoEventLoop, LevelTriggeredSubscriptionsTakeTurns) {
    SimResult r = run_scenario([](void*) {
        static VexoMessageQueue* a;
        static VexoMessageQueue* b;
        // Both queues are filled before the loop runs. All four calls therefore happen at tick 0,
        // and stop_when_idle ends the run after them.
        a = queue_with({1, 2, 3});
        b = queue_with({10});
        vexo_event_loop_subscribe_message_queue(g_loop, a, VexoEventLoopEventIn, take_one, label(kA));
        vexo_event_loop_subscribe_message_queue(g_loop, b, VexoEventLoopEventIn, take_one, label(kB));
        stop_when_idle();
        vexo_event_loop_run(g_loop);
        vexo_event_loop_unsubscribe(g_loop, a);
        vexo_event_loop_unsubscribe(g_loop, b);
        vexo_event_loop_free(g_loop);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    // a leaves data behind each time and goes to the back of the line.
    EXPECT_EQ(r.console, "0 a got 1\n0 b got 10\n0 a got 2\n0 a got 3\n");
}

TEST(VexoEventLoop, EdgeTriggeredRunsOncePerPut) {
    SimResult r = run_scenario([](void*) {
        static VexoMessageQueue* queue;
        queue = vexo_message_queue_alloc(8, sizeof(uint32_t));
        vexo_event_loop_subscribe_message_queue(
            g_loop, queue, VexoEventLoopEvent(VexoEventLoopEventIn | VexoEventLoopEventFlagEdge),
            [](void* object, void*) {
                // Takes nothing: the level stays up, and still no second call.
                note("edge, %u queued", vexo_message_queue_get_count(static_cast<VexoMessageQueue*>(object)));
            },
            nullptr);
        // The loop outranks this helper and wakes after each put. At tick 5 the two puts give two
        // calls, seeing 2 and then 3 messages queued.
        after_loop_blocks([](void*) {
            put(queue, 1);
            vexo_delay_tick(5);
            put(queue, 2);
            put(queue, 3);
            vexo_delay_tick(5);
            vexo_event_loop_stop(g_loop);
            vTaskSuspend(nullptr);
        });
        vexo_event_loop_run(g_loop);
        vexo_event_loop_unsubscribe(g_loop, queue);
        vexo_event_loop_free(g_loop);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(r.console, "0 edge, 1 queued\n5 edge, 2 queued\n5 edge, 3 queued\n");
}

TEST(VexoEventLoop, CallbackUnsubscribesItselfAndAWaitingObject) {
    SimResult r = run_scenario([](void*) {
        static VexoMessageQueue* a;
        static VexoMessageQueue* b;
        a = queue_with({1, 2});
        b = queue_with({10});
        vexo_event_loop_subscribe_message_queue(
            g_loop, a, VexoEventLoopEventIn,
            [](void* object, void*) {
                auto* queue = static_cast<VexoMessageQueue*>(object);
                // Unsubscribing from inside the subscription's own callback is accepted, and the
                // run still ends Idle.
                vexo_event_loop_unsubscribe(g_loop, queue);
                // b waits behind a: it goes at once and is never called.
                vexo_event_loop_unsubscribe(g_loop, b);
                // Unlinked now, so the object may go too; the loop must not touch it again.
                vexo_message_queue_free(queue);
                note("a unsubscribed and freed");
            },
            nullptr);
        vexo_event_loop_subscribe_message_queue(g_loop, b, VexoEventLoopEventIn, take_one, label(kB));
        after_loop_blocks([](void*) {
            put(b, 11);
            vexo_delay_tick(5);
            vexo_event_loop_stop(g_loop);
            vTaskSuspend(nullptr);
        });
        vexo_event_loop_run(g_loop);
        // Both 10 and the 11 put by the helper are still queued, so b's subscription was gone
        // before its turn came.
        note("b still holds %u", vexo_message_queue_get_count(b));
        vexo_event_loop_free(g_loop);
        vexo_message_queue_free(b);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(r.console, "0 a unsubscribed and freed\n5 b still holds 2\n");
}

TEST(VexoEventLoop, OnceOnlySubscriptionRunsOnceAndIsGone) {
    SimResult r = run_scenario([](void*) {
        static VexoMessageQueue* queue;
        queue = queue_with({1, 2});
        // With the Once flag the first call takes 1 and the subscription is removed. Messages 2
        // and 3 then wait until the resubscription at tick 5 takes both under label b.
        vexo_event_loop_subscribe_message_queue(
            g_loop, queue, VexoEventLoopEvent(VexoEventLoopEventIn | VexoEventLoopEventFlagOnce), take_one,
            label(kA));
        after_loop_blocks([](void*) {
            put(queue, 3);
            vexo_delay_tick(5);
            // The owner may subscribe the object again: a pending call runs in the loop.
            vexo_event_loop_pend_callback(
                g_loop,
                [](void*) {
                    note("subscribing again");
                    // This runs in the loop's thread. Subscribing straight from the helper thread
                    // would be fatal, as SubscribeFromAnotherThread shows.
                    vexo_event_loop_subscribe_message_queue(
                        g_loop, queue, VexoEventLoopEventIn, take_one, label(kB));
                },
                nullptr);
            vexo_delay_tick(5);
            vexo_event_loop_stop(g_loop);
            vTaskSuspend(nullptr);
        });
        vexo_event_loop_run(g_loop);
        // Needed because the second subscription is still in place when the loop stops.
        vexo_event_loop_unsubscribe(g_loop, queue);
        vexo_event_loop_free(g_loop);
        vexo_message_queue_free(queue);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(r.console, "0 a got 1\n5 subscribing again\n5 b got 2\n5 b got 3\n");
}

TEST(VexoEventLoop, PeriodicTimerSkipsThePeriodsMissedWhileBlocked) {
    SimResult r = run_scenario([](void*) {
        static VexoEventLoopTimer* periodic;
        static int fired;
        periodic = vexo_event_loop_timer_alloc(
            g_loop,
            [](void*) {
                note("periodic");
                if(++fired == 1) {
                    // Sleeping inside the callback keeps the loop from serving the timer again
                    // until tick 450.
                    vexo_delay_tick(350);
                } else if(fired == 4) {
                    // The fourth call, at 600, stops the timer from its own callback and then
                    // stops the loop.
                    vexo_event_loop_timer_stop(periodic);
                    vexo_event_loop_stop(g_loop);
                }
            },
            VexoEventLoopTimerTypePeriodic, nullptr);
        // An interval of 100 ticks counted from tick 0, so the first call is due at 100.
        vexo_event_loop_timer_start(periodic, 100);
        vexo_event_loop_run(g_loop);
        vexo_event_loop_timer_free(periodic);
        vexo_event_loop_free(g_loop);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    // Blocked from 100 to 450: one late call, then back on the 100-tick grid.
    EXPECT_EQ(r.console, "100 periodic\n450 periodic\n500 periodic\n600 periodic\n");
}

TEST(VexoEventLoop, TimerRequestsAreAppliedByTheLoopTheLastOneCounting) {
    SimResult r = run_scenario([](void*) {
        static VexoEventLoopTimer* first;
        static VexoEventLoopTimer* second;
        static VexoEventLoopTimer* late;
        auto fire = [](void* context) { note("%s", static_cast<const char*>(context)); };
        first = vexo_event_loop_timer_alloc(g_loop, fire, VexoEventLoopTimerTypeOnce, label("first"));
        second = vexo_event_loop_timer_alloc(g_loop, fire, VexoEventLoopTimerTypeOnce, label("second"));
        late = vexo_event_loop_timer_alloc(g_loop, fire, VexoEventLoopTimerTypeOnce, label("late"));
        // Starts made before the loop runs are only requests. The interval reads 0 until the loop
        // applies them, and the later request of 40 replaces 100, so late fires at 40.
        vexo_event_loop_timer_start(late, 100);
        vexo_event_loop_timer_start(late, 40);
        note("interval before the loop ran: %u", vexo_event_loop_timer_get_interval(late));
        // Due at the same tick: they fire in the order they were started.
        vexo_event_loop_timer_start(first, 30);
        vexo_event_loop_timer_start(second, 30);
        after_loop_blocks([](void*) {
            // By tick 60 the loop has applied the request, so the interval reads 40.
            vexo_delay_tick(60);
            note("interval applied: %u", vexo_event_loop_timer_get_interval(late));
            vexo_event_loop_stop(g_loop);
            vTaskSuspend(nullptr);
        });
        vexo_event_loop_run(g_loop);
        vexo_event_loop_timer_free(first);
        vexo_event_loop_timer_free(second);
        vexo_event_loop_timer_free(late);
        vexo_event_loop_free(g_loop);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(r.console,
              "0 interval before the loop ran: 0\n"
              "30 first\n"
              "30 second\n"
              "40 late\n"
              "60 interval applied: 40\n");
}

TEST(VexoEventLoop, TickThatFellBehindCatchesUpWithoutWaiting) {
    SimResult r = run_scenario([](void*) {
        static int ticks;
        // One tick every 8 ticks, so the first is due at 8.
        vexo_event_loop_tick_set(
            g_loop, 8,
            [](void*) {
                note("tick");
                if(++ticks == 1) {
                    // This blocks the loop until 48. The ticks due at 16, 24, 32, 40 and 48 then
                    // run back to back at 48, five calls with no wait, and the next comes at 56.
                    // Unlike the periodic timer, no missed tick is dropped.
                    vexo_delay_tick(40);
                } else if(ticks == 7) {
                    // The seventh call, at 56, ends the run.
                    vexo_event_loop_stop(g_loop);
                }
            },
            nullptr);
        vexo_event_loop_run(g_loop);
        vexo_event_loop_free(g_loop);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(r.console, "8 tick\n48 tick\n48 tick\n48 tick\n48 tick\n48 tick\n56 tick\n");
}

TEST(VexoEventLoop, StopWithAnEventLeavesTheEventForTheNextRun) {
    SimResult r = run_scenario([](void*) {
        static VexoMessageQueue* queue;
        queue = vexo_message_queue_alloc(4, sizeof(uint32_t));
        vexo_event_loop_subscribe_message_queue(g_loop, queue, VexoEventLoopEventIn, take_one, label(kA));
        // More urgent than the loop: both signals are in before the loop wakes.
        spawn("urgent", kLoopPriority + 1, [](void*) {
            vexo_delay_tick(5);
            // At tick 5 the message and the stop both arrive before the loop wakes. The first run
            // returns with the message still queued, as the note at 5 shows.
            put(queue, 1);
            vexo_event_loop_stop(g_loop);
            vexo_delay_tick(5);
            // The second run handles the leftover message together with this one at tick 10, and
            // the stop at tick 15 ends that run.
            put(queue, 2);
            vexo_delay_tick(5);
            vexo_event_loop_stop(g_loop);
            vTaskSuspend(nullptr);
        });
        vexo_event_loop_run(g_loop);
        note("stopped with %u queued", vexo_message_queue_get_count(queue));
        vexo_event_loop_run(g_loop);
        vexo_event_loop_unsubscribe(g_loop, queue);
        vexo_event_loop_free(g_loop);
        vexo_message_queue_free(queue);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(r.console, "5 stopped with 1 queued\n10 a got 1\n10 a got 2\n");
}

// Interrupt line for the handler below, enabled at priority 6 as in sync_scenario::in_interrupt.
constexpr IRQn_Type kLine = static_cast<IRQn_Type>(40);

TEST(VexoEventLoop, CustomEventsAndPendingCallsFromThreadsAndInterrupts) {
    SimResult r = run_scenario([](void*) {
        static VexoSemaphore* semaphore;
        semaphore = vexo_semaphore_alloc(1, 0);
        vexo_event_loop_subscribe_semaphore(
            g_loop, semaphore, VexoEventLoopEventIn,
            [](void* object, void*) {
                note("semaphore %d", vexo_semaphore_acquire(static_cast<VexoSemaphore*>(object), 0));
            },
            nullptr);
        // One callback serves all custom events. Its argument combines the bits raised, so 0x4 and
        // 0x8 raised together arrive as 0x4 | 0x8 = 0xc.
        vexo_event_loop_set_custom_event_callback(
            g_loop, [](uint32_t events, void*) { note("custom 0x%x", static_cast<unsigned>(events)); }, nullptr);
        // The handler captures nothing and reaches the semaphore through the static.
        NVIC_SetVector(kLine, [] {
            vexo_semaphore_release(semaphore);
            // Two raises before the loop runs arrive as one call.
            vexo_event_loop_set_custom_event(g_loop, 0x4);
            vexo_event_loop_set_custom_event(g_loop, 0x8);
        });
        NVIC_SetPriority(kLine, 6);
        NVIC_EnableIRQ(kLine);
        after_loop_blocks([](void*) {
            // The loop outranks this task: it wakes at each raise.
            vexo_event_loop_set_custom_event(g_loop, 0x1);
            vexo_event_loop_set_custom_event(g_loop, 0x2);
            // The expected notes at tick 0 show pending calls running in the order they were
            // pended, after the custom events raised before them.
            vexo_event_loop_pend_callback(g_loop, [](void*) { note("pending 1"); }, nullptr);
            vexo_event_loop_pend_callback(g_loop, [](void*) { note("pending 2"); }, nullptr);
            vexo_delay_tick(5);
            // At tick 5 the handler releases the semaphore and raises two events. The semaphore
            // callback is noted before the single combined custom call.
            NVIC_SetPendingIRQ(kLine);
            vTaskSuspend(nullptr);
        });
        // This task sits below the loop, so its stop at tick 10 arrives only while the loop is
        // blocked.
        spawn("stopper", kLoopPriority - 1, [](void*) {
            vexo_delay_tick(10);
            vexo_event_loop_stop(g_loop);
            vTaskSuspend(nullptr);
        });
        vexo_event_loop_run(g_loop);
        // A stop that no run takes any more: the free reports it.
        vexo_event_loop_stop(g_loop);
        vexo_event_loop_unsubscribe(g_loop, semaphore);
        vexo_semaphore_free(semaphore);
        vexo_event_loop_free(g_loop);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    const std::string notes =
        "0 custom 0x1\n"
        "0 custom 0x2\n"
        "0 pending 1\n"
        "0 pending 2\n"
        "5 semaphore 0\n"
        "5 custom 0xc\n";
    // Only this prefix is compared exactly. The warning that follows carries a tick and log
    // decoration, so only its start and end are matched.
    EXPECT_EQ(r.console.substr(0, notes.size()), notes);
    // Printed whatever the log level.
    EXPECT_THAT(r.console.substr(notes.size()),
                testing::AllOf(testing::StartsWith("10 "),
                               testing::EndsWith("[VexoEventLoop] \033[0mSome events were not processed: 0x2\r\n")));
}

// Misuse that must stop the device, one scenario each.
struct FatalCase {
    // Used as the test name suffix, and printed by PrintTo.
    const char* name;
    // Runs as the loop thread's body after g_loop has been allocated.
    TaskFunction_t body;
    // The expected halt message. Most cases fail a vexo_check; the both-directions case ends in
    // Fatal Error.
    const char* message;
};

// The callback does nothing; only whether the subscription is accepted matters.
void subscribe_dummy(VexoMessageQueue* queue, VexoEventLoopEvent event) {
    vexo_event_loop_subscribe_message_queue(g_loop, queue, event, [](void*, void*) {}, nullptr);
}

const FatalCase kFatalCases[] = {
    {"TimerStartAfterFree",
     [](void*) {
         // The timer is freed and then started.
         VexoEventLoopTimer* timer =
             vexo_event_loop_timer_alloc(g_loop, [](void*) {}, VexoEventLoopTimerTypeOnce, nullptr);
         vexo_event_loop_timer_free(timer);
         vexo_event_loop_timer_start(timer, 10);
     },
     "vexo_check failed"},
    {"SubscribeTwice",
     [](void*) {
         // Subscribing the same queue a second time is fatal, even for the other direction.
         VexoMessageQueue* queue = vexo_message_queue_alloc(1, 1);
         subscribe_dummy(queue, VexoEventLoopEventIn);
         subscribe_dummy(queue, VexoEventLoopEventOut);
     },
     "vexo_check failed"},
    {"SecondSubscriberOfADirectionInAnotherLoop",
     [](void*) {
         // Static so the spawned lambda can reach it. The spawned thread outranks this one and
         // runs at once: it allocates a second loop into g_loop and asks for the In direction the
         // first loop already holds.
         static VexoMessageQueue* queue;
         queue = vexo_message_queue_alloc(1, 1);
         subscribe_dummy(queue, VexoEventLoopEventIn);
         spawn("other", kLoopPriority + 1, [](void*) {
             g_loop = vexo_event_loop_alloc();
             subscribe_dummy(queue, VexoEventLoopEventIn);
         });
     },
     "vexo_check failed"},
    {"BothDirectionsInOneSubscription",
     [](void*) { subscribe_dummy(vexo_message_queue_alloc(1, 1), VexoEventLoopEventMask); },
     "Fatal Error"},
    {"UnsubscribeUnknownObject",
     [](void*) { vexo_event_loop_unsubscribe(g_loop, vexo_message_queue_alloc(1, 1)); },
     "vexo_check failed"},
    {"SubscribeFromAnotherThread",
     [](void*) {
         // Subscribes, from a different thread, into the loop that the loop thread allocated.
         spawn("other", kLoopPriority + 1, [](void*) {
             subscribe_dummy(vexo_message_queue_alloc(1, 1), VexoEventLoopEventIn);
         });
     },
     "vexo_check failed"},
    {"FreeWhileRunning",
     [](void*) {
         // The free runs from a pending call inside vexo_event_loop_run, so the loop is still
         // running.
         vexo_event_loop_pend_callback(g_loop, [](void*) { vexo_event_loop_free(g_loop); }, nullptr);
         vexo_event_loop_run(g_loop);
     },
     "vexo_check failed"},
    {"FreeWithAnActiveTimer",
     [](void*) {
         VexoEventLoopTimer* timer =
             vexo_event_loop_timer_alloc(g_loop, [](void*) {}, VexoEventLoopTimerTypePeriodic, nullptr);
         // A started periodic timer is still active when the loop is freed.
         vexo_event_loop_timer_start(timer, 10);
         vexo_event_loop_free(g_loop);
     },
     "vexo_check failed"},
    {"FreeWithAWaitingSubscription",
     [](void*) {
         // One slot of one byte, filled before subscribing, so the In subscription is waiting to
         // be served when the loop is freed without having run.
         VexoMessageQueue* queue = vexo_message_queue_alloc(1, 1);
         const uint8_t byte = 1;
         vexo_message_queue_put(queue, &byte, 0);
         subscribe_dummy(queue, VexoEventLoopEventIn);
         vexo_event_loop_free(g_loop);
     },
     "vexo_check failed"},
    {"TickWithoutInterval",
     [](void*) { vexo_event_loop_tick_set(g_loop, 0, [](void*) {}, nullptr); },
     "vexo_check failed"},
};

// Lets gtest print a parameter by its name rather than as raw bytes.
void PrintTo(const FatalCase& fatal_case, std::ostream* out) {
    *out << fatal_case.name;
}

class VexoEventLoopFatal : public testing::TestWithParam<FatalCase> {};

// Each case gets a fresh board run through run_scenario.
TEST_P(VexoEventLoopFatal, HaltsTheDevice) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    SimResult r = run_scenario(GetParam().body);
    EXPECT_EQ(r.outcome, SimOutcome::Halted);
    EXPECT_EQ(r.message, GetParam().message);
}

// Each instance is named after its case, so these names must be unique and made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Misuse,
    VexoEventLoopFatal,
    testing::ValuesIn(kFatalCases),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

} // namespace
