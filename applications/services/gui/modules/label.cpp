/*
 * Implements the label widget. A Label wraps an inner library label and a VexoString that holds
 * its text. The inner label shows that string without copying it, so every text change writes the
 * string first and then points the label at it again. The event handler keeps the inner label's
 * size following the widget's size. The destructor frees the string.
 */
#include "applications/services/gui/modules/label.h"

#include <stdarg.h>

#include "applications/services/gui/modules/widget_i.h"
#include "core/check.h"
#include "core/vexo_string.h"

// base must come first, because the library object pointer is cast straight to Label.
struct Label {
    Widget base;
    lv_obj_t* label;
    VexoString* text;
};

namespace {

// The static setter keeps only the pointer. It is called after every change so the label takes the
// current buffer and refreshes.
void show_text(Label* label) {
    lv_label_set_text_static(label->label, vexo_string_get_cstr(label->text));
}

void label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = reinterpret_cast<Label*>(obj);
    label->label = lv_label_create(obj);
    // A new label shows the empty string.
    label->text = vexo_string_alloc();
    show_text(label);
}

void label_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = reinterpret_cast<Label*>(obj);
    vexo_string_free(label->text);
    label->text = nullptr;
}

// A content-sized widget gets a content-sized inner label; a widget with any other width or
// height, fixed or percent, gets an inner label at 100% of it.
int32_t inner_size(int32_t own_size) {
    return own_size == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100);
}

Label* checked(Label* label) {
    vexo_check(label);
    return label;
}

}  // namespace

extern "C" {

void label_event_callback(const lv_obj_class_t* class_p, lv_event_t* e);

// Unlike the canvas and flex classes, this class is marked theme-inheritable.
const lv_obj_class_t label_lvgl_class = {
    &widget_lvgl_class, label_lvgl_constructor, label_lvgl_destructor, label_event_callback, nullptr,
    "widget-label", LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(Label), LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

/* The inner label follows the widget: content-sized where the widget is, filling it
 * where the widget was given a size. */
void label_event_callback(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    // Only the widget's own size changes count, not events that bubble up from children.
    if(lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED || lv_event_get_target_obj(e) != obj) return;
    Label* label = reinterpret_cast<Label*>(obj);
    // Skips any size change that comes while there is no inner label.
    if(label->label == nullptr) return;
    lv_obj_set_width(label->label, inner_size(lv_obj_get_style_width(obj, LV_PART_MAIN)));
    lv_obj_set_height(label->label, inner_size(lv_obj_get_style_height(obj, LV_PART_MAIN)));
}

Label* label_alloc(Widget* parent) {
    return reinterpret_cast<Label*>(widget_create_object(&label_lvgl_class, parent));
}

void label_free(Label* label) {
    lv_obj_delete(&checked(label)->base.base);
}

Widget* label_get_base(Label* label) {
    return &checked(label)->base;
}

void label_set_text(Label* label, const char* text) {
    checked(label);
    vexo_check(text);
    vexo_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* fmt, ...) {
    checked(label);
    vexo_check(fmt);
    va_list args;
    va_start(args, fmt);
    // Replaces the whole text with the formatted result.
    vexo_string_vprintf(label->text, fmt, args);
    va_end(args);
    show_text(label);
}

void label_set_text_align(Label* label, TextAlign align) {
    checked(label);
    vexo_check(align < TextAlignMax);
    // Set on the inner label, because that is the object that draws the text.
    lv_obj_set_style_text_align(label->label, static_cast<lv_text_align_t>(align), LV_PART_MAIN);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    checked(label);
    lv_obj_set_style_text_line_space(label->label, spacing, LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration) {
    checked(label);
    vexo_check(mode < LabelLongContentModeCount);
    lv_label_set_long_mode(label->label, static_cast<lv_label_long_mode_t>(mode));
    // The duration sets the timing of the animated long modes.
    lv_obj_set_style_anim_duration(label->label, duration, LV_PART_MAIN);
}

}  // extern "C"
