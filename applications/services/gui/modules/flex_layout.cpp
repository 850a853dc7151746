/*
 * Implements the flex layout widget. A FlexLayout is a plain Widget, and its class adds only an
 * event handler. The flow lives in the library's style: alloc casts the type straight to a library
 * flow, where row 0 and column 1 match the library's plain row and column. Spacing, wrap and
 * reverse read that flow back. The align values are cast the same way, in the library's own start,
 * end, center, space-evenly, space-around, space-between order.
 */
#include "applications/services/gui/modules/flex_layout.h"

#include "applications/services/gui/modules/widget_i.h"
#include "core/check.h"

namespace {

lv_obj_t* obj_of(FlexLayout* layout) {
    vexo_check(layout);
    return &layout->base;
}

// Read, change, write: column (1) with the wrap bit set becomes the library's column-wrap flow,
// and clearing the bit gives plain column back.
void set_flow_bit(FlexLayout* layout, uint32_t bit, bool set) {
    lv_obj_t* obj = obj_of(layout);
    uint32_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    flow = set ? (flow | bit) : (flow & ~bit);
    lv_obj_set_flex_flow(obj, static_cast<lv_flex_flow_t>(flow));
}

}  // namespace

extern "C" {

// Declared here because the class below points to it before its definition.
void flex_event_callback(const lv_obj_class_t* class_p, lv_event_t* e);

// The instance size is just Widget, since there is no extra state. The layout defaults to 100% of
// its parent in both directions.
const lv_obj_class_t flex_layout_lvgl_class = {
    &widget_lvgl_class, nullptr, nullptr, flex_event_callback, nullptr, "widget-flex-layout", LV_PCT(100),
    LV_PCT(100), LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(Widget), 0,
};

/* A new child spans the cross axis of a plain row or column. */
void flex_event_callback(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* layout = lv_event_get_target_obj(e);
    // Exact-class check: only flex layouts themselves act on child creation.
    if(!lv_obj_check_type(layout, &flex_layout_lvgl_class)) return;
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(layout, LV_PART_MAIN);
    // Compared for equality, so wrapped or reversed flows leave a new child's size alone. It also
    // acts only when a child is created, so changing the flow later does not resize existing
    // children.
    if(flow == LV_FLEX_FLOW_COLUMN) {
        lv_obj_set_width(child, LV_PCT(100));
    } else if(flow == LV_FLEX_FLOW_ROW) {
        lv_obj_set_height(child, LV_PCT(100));
    }
}

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    vexo_check(parent);
    // Rejects FlexLayoutTypeMax and anything outside the enum.
    vexo_check(type == FlexLayoutTypeRow || type == FlexLayoutTypeColumn);
    lv_obj_t* obj = widget_create_object(&flex_layout_lvgl_class, parent);
    lv_obj_set_flex_flow(obj, static_cast<lv_flex_flow_t>(type));
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) {
    lv_obj_delete(obj_of(layout));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    // Checks only for null; FlexLayout is a Widget already.
    obj_of(layout);
    return layout;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    lv_obj_t* obj = obj_of(layout);
    // Any column flow, wrapped or reversed included, sets the gap between rows; row flows set the
    // gap between columns. Set the flow before calling this.
    if(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & _LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross) {
    lv_obj_t* obj = obj_of(layout);
    vexo_check(main < FlexLayoutAlignMax && cross < FlexLayoutAlignMax && track_cross < FlexLayoutAlignMax);
    lv_obj_set_flex_align(obj, static_cast<lv_flex_align_t>(main), static_cast<lv_flex_align_t>(cross),
                          static_cast<lv_flex_align_t>(track_cross));
}

void flex_layout_set_wrap(FlexLayout* layout, bool wrap) {
    set_flow_bit(layout, _LV_FLEX_WRAP, wrap);
}

void flex_layout_set_reverse(FlexLayout* layout, bool reverse) {
    set_flow_bit(layout, _LV_FLEX_REVERSE, reverse);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    lv_obj_t* obj = obj_of(layout);
    vexo_check(child);
    // The child must be a direct child; a deeper descendant is fatal.
    vexo_check(lv_obj_get_parent(&child->base) == obj);
    // A grow of 0 leaves the child at its own size; larger values share the free space in
    // proportion.
    lv_obj_set_flex_grow(&child->base, grow);
}

}  // extern "C"
