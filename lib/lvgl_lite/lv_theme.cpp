/*
 * Applies the theme of an object's display and reads its fonts and colours. Application walks two
 * chains. The first is the object's class chain, where each theme-inheritable class gets its base
 * class's rules first. The second, run for each class in turn, is the theme's parent chain, root
 * parent first. The getters fall back to the default font or black when there is no theme.
 */
#include "lv_theme.h"

#include "lv_color.h"
#include "lv_display.h"
#include "lv_font.h"
#include "lv_obj.h"

namespace {

// Recursing before the call makes the outermost parent run first, so the nearer theme's styles are
// set last.
void apply_recursive(lv_theme_t* th, lv_obj_t* obj) {
    if (th->parent != nullptr) apply_recursive(th->parent, obj);
    if (th->apply_cb != nullptr) th->apply_cb(th, obj);
}

// A class that inherits its base class's theme gets the base's rules first (as if the
// object were of the base class for that moment), then its own.
void apply_with_base_classes(lv_theme_t* th, lv_obj_t* obj) {
    // Recursion climbs the base chain until it reaches a class with no base or one not marked
    // inheritable, so rules go from the oldest inheritable ancestor down; class_p is put back
    // after each step.
    const lv_obj_class_t* own_class = obj->class_p;
    if (own_class->base_class != nullptr && own_class->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        obj->class_p = own_class->base_class;
        apply_with_base_classes(th, obj);
        obj->class_p = own_class;
    }
    apply_recursive(th, obj);
}

}  // namespace

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj != nullptr ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp != nullptr ? lv_display_get_theme(disp) : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if (th != nullptr) apply_with_base_classes(th, obj);
}

void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) { new_theme->parent = parent; }

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_small : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_normal : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_large : LV_FONT_DEFAULT;
}

lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->color_primary : lv_color_black();
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->color_secondary : lv_color_black();
}
