/*
 * Bar widget: it keeps a value clamped to a min/max range. On each main draw event, after the base
 * object has drawn, it adds a rectangle for the indicator part sized in proportion to the value.
 * Setting the value or the range invalidates the object so the next refresh redraws it.
 */
#include "lv_bar.h"

#include "lv_area.h"
#include "lv_draw.h"
#include "lv_obj_draw.h"
#include "lv_obj_pos.h"

namespace {

lv_bar_t* as_bar(lv_obj_t* obj) { return reinterpret_cast<lv_bar_t*>(obj); }

// The defaults are a range of 0..100 with value 0, and the bar is neither checkable nor
// scrollable.
void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* bar = as_bar(obj);
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

void draw_indicator(lv_obj_t* obj, lv_layer_t* layer) {
    const lv_bar_t* bar = as_bar(obj);
    // The range is computed in 64 bits so max - min cannot overflow. An empty or reversed range,
    // or a value at the minimum, draws no indicator.
    const int64_t range = static_cast<int64_t>(bar->max_value) - bar->min_value;
    if (range <= 0 || bar->cur_value <= bar->min_value) return;
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    const int32_t w = lv_area_get_width(&area);
    const int32_t h = lv_area_get_height(&area);
    // The bar fills from the left when it is at least as wide as tall, otherwise from the bottom;
    // e.g. width 200, range 0..100 and value 25 give x2 = x1 + 50 - 1, a 50-pixel indicator.
    if (w >= h) {
        area.x2 = area.x1 + static_cast<int32_t>(w * (static_cast<int64_t>(bar->cur_value) - bar->min_value) / range) - 1;
    } else {
        area.y1 = area.y2 - static_cast<int32_t>(h * (static_cast<int64_t>(bar->cur_value) - bar->min_value) / range) + 1;
    }
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    // Skipped when the indicator would be nearly transparent and has no border.
    if (dsc.bg_opa >= LV_OPA_MIN || dsc.border_width > 0) lv_draw_rect(layer, &dsc, &area);
}

void bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base handler runs first so the bar's own background lies under the indicator.
    lv_obj_event_base(class_p, e);
    if (lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) {
        draw_indicator(lv_event_get_current_target_obj(e), lv_event_get_layer(e));
    }
}

}  // namespace

const lv_obj_class_t lv_bar_class = {
    &lv_obj_class, bar_constructor, nullptr, bar_event, nullptr, "bar", LV_DPI_DEF * 2, LV_DPI_DEF / 10,
    LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_bar_t), 0,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t) {
    lv_bar_t* bar = as_bar(obj);
    if (value < bar->min_value) value = bar->min_value;
    if (value > bar->max_value) value = bar->max_value;
    // An unchanged value skips the invalidation.
    if (value == bar->cur_value) return;
    bar->cur_value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    bar->min_value = min;
    bar->max_value = max;
    // Re-clamps the current value into the new range. The explicit invalidate covers the case
    // where the value stays the same but its proportion of the range changes.
    lv_bar_set_value(obj, bar->cur_value, LV_ANIM_OFF);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) { return reinterpret_cast<const lv_bar_t*>(obj)->cur_value; }

int32_t lv_bar_get_min_value(const lv_obj_t* obj) { return reinterpret_cast<const lv_bar_t*>(obj)->min_value; }

int32_t lv_bar_get_max_value(const lv_obj_t* obj) { return reinterpret_cast<const lv_bar_t*>(obj)->max_value; }
