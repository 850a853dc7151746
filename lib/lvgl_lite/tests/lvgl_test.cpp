// The graphics library on the simulated board: what it renders into the frame buffer
// of a display (rectangles, corners, glyphs, wrapped labels, flex layout, hidden
// objects, canvases), what a refresh redraws, deletion with the heap figures, and the
// timer handler's refresh with its flush. Each scenario boots a fresh board.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/memmgr.h"
#include "core/tests/sync_scenario.h"
#include "lib/lvgl_lite/tests/lvgl_scene.h"

LV_FONT_DECLARE(lv_font_tiny5_8)

namespace {

using lvgl_scene::box;
using lvgl_scene::g_flushes;
using lvgl_scene::l8;
using lvgl_scene::make_display;
using lvgl_scene::picture;
using lvgl_scene::rgb;
using lvgl_scene::run;
using lvgl_scene::start_library;

// The smallest area holding every pixel that is not black.
lv_area_t lit_area(lv_display_t* disp) {
    lv_area_t lit = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < lv_display_get_vertical_resolution(disp); y++) {
        for (int32_t x = 0; x < lv_display_get_horizontal_resolution(disp); x++) {
            const bool on = lv_display_get_color_format(disp) == LV_COLOR_FORMAT_L8 ? l8(disp, x, y) != 0
                                                                                    : rgb(disp, x, y) != 0;
            if (!on) continue;
            lit = {std::min(lit.x1, x), std::min(lit.y1, y), std::max(lit.x2, x), std::max(lit.y2, y)};
        }
    }
    return lit;
}

#define EXPECT_AREA(area, ex1, ey1, ex2, ey2)                               \
    EXPECT_TRUE((area).x1 == (ex1) && (area).y1 == (ey1) && (area).x2 == (ex2) && (area).y2 == (ey2)) \
        << (area).x1 << "," << (area).y1 << " .. " << (area).x2 << "," << (area).y2

TEST(LvglRender, FilledRectangleCoversExactlyItsAreaInBothFormats) {
    run([] {
        start_library();
        // RGB888: the colour's bytes in blue, green, red order.
        lv_display_t* front = make_display(12, 8, LV_COLOR_FORMAT_RGB888);
        box(lv_display_get_screen_active(front), 3, 2, 5, 4, 0x102030);
        lv_refr_now(front);
        EXPECT_EQ(lvgl_scene::g_frame[(2 * 12 + 3) * 3], 0x30);
        EXPECT_EQ(lvgl_scene::g_frame[(2 * 12 + 3) * 3 + 2], 0x10);
        for (int32_t y = 0; y < 8; y++) {
            for (int32_t x = 0; x < 12; x++) {
                const bool inside = x >= 3 && x <= 7 && y >= 2 && y <= 5;
                EXPECT_EQ(rgb(front, x, y), inside ? 0x102030u : 0u) << x << "," << y;
            }
        }
        // L8: the colour's luminance (red 77, green 151, blue 28 of 256).
        lv_display_t* back = make_display(12, 8, LV_COLOR_FORMAT_L8);
        lv_display_set_default(back);
        box(lv_display_get_screen_active(back), 0, 0, 2, 2, 0xFF0000);
        box(lv_display_get_screen_active(back), 10, 6, 2, 2, 0xFFFFFF);
        lv_refr_now(back);
        EXPECT_EQ(l8(back, 0, 0), 76);
        EXPECT_EQ(l8(back, 1, 1), 76);
        EXPECT_EQ(l8(back, 2, 2), 0);
        EXPECT_EQ(l8(back, 11, 7), 255);
        EXPECT_EQ(l8(back, 9, 7), 0);
    });
}

TEST(LvglRender, RoundedCornersAndBordersFollowTheRadius) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(24, 12, LV_COLOR_FORMAT_L8);
        lv_obj_t* filled = box(lv_display_get_screen_active(disp), 0, 0, 10, 10, 0xFFFFFF);
        lv_obj_set_style_radius(filled, 4, LV_PART_MAIN);
        lv_obj_t* ring = box(lv_display_get_screen_active(disp), 12, 0, 10, 10, 0xFFFFFF);
        lv_obj_set_style_bg_opa(ring, LV_OPA_TRANSP, LV_PART_MAIN);
        lv_obj_set_style_border_width(ring, 1, LV_PART_MAIN);
        lv_obj_set_style_border_color(ring, lv_color_white(), LV_PART_MAIN);
        lv_refr_now(disp);
        const std::string expected =
            "..######....##########..\n"
            ".########...#........#..\n"
            "##########..#........#..\n"
            "##########..#........#..\n";
        EXPECT_EQ(picture(disp, {0, 0, 23, 3}), expected);
        // The bottom-right corner is cut the same way.
        EXPECT_EQ(l8(disp, 9, 9), 0);
        EXPECT_EQ(l8(disp, 8, 9), 0);
        EXPECT_EQ(l8(disp, 7, 9), 255);
        EXPECT_EQ(l8(disp, 8, 8), 255);
    });
}

TEST(LvglRender, GlyphsSitOnTheBaseLineOfTheLine) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = lv_label_create(lv_display_get_screen_active(disp));
        lv_obj_set_style_text_font(label, &lv_font_tiny5_8, LV_PART_MAIN);
        lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_pos(label, 10, 5);
        lv_label_set_text(label, "g");
        lv_refr_now(disp);
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_tiny5_8, &g, 'g', 0));
        // The glyph's box: from the pen position by its x offset; its bottom ofs_y above
        // the base line, which is base_line rows above the bottom of the 7-row line.
        const int32_t x1 = 10 + g.ofs_x;
        const int32_t y1 = 5 + (7 - 1) - g.box_h - g.ofs_y;
        EXPECT_EQ(g.ofs_y, -1);  // 'g' descends below the base line
        const lv_area_t lit = lit_area(disp);
        EXPECT_AREA(lit, x1, y1, x1 + g.box_w - 1, y1 + g.box_h - 1);
        EXPECT_EQ(lit.y2, 5 + 7 - 1);  // the descender reaches the line's last row
        EXPECT_EQ(lv_obj_get_height(label), 7);
        EXPECT_EQ(lv_obj_get_width(label), 5);
    });
}

TEST(LvglRender, LabelWrapsAtItsWidth) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(60, 30, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = lv_label_create(lv_display_get_screen_active(disp));
        lv_obj_set_style_text_font(label, &lv_font_tiny5_8, LV_PART_MAIN);
        lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_text_line_space(label, 2, LV_PART_MAIN);
        lv_label_set_text(label, "ii ii ii");  // 5 pixels a glyph: "ii ii" is 25, all is 40
        lv_obj_set_width(label, 30);
        lv_refr_now(disp);
        EXPECT_EQ(lv_obj_get_height(label), 7 + 2 + 7);
        // First line "ii ii", second "ii" at the left edge, 9 rows lower.
        const lv_area_t lit = lit_area(disp);
        EXPECT_LE(lit.x2, 24);
        bool second_line = false;
        for (int32_t x = 0; x < 10; x++) second_line |= l8(disp, x, 9 + 3) != 0;
        EXPECT_TRUE(second_line) << picture(disp, {0, 0, 29, 15});
        bool nothing_right = true;
        for (int32_t y = 9; y < 16; y++) {
            for (int32_t x = 12; x < 30; x++) nothing_right &= l8(disp, x, y) == 0;
        }
        EXPECT_TRUE(nothing_right) << picture(disp, {0, 0, 29, 15});
        // In the dots mode a label one line high ends its line in "..." where the dots fit:
        // "ii ..." (the last dot's ink ends at column 27).
        lv_label_set_long_mode(label, LV_LABEL_LONG_DOT);
        lv_obj_set_height(label, 7);
        memset(lvgl_scene::g_frame, 0, 60 * 30);
        lv_obj_invalidate(lv_display_get_screen_active(disp));
        lv_refr_now(disp);
        const lv_area_t dotted = lit_area(disp);
        EXPECT_AREA(dotted, lit.x1, lit.y1, 27, 5) << picture(disp, {0, 0, 29, 8});
        lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
        lv_obj_set_height(label, LV_SIZE_CONTENT);
        // Content-sized, it keeps one line.
        lv_obj_set_width(label, LV_SIZE_CONTENT);
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_width(label), 40);
        EXPECT_EQ(lv_obj_get_height(label), 7);
    });
}

TEST(LvglLayout, FlexColumnStacksChildrenAndSizesAFullWidthChild) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(100, 60, LV_COLOR_FORMAT_L8);
        lv_obj_t* column = lv_obj_create(lv_display_get_screen_active(disp));
        lv_obj_set_size(column, 80, 50);
        lv_obj_set_pos(column, 4, 2);
        lv_obj_set_style_pad_all(column, 1, LV_PART_MAIN);
        lv_obj_set_style_pad_row(column, 3, LV_PART_MAIN);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        lv_obj_t* first = box(column, 0, 0, LV_PCT(100), 10, 0xFFFFFF);
        lv_obj_t* second = box(column, 0, 0, 20, 5, 0xFFFFFF);
        lv_obj_set_style_margin_top(second, 2, LV_PART_MAIN);
        lv_obj_update_layout(column);
        EXPECT_AREA(first->coords, 5, 3, 82, 12);
        EXPECT_AREA(second->coords, 5, 3 + 10 + 3 + 2, 24, 3 + 10 + 3 + 2 + 4);
        // Centred on the cross axis, at the end on the main axis.
        lv_obj_set_flex_align(column, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_update_layout(column);
        EXPECT_EQ(second->coords.y2, 2 + 50 - 1 - 1);
        EXPECT_EQ(second->coords.x1, 5 + (78 - 20) / 2);
        // A row: side by side with the gap, a growing child takes what is left.
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_column(column, 4, LV_PART_MAIN);
        lv_obj_set_style_margin_top(second, 0, LV_PART_MAIN);
        lv_obj_set_flex_grow(first, 1);
        lv_obj_update_layout(column);
        EXPECT_AREA(first->coords, 5, 3, 5 + 78 - 4 - 20 - 1, 12);
        EXPECT_EQ(second->coords.x1, 5 + 78 - 20);
    });
}

TEST(LvglRender, HiddenObjectsAndWhatIsUnderThemAreNotDrawn) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(20, 10, LV_COLOR_FORMAT_L8);
        lv_obj_t* parent = box(lv_display_get_screen_active(disp), 0, 0, 10, 10, 0x000000);
        box(parent, 2, 2, 3, 3, 0xFFFFFF);
        lv_obj_t* sibling = box(lv_display_get_screen_active(disp), 12, 0, 3, 3, 0xFFFFFF);
        lv_obj_add_flag(parent, LV_OBJ_FLAG_HIDDEN);
        lv_obj_add_flag(sibling, LV_OBJ_FLAG_HIDDEN);
        lv_refr_now(disp);
        EXPECT_EQ(lit_area(disp).x1, INT32_MAX) << picture(disp, {0, 0, 19, 9});
        lv_obj_remove_flag(parent, LV_OBJ_FLAG_HIDDEN);
        lv_refr_now(disp);
        const lv_area_t lit = lit_area(disp);
        EXPECT_AREA(lit, 2, 2, 4, 4);
    });
}

// A class with a destructor that counts, as the GUI's widgets have.
int g_destructed = 0;
void counting_destructor(const lv_obj_class_t*, lv_obj_t*) { g_destructed++; }
const lv_obj_class_t counting_class = {
    &lv_obj_class, nullptr, counting_destructor, nullptr, nullptr, "counting", 0, 0, 0, 0, sizeof(lv_obj_t), 0,
};

lv_obj_t* counted(lv_obj_t* parent) { return lvgl_scene::create(&counting_class, parent); }

TEST(LvglObjects, DeletingAParentDeletesItsChildrenAndLeavesNoHeapBehind) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* screen = lv_display_get_screen_active(disp);
        lv_refr_now(disp);
        // A first tree settles what the library keeps (the screen's child list grows once).
        lv_obj_delete(counted(screen));
        lv_refr_now(disp);
        g_destructed = 0;
        const size_t free_before = xPortGetFreeHeapSize();
        lv_obj_t* parent = counted(screen);
        lv_obj_t* child = counted(parent);
        counted(child);
        lv_obj_t* label = lv_label_create(child);
        lv_label_set_text_fmt(label, "%d%%", 42);
        lv_obj_set_style_bg_opa(parent, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_flex_flow(parent, LV_FLEX_FLOW_COLUMN);
        lv_refr_now(disp);
        EXPECT_STREQ(lv_label_get_text(label), "42%");
        lv_obj_delete(parent);
        EXPECT_EQ(g_destructed, 3);
        EXPECT_EQ(lv_obj_get_child_count(screen), 0u);
        EXPECT_FALSE(lv_obj_is_valid(label));
        lv_refr_now(disp);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
    });
}

TEST(LvglRefresh, OnlyTheInvalidatedAreaIsRedrawnAndFlushedOnce) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(30, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* a = box(lv_display_get_screen_active(disp), 2, 2, 4, 4, 0xFFFFFF);
        box(lv_display_get_screen_active(disp), 20, 10, 4, 4, 0xFFFFFF);
        lv_refr_now(disp);
        EXPECT_EQ(g_flushes, 1);
        // A marker everywhere shows what the next refresh writes.
        memset(lvgl_scene::g_frame, 0x55, 30 * 20);
        lv_obj_set_style_bg_color(a, lv_color_hex(0x808080), LV_PART_MAIN);
        lv_refr_now(disp);
        EXPECT_EQ(g_flushes, 2);
        for (int32_t y = 0; y < 20; y++) {
            for (int32_t x = 0; x < 30; x++) {
                const bool dirty = x >= 2 && x <= 5 && y >= 2 && y <= 5;
                EXPECT_EQ(l8(disp, x, y), dirty ? lv_color_luminance(lv_color_hex(0x808080)) : 0x55) << x << "," << y;
            }
        }
        EXPECT_AREA(lvgl_scene::g_flushed_area, 2, 2, 5, 5);
        // Moving an object redraws where it was and where it is.
        memset(lvgl_scene::g_frame, 0x55, 30 * 20);
        lv_obj_set_x(a, 10);
        lv_refr_now(disp);
        EXPECT_EQ(l8(disp, 2, 2), 0);
        EXPECT_EQ(l8(disp, 10, 2), lv_color_luminance(lv_color_hex(0x808080)));
        EXPECT_EQ(l8(disp, 20, 10), 0x55);
        // Nothing changed: nothing is drawn or flushed.
        lv_refr_now(disp);
        EXPECT_EQ(g_flushes, 3);
    });
}

TEST(LvglRefresh, TimerHandlerRefreshesEverySixteenMillisecondsWhileSomethingChanged) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(20, 10, LV_COLOR_FORMAT_L8);
        lv_obj_t* a = box(lv_display_get_screen_active(disp), 0, 0, 4, 4, 0xFFFFFF);
        const uint32_t start = vexo_get_tick();
        // The GUI calls the periodic handler every 8 ms.
        while (g_flushes == 0) {
            lv_timer_periodic_handler();
            vexo_delay_ms(8);
        }
        // Due 16 ms after the display was made, seen at the next 8 ms call.
        EXPECT_GE(lvgl_scene::g_flush_tick - start, 16u);
        EXPECT_LE(lvgl_scene::g_flush_tick - start, 16u + 9u);
        EXPECT_EQ(l8(disp, 3, 3), 255);
        for (int i = 0; i < 10; i++) {
            lv_timer_periodic_handler();
            vexo_delay_ms(8);
        }
        EXPECT_EQ(g_flushes, 1);
        lv_lock();
        lv_obj_add_flag(a, LV_OBJ_FLAG_HIDDEN);
        lv_unlock();
        for (int i = 0; i < 4; i++) {
            lv_timer_periodic_handler();
            vexo_delay_ms(8);
        }
        EXPECT_EQ(g_flushes, 2);
        EXPECT_EQ(l8(disp, 3, 3), 0);
    });
}

// A thread that waits for the lock while the handler runs gets it the moment the handler
// releases it, before the handler has returned. The scenario places that switch: in the
// run where the display's refresh timer finds nothing to draw and pauses, a timer of its
// own wakes a more urgent thread, which queues on the lock. What that thread changes must
// still be drawn, although the handler's own answer was "nothing to do until something
// changes".
lv_obj_t* g_changed_box = nullptr;
TaskHandle_t g_changer = nullptr;

TEST(LvglRefresh, AChangeMadeTheMomentTheHandlerReleasesTheLockIsStillDrawn) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(20, 10, LV_COLOR_FORMAT_L8);
        g_changed_box = box(lv_display_get_screen_active(disp), 0, 0, 4, 4, 0xFFFFFF);
        lv_refr_now(disp);
        ASSERT_EQ(g_flushes, 1);
        g_changer = spawn("Changer", VexoThreadPriorityHigh, [](void*) {
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            lv_lock();
            lv_obj_add_flag(g_changed_box, LV_OBJ_FLAG_HIDDEN);
            lv_unlock();
            vTaskSuspend(nullptr);
        });
        // Both due at the next call, this one first (the newest timer runs first).
        lv_timer_ready(lv_display_get_refr_timer(disp));
        lv_timer_t* waker = lv_timer_create([](lv_timer_t*) { xTaskNotifyGive(g_changer); }, 0, nullptr);
        lv_timer_set_repeat_count(waker, 1);
        for (int i = 0; i < 8; i++) {
            lv_timer_periodic_handler();
            vexo_delay_ms(8);
        }
        EXPECT_EQ(g_flushes, 2);
        EXPECT_EQ(l8(disp, 3, 3), 0) << picture(disp, {0, 0, 19, 9});
    });
}

TEST(LvglCanvas, LayerRectanglesAndTextLandWhereTheLibraryPutsThem) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* canvas = lv_canvas_create(lv_display_get_screen_active(disp));
        lv_draw_buf_t* buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
        lv_canvas_set_draw_buf(canvas, buf);
        lv_layer_t layer;
        lv_canvas_init_layer(canvas, &layer);
        lv_draw_rect_dsc_t rect;
        lv_draw_rect_dsc_init(&rect);
        rect.bg_opa = LV_OPA_TRANSP;
        rect.border_color = lv_color_hex(0x008C14);
        rect.border_width = 1;
        rect.border_opa = LV_OPA_COVER;
        rect.border_side = LV_BORDER_SIDE_FULL;
        const lv_area_t outline = {1, 8, 5, 13};
        lv_draw_rect(&layer, &rect, &outline);
        rect.bg_opa = LV_OPA_COVER;
        rect.bg_color = lv_color_hex(0x008C14);
        const lv_area_t filled = {8, 8, 12, 13};
        lv_draw_rect(&layer, &rect, &filled);
        lv_draw_label_dsc_t text;
        lv_draw_label_dsc_init(&text);
        text.text = "5%";
        text.text_length = 2;
        text.font = &lv_font_tiny5_8;
        text.color = lv_color_white();
        text.ofs_x = 16;
        const lv_area_t text_area = {16, 0, 71, 15};
        lv_draw_label(&layer, &text, &text_area);
        EXPECT_NE(layer.draw_task_head, nullptr);
        lv_canvas_finish_layer(canvas, &layer);
        EXPECT_EQ(layer.draw_task_head, nullptr);
        lv_refr_now(disp);
        for (int32_t y = 7; y <= 14; y++) {
            for (int32_t x = 0; x <= 13; x++) {
                const bool in_outline = x >= 1 && x <= 5 && y >= 8 && y <= 13;
                const bool on_border = in_outline && (x == 1 || x == 5 || y == 8 || y == 13);
                const bool in_fill = x >= 8 && x <= 12 && y >= 8 && y <= 13;
                EXPECT_EQ(rgb(disp, x, y), on_border || in_fill ? 0x008C14u : 0u) << x << "," << y;
            }
        }
        // The label descriptor's offset is added to its area: the text starts at 2 x 16.
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_tiny5_8, &g, '5', '%'));
        lv_area_t lit = {INT32_MAX, INT32_MAX, 0, 0};
        for (int32_t y = 0; y < 8; y++) {
            for (int32_t x = 14; x < 72; x++) {
                if (rgb(disp, x, y) == 0xFFFFFF) lit = {std::min(lit.x1, x), std::min(lit.y1, y), 0, 0};
            }
        }
        EXPECT_EQ(lit.x1, 32 + g.ofs_x);
        EXPECT_EQ(lit.y1, 7 - 1 - g.box_h - g.ofs_y);
        // Clearing the buffer shows black again at the next refresh.
        lv_draw_buf_clear(buf, nullptr);
        lv_obj_invalidate(canvas);
        lv_refr_now(disp);
        EXPECT_EQ(rgb(disp, 8, 8), 0u);
        lv_obj_delete(canvas);
        lv_draw_buf_destroy(buf);
    });
}

TEST(LvglBar, IndicatorFillsTheShareOfTheValue) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(40, 10, LV_COLOR_FORMAT_L8);
        lv_obj_t* bar = lv_bar_create(lv_display_get_screen_active(disp));
        lv_obj_set_size(bar, 20, 4);
        lv_obj_set_pos(bar, 1, 1);
        lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
        lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
        lv_bar_set_value(bar, 25, LV_ANIM_OFF);
        lv_refr_now(disp);
        const lv_area_t lit = lit_area(disp);
        EXPECT_AREA(lit, 1, 1, 5, 4);
        lv_bar_set_value(bar, 300, LV_ANIM_OFF);
        EXPECT_EQ(lv_bar_get_value(bar), 100);
    });
}

}  // namespace
