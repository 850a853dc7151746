// A display of the graphics library on the simulated board, for scenarios that render
// and look at the pixels: the library started as the GUI starts it, one display in
// direct mode over a frame buffer, a black screen, and the flushes counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/tests/sync_scenario.h"
#include "core/vexo_kernel.h"
#include "lib/lvgl_lite/lvgl.h"

namespace lvgl_scene {

inline uint8_t g_frame[160 * 80 * 4];
inline int g_flushes = 0;
inline lv_area_t g_flushed_area;
inline uint32_t g_flush_tick = 0;

inline void count_flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    EXPECT_EQ(px_map, g_frame);
    g_flushes++;
    g_flushed_area = *area;
    g_flush_tick = vexo_get_tick();
    lv_display_flush_ready(disp);
}

// Runs the scenario on a fresh board, which must end idle with the body run to its end
// (the harness fails a body that never ended, e.g. a renderer hand-off that deadlocked).
inline void run(void (*body)()) {
    const SimResult result = sync_scenario::run(body);
    EXPECT_EQ(result.outcome, SimOutcome::Idle) << result.message << result.console;
    EXPECT_TRUE(result.body_ended) << result.console;
}

// An object of a custom class, made as the GUI's widgets are.
inline lv_obj_t* create(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

inline void start_library() {
    lv_init();
    lv_tick_set_cb(vexo_get_tick);
    lv_delay_set_cb(vexo_delay_ms);
}

inline lv_display_t* make_display(int32_t w, int32_t h, lv_color_format_t cf) {
    lv_display_t* disp = lv_display_create(w, h);
    lv_display_set_color_format(disp, cf);
    lv_display_set_buffers(disp, g_frame, nullptr, w * h * lv_color_format_get_size(cf), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, count_flush);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(screen, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, LV_PART_MAIN);
    return disp;
}

// A plain object with no styles of its own at (x, y), w x h.
inline lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(rgb), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    return obj;
}

inline uint8_t l8(lv_display_t* disp, int32_t x, int32_t y) {
    return g_frame[y * lv_display_get_horizontal_resolution(disp) + x];
}

inline uint32_t rgb(lv_display_t* disp, int32_t x, int32_t y) {
    const uint8_t* p = &g_frame[(y * lv_display_get_horizontal_resolution(disp) + x) * 3];
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// The frame as rows of '#' (not black) and '.' (black), for pictures in failure messages.
inline std::string picture(lv_display_t* disp, const lv_area_t& area) {
    std::string out;
    for (int32_t y = area.y1; y <= area.y2; y++) {
        for (int32_t x = area.x1; x <= area.x2; x++) {
            const bool lit = lv_display_get_color_format(disp) == LV_COLOR_FORMAT_L8 ? l8(disp, x, y) != 0
                                                                                     : rgb(disp, x, y) != 0;
            out += lit ? '#' : '.';
        }
        out += '\n';
    }
    return out;
}

}  // namespace lvgl_scene
