// Programming a whole 2 MiB firmware image into internal flash, page by page, as the
// updater does: the real time the simulated board needs for it, and the device time
// the board reports, with the flash model's erase and program times beside it.
//
// Each run powers on a fresh board in a child process and brings it up as the image
// does; the measured section runs in the Init thread and reports on the console, so
// boot and process start are not counted. A run polls the modelled controller for
// several seconds of device time: the runs are few.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "bench/board_figures.h"
#include "core/vexo.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_flash.h"
#include "platform/sim/chip/sim_flash.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/sim_time.h"
#include "startup/kestrum_boot.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kSizeWord = 2048;  // KiB: a 2 MiB part, every page of it written
constexpr uint32_t kImageSize = 2 * 1024 * 1024;
constexpr uint32_t kPages = kImageSize / kSimFlashPageSize;

uint8_t g_image[kImageSize];

using board_figures::report;

void program_image() {
    const auto start = Clock::now();
    const uint64_t device_start = sim_time_now_ns();
    for(uint32_t page = 0; page < kPages; ++page) {
        vexo_hal_flash_program_page(
            static_cast<uint8_t>(page), g_image + page * kSimFlashPageSize, kSimFlashPageSize);
    }
    const uint64_t device_ns = sim_time_now_ns() - device_start;
    const auto real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    const SimFlashTiming& timing = sim_flash_timing();
    report("verified", std::equal(g_image, g_image + kImageSize, sim_flash_data()) ? 1 : 0);
    report("device_s", double(device_ns) * 1e-9);
    report("model_page_erase_us", double(timing.page_erase_ns) / kSimMicrosecond);
    report("model_burst_128B_us", double(timing.burst_ns) / kSimMicrosecond);
    report("model_quad_word_us", double(timing.quad_word_ns) / kSimMicrosecond);
    report("elapsed", double(real_ns));
}

int32_t init_thread(void*) {
    vexo_hal_init();
    program_image();
    vexo_background();
    return 0;
}

void BM_FlashProgram2MiBImage(benchmark::State& state) {
    for(uint32_t i = 0; i < kImageSize; ++i) g_image[i] = static_cast<uint8_t>(i * 31 + (i >> 13));
    for(auto _ : state) {
        const SimResult r = sim_harness_isolate([] {
            sim_flash_set_size_word(kSizeWord);
            sim_harness_boot([] { kestrum_boot(init_thread); });
            sim_harness_run_until_idle(60 * kSimSecond);
        });
        if(!board_figures::take(state, r)) return;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
    state.counters["pages"] = kPages;
}
BENCHMARK(BM_FlashProgram2MiBImage)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
