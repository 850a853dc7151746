/* Styles on objects: shared styles added with a selector, local values, and the lookup
 * of a property for a part in the object's current state. */
#ifndef LV_OBJ_STYLE_H
#define LV_OBJ_STYLE_H

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The style is referenced, not copied: it must outlive the object. */
void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
/* A null style removes every style of the selector; LV_PART_ANY | LV_STATE_ANY all. */
void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
/* The value for `part` in the object's state: its styles, then (for inherited
 * properties) its ancestors', then the default. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/* Re-reads styles after a change: redraws, and re-lays out when the change can move
 * or resize. */
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/* Off while an object is built: its styles are refreshed once when it is complete. */
void lv_obj_enable_style_refresh(bool en);
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector);
lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector);

#define LV_OBJ_STYLE_ACCESS_DECLARE(name, id, kind, type, inherit, layout)               \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector); \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part);
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_ACCESS_DECLARE)
#undef LV_OBJ_STYLE_ACCESS_DECLARE

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector);
/* Opacity of the object and its children together. */
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

#ifdef __cplusplus
}
#endif

#endif
