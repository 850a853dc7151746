/*
 * Holds each object's scroll offsets, which the layout pass subtracts from its children's
 * positions, and works out vertical scroll limits from the laid-out children. Scrolling changes
 * the offset at once, sends the begin, scroll and end events back to back, and marks the layout
 * dirty so the children move at the next pass. The animation arguments are ignored. A vertical
 * scrollbar is drawn whose length and position follow the ratio of view height to content height.
 */
#include "lv_obj_scroll.h"

#include <algorithm>

#include "lv_area.h"
#include "lv_draw.h"
#include "lv_obj_draw.h"
#include "lv_obj_pos.h"
#include "lv_obj_style.h"

namespace {

// Height of everything in the content area, with the paddings, as if not scrolled.
int32_t content_height(lv_obj_t* obj) {
    // Lays out first so the children's coordinates are current. Those coordinates already include
    // -scroll_y, so adding scroll_y back gives the unscrolled height. With y1 0, the lowest child
    // ending at 370 and scroll_y 100, the height is 470 plus bottom padding and border. Starting
    // at y1 means no children yields just those insets.
    lv_obj_update_layout(obj);
    int32_t bottom = obj->coords.y1;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* child = obj->children[i];
        if (lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        bottom = std::max(bottom, child->coords.y2 + 1 + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN));
    }
    return bottom + obj->scroll_y - obj->coords.y1 + lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) +
           lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}

// An unchanged offset sends no events. The layout is marked dirty because the children's
// coordinates depend on the offsets.
void set_scroll(lv_obj_t* obj, int32_t x, int32_t y) {
    if (x == obj->scroll_x && y == obj->scroll_y) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr);
    obj->scroll_x = x;
    obj->scroll_y = y;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

}  // namespace

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    obj->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
}

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_x = align; }

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_y = align; }

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_x);
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_y);
}

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->scroll_x; }

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->scroll_y; }

int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    return std::max<int32_t>(0, content_height(obj) - lv_obj_get_height(obj) - obj->scroll_y);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t) { set_scroll(obj, x, obj->scroll_y); }

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t) { set_scroll(obj, obj->scroll_x, y); }

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t) {
    // Like the library: scrolling by a positive amount moves the content right and down.
    set_scroll(obj, obj->scroll_x - dx, obj->scroll_y - dy);
}

// Scrolls the parent vertically only. With center snapping, the object's middle is moved to the
// view's middle. Otherwise the parent scrolls the least amount that brings the top edge, or else
// the bottom edge, into view: with the view at 10..209 and the object at 250..289, the target
// grows by 80. The result is clamped to 0..content height minus parent height.
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_t* parent = obj->parent;
    if (parent == nullptr || !lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_obj_update_layout(obj);
    lv_area_t view;
    lv_obj_get_content_coords(parent, &view);
    int32_t target = parent->scroll_y;
    if (parent->scroll_snap_y == LV_SCROLL_SNAP_CENTER) {
        target += (obj->coords.y1 + obj->coords.y2) / 2 - (view.y1 + view.y2) / 2;
    } else if (obj->coords.y1 < view.y1) {
        target -= view.y1 - obj->coords.y1;
    } else if (obj->coords.y2 > view.y2) {
        target += obj->coords.y2 - view.y2;
    }
    const int32_t max_scroll = std::max<int32_t>(0, content_height(parent) - lv_obj_get_height(parent));
    lv_obj_scroll_to_y(parent, std::max<int32_t>(0, std::min(target, max_scroll)), anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    // Each step scrolls one ancestor so that the object below it is in view, starting from the
    // innermost. The walk stops at the object with no parent.
    for (lv_obj_t* o = obj; o->parent != nullptr; o = o->parent) lv_obj_scroll_to_view(o, anim_en);
}

// AUTO draws exactly as ON does, whenever the content is taller than the view. The length is
// proportional, but never shorter than the bar's width: a view of 200 over content of 400 gives
// 100. The offset maps the clamped scroll_y onto the free track, so scroll_y 100 gives (200 - 100)
// * 100 / 200 = 50. The bar sits at the right edge, inset by the scrollbar part's right padding,
// and special width values draw nothing.
void _lv_obj_draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    const lv_scrollbar_mode_t mode = lv_obj_get_scrollbar_mode(obj);
    if (mode != LV_SCROLLBAR_MODE_ON && mode != LV_SCROLLBAR_MODE_AUTO) return;
    const int32_t view_h = lv_obj_get_height(obj);
    const int32_t total_h = content_height(obj);
    if (total_h <= view_h || view_h <= 0) return;
    const int32_t width = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if (width <= 0 || LV_COORD_IS_SPEC(width)) return;
    const int32_t length = std::max<int32_t>(width, view_h * view_h / total_h);
    const int32_t offset = (view_h - length) * std::min(obj->scroll_y, total_h - view_h) / (total_h - view_h);
    const int32_t right = obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    const lv_area_t bar = {right - width + 1, obj->coords.y1 + offset, right, obj->coords.y1 + offset + length - 1};
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    lv_draw_rect(layer, &dsc, &bar);
}
