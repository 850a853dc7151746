// The back panel end to end on the simulated board: frames from a thread drawing like
// the GUI (priority 16) packed by BackDisplaySrv, sent on the panel's FR edge by the
// SSD1320 driver over SPI1 into the SSD1320 model. Figures over a number of FR edges:
// the frames a second of device time the panel takes, frames sent per FR edge, the FR
// edges after which a waiting frame was not sent (`missed`) or more than one frame went
// out (`extra`), a send without a new frame (`resent`), the device time from the edge to
// the end of the transfer, and the real time a sent frame costs through packing,
// transfer and model.
//
// Drawn every 3 ms the frames come faster than the panel's refresh: each edge must send
// exactly one, the newest. Drawn every 16 ms (the GUI's pace) every frame must go out
// once, at the first edge after it was drawn.
//
// A third benchmark times the packing alone on the host.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "applications/services/back_display/back_display.h"
#include "bench/board_figures.h"
#include "core/vexo.h"
#include "core/vexo_kernel.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "platform/sim/chip/sim_gpio.h"
#include "platform/sim/board/sim_ssd1320.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/sim_time.h"
#include "startup/kestrum_boot.h"
#include "startup/kestrum_services.h"

namespace {

using Clock = std::chrono::steady_clock;
using board_figures::report;

constexpr uint32_t kEdges = 500;  // five seconds of device time at 100 Hz
constexpr size_t kPixels = 160 * 80;
constexpr SimGpioPin kFrameSignal = {2, 5};  // PC5
constexpr SimGpioPin kChipSelect = {0, 6};   // PA6

uint32_t g_draw_interval_ms;

// What the board's pins show, kept by watchers outside the image: the frames drawn (by
// the drawing thread), sent (bursts of data the model took), and per FR interval
// whether a frame was waiting at its edge and how many went out after it. Counting
// starts at an edge and stops at the kEdges-th edge after it.
struct Tally {
    bool armed = false;
    bool done = false;
    uint64_t drawn = 0;
    uint64_t drawn_at_last_send = 0;
    uint64_t written_seen = 0;  // the model's data bursts so far
    uint64_t sent = 0;
    uint64_t edges = 0;
    uint64_t first_edge_ns = 0;
    uint64_t edge_ns = 0;
    uint64_t sent_at_edge = 0;
    bool waiting_at_edge = false;
    uint64_t latency_ns = 0;
    uint64_t missed = 0;
    uint64_t extra = 0;
    uint64_t resent = 0;
};
Tally g_tally;
bool g_reported = false;

bool counting() { return g_tally.armed && g_tally.edges != 0 && !g_tally.done; }

// Closes the interval the last edge opened.
void close_interval() {
    const uint64_t sends = g_tally.sent - g_tally.sent_at_edge;
    if(g_tally.waiting_at_edge && sends == 0) ++g_tally.missed;
    if(sends > 1) ++g_tally.extra;
    if(!g_tally.waiting_at_edge && sends != 0) ++g_tally.resent;
}

void on_frame_signal(bool level) {
    if(!level || !g_tally.armed || g_tally.done) return;
    if(g_tally.edges == 0) g_tally.first_edge_ns = sim_time_now_ns();
    if(g_tally.edges != 0) close_interval();
    if(g_tally.edges == kEdges) {
        g_tally.done = true;
        g_tally.edge_ns = sim_time_now_ns();
        return;
    }
    ++g_tally.edges;
    g_tally.sent_at_edge = g_tally.sent;
    g_tally.waiting_at_edge = g_tally.drawn > g_tally.drawn_at_last_send;
    g_tally.edge_ns = sim_time_now_ns();
}

// The end of a data burst (chip select high after data) is a frame sent; it carries the
// newest frame drawn before it, as the service swaps the buffers just before sending
// and, at priority 17, is not interrupted by the drawing thread.
void on_chip_select(bool level) {
    if(!level || !g_tally.armed) return;
    const uint64_t written = sim_ssd1320_state().frames_written;
    if(written == g_tally.written_seen) return;
    g_tally.written_seen = written;
    if(!counting()) return;
    ++g_tally.sent;
    g_tally.drawn_at_last_send = g_tally.drawn;
    g_tally.latency_ns += sim_time_now_ns() - g_tally.edge_ns;
}

void fill(std::vector<uint8_t>& frame, uint32_t n) {
    for(size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i + n);
}

int32_t draw_thread(void*) {
    auto* display = static_cast<BackDisplaySrv*>(vexo_record_open(RECORD_BACK_DISPLAY));
    std::vector<uint8_t> frame(kPixels);
    vexo_delay_ms(50);
    g_tally.written_seen = sim_ssd1320_state().frames_written;
    g_tally.armed = true;
    const auto start = Clock::now();
    for(uint32_t n = 0; !g_tally.done; ++n) {
        fill(frame, n);
        back_display_draw(display, frame.data());
        ++g_tally.drawn;
        vexo_delay_ms(g_draw_interval_ms);
    }
    const auto real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    const uint64_t device_ns = g_tally.edge_ns - g_tally.first_edge_ns;
    const double sent = double(g_tally.sent);
    report("fr_edges", double(g_tally.edges));
    report("frames_drawn", double(g_tally.drawn));
    report("frames_sent", sent);
    report("frames_per_device_s", sent / (double(device_ns) * 1e-9));
    report("frames_per_edge", sent / double(g_tally.edges));
    report("missed", double(g_tally.missed));
    report("extra", double(g_tally.extra));
    report("resent", double(g_tally.resent));
    report("edge_to_sent_us", double(g_tally.latency_ns) / sent / 1000.0);
    report("real_us_per_frame", double(real_ns) / sent / 1000.0);
    report("elapsed", double(real_ns));
    g_reported = true;
    return 0;
}

int32_t init_thread(void*) {
    vexo_hal_init();
    // The settings file is read through the storage service (no card: automatic contrast).
    kestrum_start_service(&KESTRUM_SERVICE_STORAGE);
    kestrum_start_service(&KESTRUM_SERVICE_BACK_DISPLAY);
    VexoThread* drawer = vexo_thread_alloc_ex("Gui", 8192, draw_thread, nullptr);
    vexo_thread_set_priority(drawer, VexoThreadPriorityNormal);
    vexo_thread_start(drawer);
    vexo_background();
    return 0;
}

void BM_BackPanelFrames(benchmark::State& state) {
    g_draw_interval_ms = static_cast<uint32_t>(state.range(0));
    for(auto _ : state) {
        const SimResult r = sim_harness_isolate([] {
            sim_ssd1320_attach();
            sim_gpio_watch(kFrameSignal.port, kFrameSignal.pin, on_frame_signal);
            sim_gpio_watch(kChipSelect.port, kChipSelect.pin, on_chip_select);
            sim_harness_boot([] { kestrum_boot(init_thread); });
            // A service that sent on every edge would never let the board go idle.
            sim_harness_run_until([] { return g_reported; }, 60 * kSimSecond);
        });
        if(!board_figures::take(state, r, SimOutcome::Running)) return;
    }
}
BENCHMARK(BM_BackPanelFrames)
    ->ArgName("draw_ms")
    ->Arg(3)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BackPanelPack(benchmark::State& state) {
    std::vector<uint8_t> frame(kPixels);
    fill(frame, 1);
    uint8_t packed[kPixels / 2];
    for(auto _ : state) {
        buffer_l8_to_l4(packed, frame.data());
        benchmark::DoNotOptimize(packed);
    }
}
BENCHMARK(BM_BackPanelPack)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
