/*
 * Matches objects to rule tables by exact class name and adds each matching style, found at its
 * byte offset in the caller's style set.
 */
#include "lib/lvgl_addons/themes/lv_theme_rules.h"

#include <string.h>

#include "lib/lvgl_lite/lv_obj_style.h"

bool lv_theme_class_is(const lv_obj_t* obj, const char* name) {
    const char* class_name = lv_obj_get_class(obj)->name;
    return class_name != nullptr && strcmp(class_name, name) == 0;
}

void lv_theme_apply_rules(const LvThemeRule* rules, size_t count, void* styles, lv_obj_t* obj) {
    const bool screen = lv_obj_get_parent(obj) == nullptr;
    for (size_t i = 0; i < count; i++) {
        const LvThemeRule& rule = rules[i];
        const bool for_screens = rule.class_name[0] == '\0';
        // Parentless objects take only empty-name rules, whatever their class. Others take only
        // rules naming their class.
        if (screen != for_screens || (!screen && !lv_theme_class_is(obj, rule.class_name))) continue;
        lv_style_t* style = reinterpret_cast<lv_style_t*>(static_cast<char*>(styles) + rule.style_offset);
        lv_obj_add_style(obj, style, rule.selector);
    }
}
