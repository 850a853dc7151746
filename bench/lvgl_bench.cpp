// The graphics library: real time for a full-frame render of the back display (160 x 80,
// L8) and of the front display (72 x 16, RGB888) with the progress display's objects (a
// column of two labels on the back; a canvas with a bar and a percentage on the front,
// and a bar), and the kernel heap the library holds after lv_init and with both displays,
// their frame buffers, themes and those objects (target: 64 KiB).
//
// Each run boots a fresh board in a child process; the frames are rendered by the
// library's "swdraw" thread as on the device, timed inside the board.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "bench/board_figures.h"
#include "core/memmgr.h"
#include "core/vexo.h"
#include "core/vexo_kernel.h"
#include "lib/lvgl_addons/themes/lv_theme_back.h"
#include "lib/lvgl_addons/themes/lv_theme_front.h"
#include "lib/lvgl_lite/lvgl.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/tests/sim_test_board.h"

LV_FONT_DECLARE(lv_font_tiny5_8)

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 200;

lv_display_t* make_display(int32_t w, int32_t h, lv_color_format_t cf, lv_theme_t* (*theme)(lv_display_t*)) {
    lv_display_t* disp = lv_display_create(w, h);
    const uint32_t size = w * h * lv_color_format_get_size(cf);
    lv_display_set_color_format(disp, cf);
    // The frame buffers come from the kernel heap, as the GUI allocates them.
    lv_display_set_buffers(disp, pvPortMalloc(size), nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_theme(disp, theme(disp));
    return disp;
}

void progress_scene(lv_display_t* back, lv_display_t* front) {
    lv_obj_t* column = lv_obj_create(lv_display_get_screen_active(back));
    lv_obj_set_size(column, 148, 80);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* stage = lv_label_create(column);
    lv_obj_set_width(stage, LV_PCT(100));
    lv_label_set_text(stage, "Error: Installing the radio image\nfailed");
    lv_obj_t* percent = lv_label_create(column);
    lv_label_set_text(percent, "Update progress: 37%");
    lv_obj_t* bar = lv_bar_create(column);
    lv_obj_set_size(bar, LV_PCT(100), 6);
    lv_bar_set_value(bar, 37, LV_ANIM_OFF);

    lv_obj_t* canvas = lv_canvas_create(lv_display_get_screen_active(front));
    lv_canvas_set_draw_buf(canvas, lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0));
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t rect;
    lv_draw_rect_dsc_init(&rect);
    rect.bg_color = lv_color_hex(0x008C14);
    const lv_area_t bar_area = {1, 7, 25, 14};
    lv_draw_rect(&layer, &rect, &bar_area);
    lv_draw_label_dsc_t text;
    lv_draw_label_dsc_init(&text);
    text.text = "37%";
    text.font = &lv_font_tiny5_8;
    text.color = lv_color_white();
    text.ofs_x = 16;
    const lv_area_t text_area = {16, 0, 71, 15};
    lv_draw_label(&layer, &text, &text_area);
    lv_canvas_finish_layer(canvas, &layer);
}

void render_frames(benchmark::State& state, bool back_display) {
    static bool g_back;
    g_back = back_display;
    double total_ns = 0;
    for (auto _ : state) {
        SimResult r = sim_harness_isolate([] {
            sim_harness_boot([] {
                vexo_init();
                spawn("bench", VexoThreadPriorityNormal, [](void*) {
                    const size_t free_at_start = xPortGetFreeHeapSize();
                    lv_init();
                    lv_tick_set_cb(vexo_get_tick);
                    lv_delay_set_cb(vexo_delay_ms);
                    board_figures::report("heap_after_init", double(free_at_start - xPortGetFreeHeapSize()));
                    lv_display_t* back = make_display(160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
                    lv_display_t* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
                    progress_scene(back, front);
                    lv_refr_now(nullptr);
                    board_figures::report("heap_with_progress", double(free_at_start - xPortGetFreeHeapSize()));
                    lv_display_t* disp = g_back ? back : front;
                    const auto start = Clock::now();
                    for (int i = 0; i < kFrames; i++) {
                        lv_obj_invalidate(lv_display_get_screen_active(disp));
                        lv_refr_now(disp);
                    }
                    board_figures::report(
                        "elapsed",
                        double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
                    vTaskSuspend(nullptr);
                });
                vexo_run();
            });
            sim_harness_run_until_idle();
        });
        const std::optional<double> elapsed_ns = board_figures::take(state, r);
        if (!elapsed_ns) return;
        total_ns += *elapsed_ns;
    }
    state.counters["ns_per_frame"] = benchmark::Counter(total_ns / kFrames, benchmark::Counter::kAvgIterations);
}

void BM_BackFrameL8(benchmark::State& state) { render_frames(state, true); }
void BM_FrontFrameRgb888(benchmark::State& state) { render_frames(state, false); }

BENCHMARK(BM_BackFrameL8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontFrameRgb888)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
