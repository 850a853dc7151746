// Real time per operation of the kernel's messaging on the simulated board: a queue round
// trip between two threads, the event loop's dispatch of a queue subscription, and a
// 1 ms loop timer over a virtual minute.
//
// Each run boots a fresh board in a child process; the measured section is timed inside
// the board and reported on its console, so boot and process start are not counted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/vexo.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_message_queue.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/tests/sim_test_board.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t g_count;
Clock::time_point g_start;

void start_clock() {
    g_start = Clock::now();
}

// Ends the measured section: "elapsed <ns>" on the console.
void stop_clock() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_start).count();
    const std::string line = "elapsed " + std::to_string(ns) + "\n";
    sim_console_write_text(line.c_str());
}

// Runs `body` (a task at normal priority on a booted kernel) in a fresh board and
// reports the measured section as the iteration's time.
void run_on_board(benchmark::State& state, TaskFunction_t body, uint32_t count) {
    static TaskFunction_t g_body;
    g_body = body;
    g_count = count;
    double total_ns = 0;
    for(auto _ : state) {
        SimResult r = sim_harness_isolate([] {
            sim_harness_boot([] {
                vexo_init();
                spawn("bench", VexoThreadPriorityNormal, [](void*) {
                    g_body(nullptr);
                    vTaskSuspend(nullptr);
                });
                vexo_run();
            });
            sim_harness_run_until_idle();
        });
        const size_t at = r.console.find("elapsed ");
        if(r.outcome != SimOutcome::Idle || at == std::string::npos) {
            state.SkipWithError(("board did not finish: " + r.message).c_str());
            return;
        }
        const double elapsed_ns = std::strtod(r.console.c_str() + at + 8, nullptr);
        total_ns += elapsed_ns;
        state.SetIterationTime(elapsed_ns * 1e-9);
    }
    state.counters["ns_per_op"] = benchmark::Counter(total_ns / count, benchmark::Counter::kAvgIterations);
    state.counters["ops"] = count;
}

VexoMessageQueue* g_request;
VexoMessageQueue* g_reply;

void BM_QueueRoundTripBetweenThreads(benchmark::State& state) {
    run_on_board(
        state,
        [](void*) {
            g_request = vexo_message_queue_alloc(1, sizeof(uint32_t));
            g_reply = vexo_message_queue_alloc(1, sizeof(uint32_t));
            spawn("echo", VexoThreadPriorityNormal, [](void*) {
                for(uint32_t value = 0;;) {
                    vexo_message_queue_get(g_request, &value, VexoWaitForever);
                    vexo_message_queue_put(g_reply, &value, VexoWaitForever);
                }
            });
            start_clock();
            for(uint32_t i = 0; i < g_count; ++i) {
                uint32_t value = i;
                vexo_message_queue_put(g_request, &value, VexoWaitForever);
                vexo_message_queue_get(g_reply, &value, VexoWaitForever);
            }
            stop_clock();
        },
        10000);
}
BENCHMARK(BM_QueueRoundTripBetweenThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

VexoEventLoop* g_loop;

void BM_EventLoopDispatchOfAQueueSubscription(benchmark::State& state) {
    run_on_board(
        state,
        [](void*) {
            g_loop = vexo_event_loop_alloc();
            g_request = vexo_message_queue_alloc(8, sizeof(uint32_t));
            vexo_event_loop_subscribe_message_queue(
                g_loop, g_request, VexoEventLoopEventIn,
                [](void* object, void*) {
                    uint32_t value = 0;
                    vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &value, 0);
                    if(value + 1 == g_count) {
                        vexo_event_loop_stop(g_loop);
                    }
                },
                nullptr);
            // Below the loop: every put wakes the loop, which dispatches it at once.
            spawn("producer", VexoThreadPriorityNormal - 1, [](void*) {
                start_clock();
                for(uint32_t i = 0; i < g_count; ++i) {
                    vexo_message_queue_put(g_request, &i, VexoWaitForever);
                }
                vTaskSuspend(nullptr);
            });
            vexo_event_loop_run(g_loop);
            stop_clock();
        },
        10000);
}
BENCHMARK(BM_EventLoopDispatchOfAQueueSubscription)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EventLoopTimerOf1msOverAVirtualMinute(benchmark::State& state) {
    run_on_board(
        state,
        [](void*) {
            static uint32_t fired;
            static VexoEventLoopTimer* timer;
            g_loop = vexo_event_loop_alloc();
            timer = vexo_event_loop_timer_alloc(
                g_loop,
                [](void*) {
                    if(++fired == g_count) {
                        vexo_event_loop_timer_stop(timer);
                        vexo_event_loop_stop(g_loop);
                    }
                },
                VexoEventLoopTimerTypePeriodic, nullptr);
            vexo_event_loop_timer_start(timer, 1);
            start_clock();
            vexo_event_loop_run(g_loop);
            stop_clock();
        },
        60000);
}
BENCHMARK(BM_EventLoopTimerOf1msOverAVirtualMinute)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
