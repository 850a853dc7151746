// The front panel end to end on the simulated board: frames encoded, armed for the end
// of a scan cycle, moved by DMA through OCTOSPI1 into the LED driver chain's model and
// shown by the scan. Figures: the frames a second of device time the panel sustains
// when each is sent as soon as the last has left, the real time a frame costs through
// encoder, transfer and models, and the interrupts a frame takes (the scan channel's end
// of cycle, TIM5's frame start, the transfer channel's end: three).
//
// The measured section runs in the Init thread after bring-up and the panel's start.
// A second benchmark measures the real time one second of device time costs while the
// panel only scans (what every run of the whole image pays while the panel is on).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "applications/services/front_display/front_display_driver.h"
#include "applications/services/front_display/front_display_scan.h"
#include "bench/board_figures.h"
#include "core/vexo.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal.h"
#include "platform/sim/chip/sim_gpio.h"
#include "platform/sim/board/sim_led_panel.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_time.h"
#include "startup/kestrum_boot.h"

namespace {

using Clock = std::chrono::steady_clock;
using board_figures::report;

constexpr uint32_t kFrames = 200;

volatile uint32_t g_frames_done;
uint32_t g_interrupts;
SimIrqHandler g_handlers[3];

// Each of the panel's three lines counts its interrupts and calls its handler.
template <int N>
void counting() {
    ++g_interrupts;
    g_handlers[N]();
}

void count_lines(const int (&lines)[3]) {
    static constexpr SimIrqHandler kCounting[3] = {counting<0>, counting<1>, counting<2>};
    for(int i = 0; i < 3; ++i) {
        g_handlers[i] = sim_irq_get_handler(lines[i]);
        sim_irq_set_handler(lines[i], kCounting[i]);
    }
}

int channel_line(uint32_t channel) {
    return channel < 8 ? GPDMA1_Channel0_IRQn + static_cast<int>(channel)
                       : GPDMA1_Channel8_IRQn + static_cast<int>(channel - 8);
}

void frame_done(void*) { g_frames_done = g_frames_done + 1; }

void run_frames() {
    front_display_scan_init();
    front_display_driver_init(100);
    front_display_driver_set_update_callback(frame_done, nullptr);
    front_display_scan_start();
    front_display_driver_start();
    vexo_delay_ms(5);
    count_lines({TIM5_IRQn, channel_line(led_scan.dma_channel), channel_line(led_driver.dma_channel)});
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    const auto start = Clock::now();
    const uint64_t device_start = sim_time_now_ns();
    for(uint32_t n = 0; n < kFrames; ++n) {
        for(size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i + n);
        const uint32_t before = g_frames_done;
        front_display_driver_send_frame(frame.data());
        while(g_frames_done == before) vexo_delay_us(100);
    }
    const uint64_t device_ns = sim_time_now_ns() - device_start;
    const auto real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    report("frames_per_device_s", kFrames / (double(device_ns) * 1e-9));
    report("interrupts_per_frame", double(g_interrupts) / kFrames);
    report("real_us_per_frame", double(real_ns) / kFrames / 1000.0);
    report("elapsed", double(real_ns));
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void run_scan() {
    front_display_scan_init();
    front_display_driver_init(100);
    front_display_scan_start();
    front_display_driver_start();
    const auto start = Clock::now();
    vexo_delay_ms(1000);
    const auto real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    report("real_ms_per_device_s", double(real_ns) / 1e6);
    report("elapsed", double(real_ns));
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void (*g_measure)() = nullptr;

int32_t init_thread(void*) {
    vexo_hal_init();
    g_measure();
    vexo_background();
    return 0;
}

void run_board(benchmark::State& state, void (*measure)()) {
    g_measure = measure;
    for(auto _ : state) {
        const SimResult r = sim_harness_isolate([] {
            sim_led_panel_attach();
            sim_gpio_drive(1, 12, SimGpioDrive::High);
            sim_harness_boot([] { kestrum_boot(init_thread); });
            sim_harness_run_until_idle(60 * kSimSecond);
        });
        if(!board_figures::take(state, r)) return;
    }
}

void BM_FrontPanelFrames(benchmark::State& state) {
    run_board(state, run_frames);
    state.counters["frames"] = kFrames;
}
BENCHMARK(BM_FrontPanelFrames)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FrontPanelScanOneDeviceSecond(benchmark::State& state) { run_board(state, run_scan); }
BENCHMARK(BM_FrontPanelScanOneDeviceSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
