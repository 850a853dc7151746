// Real time the simulated board costs: per context switch, per interrupt taken, per
// register access, and the ratio of virtual to real time for a busy board (two
// tasks ping-ponging through a queue, doing some hardware waiting) and an idle one.
//
// Each measurement boots a fresh board in a child process; only the run itself is
// timed, inside the child, and reported back on the board's console.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FreeRTOS.h"
#include "core_cm33.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/tests/sim_test_board.h"
#include "queue.h"
#include "task.h"

namespace {

struct Run {
  double real_s = 0;
  double virtual_s = 0;
};

// Boots `entry` in a child, runs it until idle or `limit_ns` of virtual time.
Run measure(SimEntry entry, uint64_t limit_ns) {
  SimResult r = sim_harness_isolate([&] {
    sim_harness_boot(entry);
    auto start = std::chrono::steady_clock::now();
    sim_harness_run_until_idle(limit_ns);
    std::chrono::duration<double> real = std::chrono::steady_clock::now() - start;
    char line[64];
    std::snprintf(line, sizeof line, "\n%.9f", real.count());
    sim_console_write_text(line);
  });
  Run run;
  run.real_s = std::stod(r.console.substr(r.console.rfind('\n') + 1));
  run.virtual_s = static_cast<double>(r.time_ns) / 1e9;
  return run;
}

// Counters are summed over the iterations (each a fresh board) and averaged by the
// library.
void report_per_op(benchmark::State& state, const Run& run, uint64_t ops) {
  state.SetIterationTime(run.real_s);
  state.counters["ns_per_op"].value += run.real_s * 1e9 / static_cast<double>(ops);
  state.counters["ns_per_op"].flags = benchmark::Counter::kAvgIterations;
}

constexpr uint32_t kSwitches = 200000;
uint32_t g_left;

void BM_ContextSwitch(benchmark::State& state) {
  for (auto _ : state) {
    Run run = measure([] {
      g_left = kSwitches;
      auto yielder = [](void*) {
        while (g_left > 0) {
          --g_left;
          taskYIELD();
        }
        vTaskSuspend(nullptr);
      };
      spawn("a", 3, yielder);
      spawn("b", 3, yielder);
      vTaskStartScheduler();
    }, kSimTimeNever);
    report_per_op(state, run, kSwitches);
  }
}
BENCHMARK(BM_ContextSwitch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr uint32_t kInterrupts = 200000;

void BM_InterruptDispatch(benchmark::State& state) {
  for (auto _ : state) {
    Run run = measure([] {
      spawn("raiser", 3, [](void*) {
        const auto line = static_cast<IRQn_Type>(20);
        NVIC_SetVector(line, [] {});
        NVIC_SetPriority(line, 6);
        NVIC_EnableIRQ(line);
        for (uint32_t i = 0; i < kInterrupts; ++i) NVIC_SetPendingIRQ(line);
        vTaskSuspend(nullptr);
      });
      vTaskStartScheduler();
    }, kSimTimeNever);
    report_per_op(state, run, kInterrupts);
  }
}
BENCHMARK(BM_InterruptDispatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr uint32_t kAccesses = 1000000;

void BM_RegisterAccess(benchmark::State& state) {
  for (auto _ : state) {
    Run run = measure([] {
      spawn("reader", 3, [](void*) {
        DWT->CTRL = DWT_CTRL_CYCCNTENA_Msk;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kAccesses; ++i) sum += DWT->CYCCNT;
        benchmark::DoNotOptimize(sum);
        vTaskSuspend(nullptr);
      });
      vTaskStartScheduler();
    }, kSimTimeNever);
    report_per_op(state, run, kAccesses);
  }
}
BENCHMARK(BM_RegisterAccess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void report_ratio(benchmark::State& state, const Run& run) {
  state.SetIterationTime(run.real_s);
  state.counters["virtual_per_real"].value += run.virtual_s / run.real_s;
  state.counters["virtual_per_real"].flags = benchmark::Counter::kAvgIterations;
}

StaticQueue_t g_queue_storage;
uint32_t g_items[4];
QueueHandle_t g_queue;

// Two tasks pass a message back and forth; each also waits 20 us on hardware per
// message, so virtual time moves as on a board that is never idle.
void BM_BusyBoardVirtualPerReal(benchmark::State& state) {
  for (auto _ : state) {
    Run run = measure([] {
      g_queue = xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(g_items), &g_queue_storage);
      spawn("ping", 3, [](void*) {
        for (uint32_t n = 0;; ++n) {
          xQueueSend(g_queue, &n, portMAX_DELAY);
          sim_time_busy_wait_ns(20 * kSimMicrosecond);
        }
      });
      spawn("pong", 3, [](void*) {
        for (uint32_t n = 0;;) {
          xQueueReceive(g_queue, &n, portMAX_DELAY);
          sim_time_busy_wait_ns(20 * kSimMicrosecond);
        }
      });
      vTaskStartScheduler();
    }, 2 * kSimSecond);
    report_ratio(state, run);
  }
}
BENCHMARK(BM_BusyBoardVirtualPerReal)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Tasks that wake every 100 ms and every second, otherwise asleep: a virtual hour.
void BM_IdleBoardVirtualPerReal(benchmark::State& state) {
  for (auto _ : state) {
    Run run = measure([] {
      spawn("fast", 3, [](void*) {
        for (;;) vTaskDelay(100);
      });
      spawn("slow", 4, [](void*) {
        for (;;) vTaskDelay(1000);
      });
      vTaskStartScheduler();
    }, 3600 * kSimSecond);
    report_ratio(state, run);
  }
}
BENCHMARK(BM_IdleBoardVirtualPerReal)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
