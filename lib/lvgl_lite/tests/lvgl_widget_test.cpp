// What the GUI's widgets build on, on the simulated board: a custom class that reacts
// to a new child and to its own size change (the label widget in a column layout), focus
// groups with scrolling to the centre and the scrollbar, and images with the image styles.
#include <gtest/gtest.h>

#include "core/tests/sync_scenario.h"
#include "lib/lvgl_lite/tests/lvgl_scene.h"

LV_FONT_DECLARE(lv_font_tiny5_8)

namespace {

using lvgl_scene::box;
using lvgl_scene::create;
using lvgl_scene::l8;
using lvgl_scene::make_display;
using lvgl_scene::run;
using lvgl_scene::start_library;

// A column whose new children span its width, and a text holder whose inner label fills
// it once it is given a width: the shapes of the GUI's flex layout and label widgets.
void column_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    lv_obj_event_base(class_p, e);
    if (lv_event_get_code(e) == LV_EVENT_CHILD_CREATED) {
        lv_obj_set_width(static_cast<lv_obj_t*>(lv_event_get_param(e)), LV_PCT(100));
    }
}

void holder_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_t* label = lv_label_create(obj);
    lv_obj_set_style_text_font(label, &lv_font_tiny5_8, LV_PART_MAIN);
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
}

void holder_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    lv_obj_event_base(class_p, e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED || lv_obj_get_child_count(obj) == 0) return;
    const bool content = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    lv_obj_set_width(lv_obj_get_child(obj, 0), content ? LV_SIZE_CONTENT : LV_PCT(100));
}

const lv_obj_class_t column_class = {&lv_obj_class, nullptr, nullptr, column_event, nullptr, "column",
                                     LV_PCT(100), LV_PCT(100), 0, 0, sizeof(lv_obj_t), 0};
const lv_obj_class_t holder_class = {&lv_obj_class, holder_constructor, nullptr, holder_event, nullptr, "holder",
                                     LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, sizeof(lv_obj_t), 0};

TEST(LvglWidgets, ALabelInAColumnSpansItsWidthAndWrapsThere) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(60, 40, LV_COLOR_FORMAT_L8);
        lv_obj_t* root = lv_obj_create(lv_display_get_screen_active(disp));
        lv_obj_set_size(root, 48, 40);
        lv_obj_t* column = create(&column_class, root);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        lv_obj_t* first = create(&holder_class, column);
        lv_label_set_text(lv_obj_get_child(first, 0), "ii ii ii ii");  // 55 pixels on one line
        lv_obj_t* second = create(&holder_class, column);
        lv_label_set_text(lv_obj_get_child(second, 0), "x");
        lv_refr_now(disp);
        EXPECT_EQ(lv_obj_get_width(first), 48);
        EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(first, 0)), 48);
        EXPECT_EQ(lv_obj_get_height(first), 14);  // "ii ii ii" and "ii"
        EXPECT_EQ(second->coords.y1, 14);
        // Nothing is drawn right of the root: the text wrapped inside it.
        for (int32_t y = 0; y < 40; y++) {
            for (int32_t x = 48; x < 60; x++) EXPECT_EQ(l8(disp, x, y), 0) << x << "," << y;
        }
    });
}

TEST(LvglWidgets, FocusMovesThroughAGroupAndScrollsTheEntryToTheCentre) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(40, 40, LV_COLOR_FORMAT_L8);
        lv_obj_t* list = lv_obj_create(lv_display_get_screen_active(disp));
        lv_obj_set_size(list, 40, 40);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
        lv_obj_set_style_width(list, 3, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_opa(list, LV_OPA_COVER, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_color(list, lv_color_white(), LV_PART_SCROLLBAR);
        lv_group_t* group = lv_group_create();
        lv_group_set_wrap(group, false);
        lv_obj_t* items[6];
        for (lv_obj_t*& item : items) {
            item = box(list, 0, 0, 20, 10, 0x000000);
            lv_obj_set_style_bg_color(item, lv_color_white(), LV_STATE_FOCUSED);
            lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
            lv_group_add_obj(group, item);
        }
        EXPECT_EQ(lv_group_get_focused(group), items[0]);
        EXPECT_TRUE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
        lv_group_focus_prev(group);  // no wrap: stays on the first
        EXPECT_EQ(lv_group_get_focused(group), items[0]);
        for (int i = 0; i < 3; i++) lv_group_focus_next(group);
        EXPECT_FALSE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
        // The fourth entry (rows 30..39 of the content) is centred: scrolled by 15.
        EXPECT_EQ(lv_obj_get_scroll_y(list), 15);
        lv_refr_now(disp);
        EXPECT_EQ(items[3]->coords.y1, 15);
        EXPECT_EQ(l8(disp, 10, 19), 255);
        EXPECT_EQ(l8(disp, 10, 25), 0);
        // The scrollbar: 3 pixels at the right edge, 40 * 40 / 60 = 26 long, moved by
        // (40 - 26) * 15 / 20 = 10 of the 14 rows it can move.
        EXPECT_EQ(l8(disp, 37, 10), 255);
        EXPECT_EQ(l8(disp, 36, 10), 0);
        EXPECT_EQ(l8(disp, 38, 9), 0);
        EXPECT_EQ(l8(disp, 39, 35), 255);
        EXPECT_EQ(l8(disp, 38, 36), 0);
        // The last entry cannot be centred: the content's end stays at the bottom.
        lv_group_focus_obj(items[5]);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 20);
        // Deleting the focused entry moves the focus on.
        lv_obj_delete(items[5]);
        EXPECT_EQ(lv_group_get_focused(group), items[0]);
        lv_group_delete(group);
        EXPECT_FALSE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
    });
}

TEST(LvglWidgets, ImagesTakeTheirOpacityAndRecolour) {
    run([] {
        start_library();
        lv_display_t* disp = make_display(20, 4, LV_COLOR_FORMAT_RGB888);
        static const uint8_t pixels[] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};  // red, green (B, G, R bytes)
        static lv_image_dsc_t picture;
        picture.header.magic = LV_IMAGE_HEADER_MAGIC;
        picture.header.cf = LV_COLOR_FORMAT_RGB888;
        picture.header.w = 2;
        picture.header.h = 1;
        picture.header.stride = 6;
        picture.data_size = sizeof pixels;
        picture.data = pixels;
        lv_obj_t* plain = lv_image_create(lv_display_get_screen_active(disp));
        lv_image_set_src(plain, &picture);
        lv_obj_t* recoloured = lv_image_create(lv_display_get_screen_active(disp));
        lv_image_set_src(recoloured, &picture);
        lv_obj_set_pos(recoloured, 4, 0);
        lv_obj_set_style_image_recolor(recoloured, lv_color_hex(0x0000FF), LV_PART_MAIN);
        lv_obj_set_style_image_recolor_opa(recoloured, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_t* hidden = lv_image_create(lv_display_get_screen_active(disp));
        lv_image_set_src(hidden, &picture);
        lv_obj_set_pos(hidden, 8, 0);
        lv_obj_set_style_image_opa(hidden, LV_OPA_TRANSP, LV_PART_MAIN);
        lv_refr_now(disp);
        EXPECT_EQ(lv_obj_get_width(plain), 2);
        EXPECT_EQ(lvgl_scene::rgb(disp, 0, 0), 0xFF0000u);
        EXPECT_EQ(lvgl_scene::rgb(disp, 1, 0), 0x00FF00u);
        EXPECT_EQ(lvgl_scene::rgb(disp, 4, 0), 0x0000FFu);
        EXPECT_EQ(lvgl_scene::rgb(disp, 5, 0), 0x0000FFu);
        EXPECT_EQ(lvgl_scene::rgb(disp, 8, 0), 0u);
        EXPECT_EQ(lvgl_scene::rgb(disp, 2, 0), 0u);
    });
}

}  // namespace
