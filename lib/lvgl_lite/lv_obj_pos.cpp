/*
 * Turns size and position styles into coordinates. A pass starts at a screen in
 * lv_obj_update_layout and works down the tree: for each child, _lv_obj_measure resolves pixels,
 * percentages of the parent's content area and content-sized values into a size, and _lv_obj_place
 * sets the coordinates and then lays out that child's own children. Flex containers let the flex
 * layout place their children, and the rest are placed by alignment. The setters here only write
 * style values, while lv_obj_mark_layout_as_dirty flags the screen so the next update reruns the
 * pass. The getters read the coordinates left by the last pass.
 */
#include "lv_obj_pos.h"

#include <algorithm>

#include "lv_area.h"
#include "lv_display.h"
#include "lv_flex.h"
#include "lv_obj_style.h"

namespace {

// Caps how often lv_obj_update_layout repeats the pass when work done during a pass, such as a
// SIZE_CHANGED handler, marks the screen dirty again, so such a loop cannot go on forever.
constexpr int kMaxLayoutPasses = 8;

// Pixel values pass through unchanged, and a percentage becomes that share of `avail`, so 50% of
// 240 gives 120. A negative `avail` means the parent's size is unknown, and any percentage then
// resolves to 0.
int32_t resolve(int32_t value, int32_t avail) {
    if (!LV_COORD_IS_PCT(value)) return value;
    return avail < 0 ? 0 : avail * LV_COORD_GET_PCT(value) / 100;
}

struct Box {
    int32_t left, right, top, bottom;
};

// Padding plus border width of the main part on each side, which is the gap between the outer
// coordinates and the content area.
Box content_insets(const lv_obj_t* obj) {
    const int32_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    return {lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + border, lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + border,
            lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + border,
            lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + border};
}

// The size of what the object itself shows (a label's text), wrapped at `limit`.
lv_point_t self_size(lv_obj_t* obj, int32_t limit) {
    // `x` carries the wrap width in to the object's LV_EVENT_GET_SELF_SIZE handler, which writes
    // the size back. If `y` is still LV_COORD_MIN, no handler answered, and the object counts as
    // having no content of its own.
    lv_point_t p = {limit, LV_COORD_MIN};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &p);
    if (p.y == LV_COORD_MIN) return {0, 0};
    return p;
}

// Hidden and floating children add nothing to a parent's content size.
bool takes_part_in_content(const lv_obj_t* child) {
    return !lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
}

// For a flex container the flex layout computes the extent. Otherwise it is the farthest right and
// bottom edge over the taking-part children, each at its x/y style plus its measured size.
// Children are measured with an unknown height, and percentage y values resolve against -1 to 0,
// because the parent's height is the thing being worked out.
_lv_obj_size_t children_extent(lv_obj_t* obj, int32_t content_w) {
    if (_lv_flex_is_used(obj)) return _lv_flex_content_size(obj, content_w);
    _lv_obj_size_t extent = {0, 0};
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!takes_part_in_content(child)) continue;
        const _lv_obj_size_t size = _lv_obj_measure(child, content_w, -1);
        extent.w = std::max(extent.w, resolve(lv_obj_get_style_x(child, LV_PART_MAIN), content_w) + size.w);
        extent.h = std::max(extent.h, resolve(lv_obj_get_style_y(child, LV_PART_MAIN), -1) + size.h);
    }
    return extent;
}

// Applies the max first and then the min, so the min wins when the two conflict: min 100, max 80
// and size 90 give 100.
int32_t clamp_size(const lv_obj_t* obj, int32_t size, int32_t avail, bool horizontal) {
    const int32_t max = resolve(horizontal ? lv_obj_get_style_max_width(obj, LV_PART_MAIN)
                                           : lv_obj_get_style_max_height(obj, LV_PART_MAIN),
                                avail);
    const int32_t min = resolve(horizontal ? lv_obj_get_style_min_width(obj, LV_PART_MAIN)
                                           : lv_obj_get_style_min_height(obj, LV_PART_MAIN),
                                avail);
    return std::max(min, std::min(size, max));
}

void layout_children(lv_obj_t* obj);

// The x/y styles are offsets from the aligned spot in the content area. For LV_ALIGN_CENTER, a
// 50-wide child with x 10 in a 200-wide area gets x = 10 + 75 = 85. Alignments without a case keep
// the plain top-left offsets. The parent's scroll offset is subtracted, so a scroll_y of 30 moves
// every child up 30 pixels.
void place_aligned(lv_obj_t* child, const lv_area_t& content) {
    const int32_t cw = lv_area_get_width(&content);
    const int32_t ch = lv_area_get_height(&content);
    const _lv_obj_size_t size = _lv_obj_measure(child, cw, ch);
    int32_t x = resolve(lv_obj_get_style_x(child, LV_PART_MAIN), cw);
    int32_t y = resolve(lv_obj_get_style_y(child, LV_PART_MAIN), ch);
    switch (lv_obj_get_style_align(child, LV_PART_MAIN)) {
        case LV_ALIGN_TOP_MID:
            x += (cw - size.w) / 2;
            break;
        case LV_ALIGN_TOP_RIGHT:
            x += cw - size.w;
            break;
        case LV_ALIGN_BOTTOM_LEFT:
            y += ch - size.h;
            break;
        case LV_ALIGN_BOTTOM_MID:
            x += (cw - size.w) / 2;
            y += ch - size.h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x += cw - size.w;
            y += ch - size.h;
            break;
        case LV_ALIGN_LEFT_MID:
            y += (ch - size.h) / 2;
            break;
        case LV_ALIGN_RIGHT_MID:
            x += cw - size.w;
            y += (ch - size.h) / 2;
            break;
        case LV_ALIGN_CENTER:
            x += (cw - size.w) / 2;
            y += (ch - size.h) / 2;
            break;
        default:
            break;
    }
    const lv_obj_t* parent = child->parent;
    _lv_obj_place(child, content.x1 + x - parent->scroll_x, content.y1 + y - parent->scroll_y, size);
}

// Flex places its own children first. The loop then aligns the rest: every child when flex is not
// used, otherwise only those that ignore the layout, float or are hidden. Hidden children still
// get coordinates this way.
void layout_children(lv_obj_t* obj) {
    const bool flex = _lv_flex_is_used(obj);
    if (flex) _lv_flex_place_children(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (flex && !lv_obj_has_flag_any(child, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING | LV_OBJ_FLAG_HIDDEN)) {
            continue;
        }
        place_aligned(child, content);
    }
}

}  // namespace

// Width comes first because a content-sized height depends on the width the text wraps at. A
// content-sized width is the larger of the object's own content, wrapped at max width minus
// insets, and its children's extent, plus the insets. Either way the result is then clamped by the
// min and max width styles.
_lv_obj_size_t _lv_obj_measure(lv_obj_t* obj, int32_t avail_w, int32_t avail_h) {
    const Box insets = content_insets(obj);
    const int32_t width = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t w;
    if (width == LV_SIZE_CONTENT) {
        const int32_t max = resolve(lv_obj_get_style_max_width(obj, LV_PART_MAIN), avail_w);
        // A max width of LV_COORD_MAX or more means no wrap limit. Otherwise the limit is the max
        // minus the insets, and never below 0.
        const int32_t limit = max >= LV_COORD_MAX ? LV_COORD_MAX : std::max<int32_t>(0, max - insets.left - insets.right);
        const int32_t own = self_size(obj, limit).x;
        // The children are measured against an unknown width (-1) because this width is what is
        // being found, so their percentage widths and x values count as 0.
        w = std::max(own, children_extent(obj, -1).w) + insets.left + insets.right;
    } else {
        w = resolve(width, avail_w);
    }
    w = clamp_size(obj, w, avail_w, true);

    const int32_t height = lv_obj_get_style_height(obj, LV_PART_MAIN);
    int32_t h;
    if (height == LV_SIZE_CONTENT) {
        // With w 100, 10 pixels of padding on each side and no border, content_w is 80, so the
        // text is wrapped at 80 pixels and its height measured.
        const int32_t content_w = std::max<int32_t>(0, w - insets.left - insets.right);
        const int32_t own = self_size(obj, content_w).y;
        h = std::max(own, children_extent(obj, content_w).h) + insets.top + insets.bottom;
    } else {
        h = resolve(height, avail_h);
    }
    h = clamp_size(obj, h, avail_h, false);
    // Negative results, such as a min/max clamp producing less than 0, become 0.
    return {std::max<int32_t>(0, w), std::max<int32_t>(0, h)};
}

void _lv_obj_place(lv_obj_t* obj, int32_t x, int32_t y, _lv_obj_size_t size) {
    // Translation is added only here, so it moves the object without changing its parent's content
    // size. Its percentages refer to the object's own size.
    x += resolve(lv_obj_get_style_translate_x(obj, LV_PART_MAIN), size.w);
    y += resolve(lv_obj_get_style_translate_y(obj, LV_PART_MAIN), size.h);
    const lv_area_t placed = {x, y, x + size.w - 1, y + size.h - 1};
    const lv_area_t old = obj->coords;
    if (placed.x1 != old.x1 || placed.y1 != old.y1 || placed.x2 != old.x2 || placed.y2 != old.y2) {
        // Invalidating before and after the change redraws both the old and the new area.
        lv_obj_invalidate(obj);
        obj->coords = placed;
        lv_obj_invalidate(obj);
        // Moves without a size change send no event. The handler receives the old coordinates as
        // the event parameter.
        if (lv_area_get_width(&old) != size.w || lv_area_get_height(&old) != size.h) {
            lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, const_cast<lv_area_t*>(&old));
        }
    }
    // Children are laid out even when this object's coordinates did not change, because their own
    // styles may have.
    obj->layout_inv = 0;
    layout_children(obj);
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) { lv_obj_set_style_x(obj, x, LV_PART_MAIN); }

void lv_obj_set_y(lv_obj_t* obj, int32_t y) { lv_obj_set_style_y(obj, y, LV_PART_MAIN); }

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) { lv_obj_set_style_width(obj, w, LV_PART_MAIN); }

void lv_obj_set_height(lv_obj_t* obj, int32_t h) { lv_obj_set_style_height(obj, h, LV_PART_MAIN); }

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, LV_PART_MAIN); }

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), LV_PART_MAIN);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }

// Undoes the placement: the result is the offset from the parent's content area with the scroll
// added back, so it equals the x style for a top-left aligned child with no translation. With
// content.x1 20, coords.x1 50 and scroll_x 0, it returns 30.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if (obj->parent == nullptr) return obj->coords.x1;
    lv_area_t content;
    lv_obj_get_content_coords(obj->parent, &content);
    return obj->coords.x1 - content.x1 + obj->parent->scroll_x;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if (obj->parent == nullptr) return obj->coords.y1;
    lv_area_t content;
    lv_obj_get_content_coords(obj->parent, &content);
    return obj->coords.y1 - content.y1 + obj->parent->scroll_y;
}

int32_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }

int32_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }

// The area is inverted when the insets are larger than the object, which is why the content width
// and height getters clamp to 0.
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    const Box insets = content_insets(obj);
    *area = {obj->coords.x1 + insets.left, obj->coords.y1 + insets.top, obj->coords.x2 - insets.right,
             obj->coords.y2 - insets.bottom};
}

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    return std::max<int32_t>(0, lv_area_get_width(&area));
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    return std::max<int32_t>(0, lv_area_get_height(&area));
}

// Only the screen's flag starts a pass in lv_obj_update_layout, and that pass always lays out the
// whole screen. A refresh is requested only when the screen has a display.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    lv_obj_t* screen = lv_obj_get_screen(obj);
    screen->layout_inv = 1;
    if (screen->disp != nullptr) _lv_display_request_refresh(screen->disp);
}

// Each pass first sizes the screen to its display, so 320×240 gives {0, 0, 319, 239}. A screen
// without a display keeps its coordinates.
void lv_obj_update_layout(const lv_obj_t* obj) {
    lv_obj_t* screen = lv_obj_get_screen(obj);
    for (int pass = 0; pass < kMaxLayoutPasses && screen->layout_inv; pass++) {
        screen->layout_inv = 0;
        if (screen->disp != nullptr) {
            screen->coords = {0, 0, lv_display_get_horizontal_resolution(screen->disp) - 1,
                              lv_display_get_vertical_resolution(screen->disp) - 1};
        }
        layout_children(screen);
    }
}

// Only schedules a new layout pass and always returns true.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}
