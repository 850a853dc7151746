/*
 * Each widget is a graphics-library object of widget_lvgl_class, whose instance size is that of
 * Widget, so every object carries an input feed callback after its library part, and a Widget* and
 * its lv_obj_t* are the same address. Widget modules create their objects through
 * widget_create_object. widget_alloc also sets scrollbar mode Off, which clears the feed callback.
 * widget_input walks from a widget down through its widget children, and widget_set_scrollbar_mode
 * installs widget_scroll_input as the feed callback for scrolling by keys. The remaining setters
 * forward to the library after obj_of's null check.
 */
#include "applications/services/gui/modules/widget_i.h"

#include <array>

#include "core/check.h"

namespace {

// Checks the widget and returns its library object; base is the first member, so this is the
// widget's own address.
lv_obj_t* obj_of(Widget* widget) {
    vexo_check(widget);
    return &widget->base;
}

const lv_obj_t* obj_of(const Widget* widget) {
    vexo_check(widget);
    return &widget->base;
}

// Only short presses and repeats are acted on, so presses, releases and any other type fall
// through unconsumed.
bool consumes(const InputEvent* event) {
    return event->type == InputTypeShort || event->type == InputTypeRepeat;
}

/* Up and Down move the content by one line of the widget's font, within the content. */
bool widget_scroll_input(Widget* widget, const InputEvent* event) {
    // Other keys are left for the widget's children.
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    if(!consumes(event)) return false;
    lv_obj_t* obj = &widget->base;
    // The step is one line of the widget's own main-part font, and bottom is the largest offset:
    // the current one plus what is left below it. With a 13-pixel line, offset 20 and 10 left,
    // bottom is 30, so Down asks for 33 and gets 30, while Up from 5 asks for -8 and gets 0. The
    // key is consumed even when the content is already at an end.
    const int32_t line = lv_font_get_line_height(lv_obj_get_style_text_font(obj, LV_PART_MAIN));
    const int32_t top = lv_obj_get_scroll_y(obj);
    const int32_t bottom = top + lv_obj_get_scroll_bottom(obj);
    int32_t y = event->key == InputKeyUp ? top - line : top + line;
    if(y > bottom) y = bottom;
    if(y < 0) y = 0;
    lv_obj_scroll_to_y(obj, y, LV_ANIM_OFF);
    return true;
}

/* Left, right, top and bottom values of one kind of spacing. */
void set_sides(lv_obj_t* obj, std::array<lv_style_prop_t, 4> props, std::array<int32_t, 4> values) {
    // props[i] pairs with values[i]; each is set as a local style of the main part, so it
    // overrides the theme for this object only.
    for(size_t i = 0; i < props.size(); i++) {
        lv_style_value_t value;
        value.num = values[i];
        lv_obj_set_local_style_prop(obj, props[i], value, LV_PART_MAIN);
    }
}

}  // namespace

extern "C" {

// Derived from the library's base object class with no callbacks of its own. Objects default to
// the full width and height of their parent, and the library allocates sizeof(Widget) for each,
// which leaves room for input_feed_callback after base.
const lv_obj_class_t widget_lvgl_class = {
    &lv_obj_class, nullptr, nullptr, nullptr, nullptr, "widget", LV_PCT(100), LV_PCT(100),
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(Widget), 0,
};

lv_obj_t* widget_create_object(const lv_obj_class_t* cls, Widget* parent) {
    vexo_check(parent);
    // Creation and initialisation are separate library steps, and initialisation runs the
    // constructors of the class chain.
    lv_obj_t* obj = lv_obj_class_create_obj(cls, &parent->base);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_color_t widget_lv_color(Color color) {
    // lv_color_t's fields are in blue, green, red order, so each channel is placed by position.
    return lv_color_t{color.b, color.g, color.r};
}

Widget* widget_alloc(Widget* parent) {
    // Mode Off clears input_feed_callback, so a new plain widget only passes input on to its
    // children.
    Widget* widget = reinterpret_cast<Widget*>(widget_create_object(&widget_lvgl_class, parent));
    widget_set_scrollbar_mode(widget, WidgetScrollBarModeOff);
    return widget;
}

void widget_free(Widget* widget) {
    // The library deletes the children too, so every widget under this one becomes invalid with
    // it.
    lv_obj_delete(obj_of(widget));
}

bool widget_input(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = obj_of(widget);
    vexo_check(event);
    // A hidden widget returns before its callback and its children run, so nothing under it sees
    // the event.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    if(widget->input_feed_callback != nullptr && widget->input_feed_callback(widget, event)) return true;
    bool consumed = false;
    /* Every child sees the event, even after one consumed it. */
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        // Plain library objects that are not of the widget class are skipped, together with
        // everything under them.
        if(lv_obj_has_class(child, &widget_lvgl_class)) {
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    return consumed;
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    // Called only for its null check.
    obj_of(widget);
    widget->input_feed_callback = callback;
}

void widget_set_visible(Widget* widget, bool visible) {
    lv_obj_set_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(const Widget* widget) {
    return !lv_obj_has_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    lv_obj_set_flag(obj_of(widget), LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

bool widget_does_ignore_layout(const Widget* widget) {
    return lv_obj_has_flag(obj_of(widget), LV_OBJ_FLAG_IGNORE_LAYOUT);
}

void widget_set_width(Widget* widget, int32_t width) {
    lv_obj_set_width(obj_of(widget), width);
}

int32_t widget_get_width(const Widget* widget) {
    return lv_obj_get_width(obj_of(widget));
}

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(obj_of(widget), height);
}

int32_t widget_get_height(const Widget* widget) {
    return lv_obj_get_height(obj_of(widget));
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lv_obj_set_size(obj_of(widget), width, height);
}

void widget_set_pos_x(Widget* widget, int32_t x) {
    lv_obj_set_x(obj_of(widget), x);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lv_obj_set_y(obj_of(widget), y);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lv_obj_set_pos(obj_of(widget), x, y);
}

void widget_set_align(Widget* widget, Align align) {
    vexo_check(align < AlignMax);
    lv_obj_set_align(obj_of(widget), static_cast<lv_align_t>(align));
}

void widget_move_to_foreground(Widget* widget) {
    lv_obj_move_foreground(obj_of(widget));
}

void widget_move_to_background(Widget* widget) {
    lv_obj_move_background(obj_of(widget));
}

void widget_set_background_color(Widget* widget, Color color, float opacity) {
    lv_obj_t* obj = obj_of(widget);
    // Clamped to 0..1, then rounded to 0..255: 0.5 gives 128 and 1 gives 255.
    if(opacity < 0.0f) opacity = 0.0f;
    if(opacity > 1.0f) opacity = 1.0f;
    lv_obj_set_style_bg_color(obj, widget_lv_color(color), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, static_cast<lv_opa_t>(opacity * 255.0f + 0.5f), LV_PART_MAIN);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    set_sides(obj_of(widget), {LV_STYLE_PAD_LEFT, LV_STYLE_PAD_RIGHT, LV_STYLE_PAD_TOP, LV_STYLE_PAD_BOTTOM},
              {left, right, top, bottom});
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    set_sides(obj_of(widget),
              {LV_STYLE_MARGIN_LEFT, LV_STYLE_MARGIN_RIGHT, LV_STYLE_MARGIN_TOP, LV_STYLE_MARGIN_BOTTOM},
              {left, right, top, bottom});
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    vexo_check(mode < WidgetScrollBarModeCount);
    // The cast relies on the enumeration's order matching the library's scrollbar modes. Setting a
    // mode replaces any feed callback set earlier, and a later widget_set_input_feed_callback
    // replaces the scroll handler in turn.
    lv_obj_set_scrollbar_mode(obj_of(widget), static_cast<lv_scrollbar_mode_t>(mode));
    widget_set_input_feed_callback(widget, mode == WidgetScrollBarModeOff ? nullptr : widget_scroll_input);
}

}  // extern "C"
