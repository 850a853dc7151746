// Real time per operation of the kernel heap and of VexoString, which grows on it: a
// mixed workload of small and 8 KiB blocks, the fragmentation left by a long random
// run, and appending to a string.
//
// Each run boots a fresh board in a child process (a few runs per benchmark: the board
// is deterministic, so the runs differ only by the host's noise); the measured section runs in a thread
// on the booted kernel, is timed inside the board and reported on its console with the
// figures of the run, so boot and process start are not counted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/board_figures.h"
#include "core/memmgr.h"
#include "core/vexo.h"
#include "core/vexo_string.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/tests/sim_test_board.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point g_start;
int64_t g_argument;

void start_clock() {
    g_start = Clock::now();
}

using board_figures::report;

// Ends the measured section.
void stop_clock() {
    report("elapsed", double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_start).count()));
}

// Runs `body` on a fresh board per iteration; `ops` operations make up the measured section.
void run_on_board(benchmark::State& state, void (*body)(), double ops) {
    static void (*g_body)();
    g_body = body;
    g_argument = state.range(0);
    double total_ns = 0;
    for(auto _ : state) {
        SimResult r = sim_harness_isolate([] {
            sim_harness_boot([] {
                vexo_init();
                spawn("bench", VexoThreadPriorityNormal, [](void*) {
                    g_body();
                    vTaskSuspend(nullptr);
                });
                vexo_run();
            });
            sim_harness_run_until_idle();
        });
        const std::optional<double> elapsed_ns = board_figures::take(state, r);
        if(!elapsed_ns) return;
        total_ns += *elapsed_ns;
    }
    state.counters["ns_per_op"] = benchmark::Counter(total_ns / ops, benchmark::Counter::kAvgIterations);
    state.counters["ops"] = ops;
}

// A fixed pseudo-random sequence, the same on every run.
uint32_t g_random = 0x2545F491;
uint32_t next_random() {
    g_random ^= g_random << 13;
    g_random ^= g_random >> 17;
    g_random ^= g_random << 5;
    return g_random;
}

// One step of the mixed workload over `slots`: a random slot is freed when it holds a block,
// otherwise filled with a new one; one block in eight is 8 KiB, the rest 16 to 256 bytes.
void heap_step(void** slots, uint32_t slot_count) {
    const uint32_t r = next_random();
    void*& slot = slots[r % slot_count];
    if(slot) {
        vPortFree(slot);
        slot = nullptr;
    } else {
        slot = pvPortMalloc((r >> 16) % 8 == 0 ? 8192 : 16 + (r >> 20) % 241);
    }
}

constexpr uint32_t kSlots = 256;
void* g_slots[kSlots];

void BM_HeapMixedAllocFree(benchmark::State& state) {
    run_on_board(
        state,
        [] {
            for(uint32_t i = 0; i < 10000; ++i) heap_step(g_slots, kSlots); // settle into a steady state
            start_clock();
            for(int64_t i = 0; i < g_argument; ++i) heap_step(g_slots, kSlots);
            stop_clock();
        },
        double(state.range(0)));
}
BENCHMARK(BM_HeapMixedAllocFree)->Arg(200000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Fragmentation after a long random run with 1024 slots in use at most.
void BM_HeapFragmentationAfterRandomRun(benchmark::State& state) {
    run_on_board(
        state,
        [] {
            static void* slots[1024];
            const size_t free_at_start = xPortGetFreeHeapSize();
            start_clock();
            for(int64_t i = 0; i < g_argument; ++i) heap_step(slots, 1024);
            stop_clock();
            size_t live = 0;
            for(void* slot : slots) live += slot != nullptr;
            report("free_at_start", double(free_at_start));
            report("free_bytes", double(xPortGetFreeHeapSize()));
            report("largest_free", double(memmgr_heap_get_max_free_block()));
            report("free_blocks", double(memmgr_heap_get_free_block_count()));
            report("live_blocks", double(live));
            report("min_ever_free", double(xPortGetMinimumEverFreeHeapSize()));
        },
        double(state.range(0)));
}
BENCHMARK(BM_HeapFragmentationAfterRandomRun)->Arg(1000000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Strings built per run: enough for the short ones to measure more than the clock.
constexpr int kRounds = 1000;

// Appending one character at a time to strings of `length` characters, many times over.
void BM_StringPushBack(benchmark::State& state) {
    run_on_board(
        state,
        [] {
            start_clock();
            for(int round = 0; round < kRounds; ++round) {
                VexoString* text = vexo_string_alloc();
                for(int64_t i = 0; i < g_argument; ++i) vexo_string_push_back(text, char('a' + i % 26));
                vexo_string_free(text);
            }
            stop_clock();
        },
        kRounds * double(state.range(0)));
}
BENCHMARK(BM_StringPushBack)->Arg(6)->Arg(256)->Arg(16384)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Appending 16-character pieces up to `length` characters.
void BM_StringCatStr(benchmark::State& state) {
    run_on_board(
        state,
        [] {
            start_clock();
            for(int round = 0; round < kRounds; ++round) {
                VexoString* text = vexo_string_alloc();
                for(int64_t size = 0; size < g_argument; size += 16) vexo_string_cat_str(text, "0123456789abcdef");
                vexo_string_free(text);
            }
            stop_clock();
        },
        kRounds * double(state.range(0)) / 16);
}
BENCHMARK(BM_StringCatStr)->Arg(256)->Arg(65536)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Appending a formatted number: each call formats into a temporary string first.
void BM_StringCatPrintf(benchmark::State& state) {
    run_on_board(
        state,
        [] {
            start_clock();
            VexoString* text = vexo_string_alloc();
            for(int64_t i = 0; i < g_argument; ++i) vexo_string_cat_printf(text, "%ld,", long(i));
            vexo_string_free(text);
            stop_clock();
        },
        double(state.range(0)));
}
BENCHMARK(BM_StringCatPrintf)->Arg(20000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
