/* The themes' class rules as tables: which style of the theme's style set an object of
 * a class gets, for which selector. The library's classes and the GUI's widget classes
 * are told apart by their names ("obj", "bar", "menu-item", ...), exactly. */
#ifndef LV_THEME_RULES_H
#define LV_THEME_RULES_H

#include <stddef.h>

#include "lib/lvgl_lite/lv_obj.h"

/* The class name of the rules for objects without a parent (screens and layers); they
 * get these rules only. */
#define LV_THEME_SCREEN ""

typedef struct {
    const char* class_name;
    size_t style_offset; /* of the lv_style_t in the theme's style set */
    lv_style_selector_t selector;
} LvThemeRule;

#define LV_THEME_RULE(class_name, styles_type, member, selector) {class_name, offsetof(styles_type, member), selector}

/* The object's class is exactly the one named (not a class derived from it). */
bool lv_theme_class_is(const lv_obj_t* obj, const char* name);
/* Adds, in table order, the styles of every rule for the object's class. */
void lv_theme_apply_rules(const LvThemeRule* rules, size_t count, void* styles, lv_obj_t* obj);

#endif
