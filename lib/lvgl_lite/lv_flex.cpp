/*
 * Lays out flex containers on a single track: it measures the children for a container sized by
 * its content, and it places each child. Both passes read the flow from style (a row unless the
 * column bit is set, in reverse order when the reverse bit is set). They count only children that
 * are not hidden, floating or ignoring layout, and they add the margins and the gap. Placement
 * measures the fixed children to find the free space, then shares that space among growing
 * children by weight, or spreads it by the main alignment when none grows. It places each child
 * through _lv_obj_place, relative to the content area minus the scroll offset.
 */
#include "lv_flex.h"

#include <algorithm>

#include "lv_area.h"
#include "lv_obj_style.h"

namespace {

struct Flow {
    bool row;
    bool reverse;
};

Flow flow_of(const lv_obj_t* obj) {
    const uint32_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    // A row is the default; the column bit turns it into a column.
    return {(flow & _LV_FLEX_COLUMN) == 0, (flow & _LV_FLEX_REVERSE) != 0};
}

bool is_item(const lv_obj_t* child) {
    return !lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING);
}

struct Margins {
    int32_t main_before, main_after, cross_before, cross_after;
};

Margins margins_of(const lv_obj_t* child, bool row) {
    const int32_t left = lv_obj_get_style_margin_left(child, LV_PART_MAIN);
    const int32_t right = lv_obj_get_style_margin_right(child, LV_PART_MAIN);
    const int32_t top = lv_obj_get_style_margin_top(child, LV_PART_MAIN);
    const int32_t bottom = lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
    // Margins are mapped onto the axes: in a row, left and right lie along the main axis.
    return row ? Margins{left, right, top, bottom} : Margins{top, bottom, left, right};
}

// In a row the column padding separates the items; in a column, the row padding.
int32_t gap_of(const lv_obj_t* obj, bool row) {
    return row ? lv_obj_get_style_pad_column(obj, LV_PART_MAIN) : lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
}

// Where the first item starts and the space between items, for free space `free` and
// `count` items.
void distribute(lv_flex_align_t place, int32_t free, uint32_t count, int32_t* start, int32_t* between) {
    *start = 0;
    *between = 0;
    if (count == 0) return;
    switch (place) {
        case LV_FLEX_ALIGN_END:
            *start = free;
            break;
        case LV_FLEX_ALIGN_CENTER:
            *start = free / 2;
            break;
        // For free 100 and 3 items: space evenly puts 25 before the first and 25 between; space
        // around gives 33 between and 16 before; space between gives 50 between and 0 before.
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *between = free / static_cast<int32_t>(count + 1);
            *start = *between;
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *between = free / static_cast<int32_t>(count);
            *start = *between / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            // A single item with space between stays at the start.
            if (count > 1) *between = free / static_cast<int32_t>(count - 1);
            break;
        default:
            break;
    }
}

}  // namespace

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, LV_PART_MAIN);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, cross_place, LV_PART_MAIN);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, LV_PART_MAIN);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, LV_PART_MAIN);
    // Growth changes how the parent shares its space, so the parent is laid out again.
    if (obj->parent != nullptr) lv_obj_mark_layout_as_dirty(obj->parent);
}

bool _lv_flex_is_used(const lv_obj_t* obj) { return lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX; }

_lv_obj_size_t _lv_flex_content_size(lv_obj_t* obj, int32_t content_w) {
    const Flow flow = flow_of(obj);
    const int32_t gap = gap_of(obj, flow.row);
    int32_t main = 0;
    int32_t cross = 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!is_item(child)) continue;
        // In a row the children are measured with no width limit; in a column they are limited to
        // the content width, so text can wrap.
        const _lv_obj_size_t size = _lv_obj_measure(child, flow.row ? -1 : content_w, -1);
        const Margins m = margins_of(child, flow.row);
        main += (flow.row ? size.w : size.h) + m.main_before + m.main_after;
        cross = std::max(cross, (flow.row ? size.h : size.w) + m.cross_before + m.cross_after);
        count++;
    }
    // The gaps lie only between items: three items take two gaps.
    if (count > 1) main += gap * static_cast<int32_t>(count - 1);
    // Main and cross are turned back into width and height.
    return flow.row ? _lv_obj_size_t{main, cross} : _lv_obj_size_t{cross, main};
}

void _lv_flex_place_children(lv_obj_t* obj) {
    const Flow flow = flow_of(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const int32_t cw = lv_area_get_width(&content);
    const int32_t ch = lv_area_get_height(&content);
    const int32_t main_size = flow.row ? cw : ch;
    const int32_t cross_size = flow.row ? ch : cw;
    const int32_t gap = gap_of(obj, flow.row);

    // First pass: the items' own sizes, the space left and the total growth.
    int32_t used = 0;
    uint32_t count = 0;
    uint32_t grow_total = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!is_item(child)) continue;
        const Margins m = margins_of(child, flow.row);
        const uint8_t grow = lv_obj_get_style_flex_grow(child, LV_PART_MAIN);
        // A growing child adds only its margins to the used space, because its main size comes
        // from the free space.
        grow_total += grow;
        if (grow == 0) {
            const _lv_obj_size_t size = _lv_obj_measure(child, cw, ch);
            used += flow.row ? size.w : size.h;
        }
        used += m.main_before + m.main_after;
        count++;
    }
    if (count > 1) used += gap * static_cast<int32_t>(count - 1);
    // Free space is negative when the items overflow; it is taken as 0 for both alignment and
    // growth.
    const int32_t free = main_size - used;

    int32_t start = 0;
    int32_t between = 0;
    // Main alignment applies only when no child grows, since growing children fill all the free
    // space.
    if (grow_total == 0) {
        distribute(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), std::max<int32_t>(0, free), count, &start, &between);
    }
    const lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN);

    int32_t pos = start;
    int32_t grow_left = std::max<int32_t>(0, free);
    uint32_t grow_weight_left = grow_total;
    for (uint32_t n = 0; n < obj->child_cnt; n++) {
        // Reversed flow walks the children from the last to the first.
        lv_obj_t* child = obj->children[flow.reverse ? obj->child_cnt - 1 - n : n];
        if (!is_item(child)) continue;
        const Margins m = margins_of(child, flow.row);
        _lv_obj_size_t size = _lv_obj_measure(child, cw, ch);
        const uint8_t grow = lv_obj_get_style_flex_grow(child, LV_PART_MAIN);
        if (grow > 0) {
            // Each growing child gets its weight's part of what is left, and the last one gets the
            // remainder, so rounding loses no pixel: free 100 with three weights of 1 gives 33, 33
            // and 34.
            const int32_t share = grow_weight_left == grow ? grow_left : grow_left * grow / static_cast<int32_t>(grow_weight_left);
            grow_left -= share;
            grow_weight_left -= grow;
            (flow.row ? size.w : size.h) = share;
            // A content-height child in a row is measured again at its granted width, so its
            // height fits text wrapped at that width.
            if (flow.row && lv_obj_get_style_height(child, LV_PART_MAIN) == LV_SIZE_CONTENT) {
                size.h = _lv_obj_measure(child, share, ch).h;  // wraps at the width it got
            }
        }
        const int32_t item_main = flow.row ? size.w : size.h;
        const int32_t item_cross = (flow.row ? size.h : size.w) + m.cross_before + m.cross_after;
        int32_t cross_pos = 0;
        // Other cross placements, start among them, put the item at the cross start.
        if (cross_place == LV_FLEX_ALIGN_CENTER) cross_pos = (cross_size - item_cross) / 2;
        if (cross_place == LV_FLEX_ALIGN_END) cross_pos = cross_size - item_cross;
        const int32_t main_at = pos + m.main_before;
        const int32_t cross_at = cross_pos + m.cross_before;
        // Children move against the scroll offset, so a container scrolled right by 10 places them
        // 10 pixels further left.
        const int32_t x = content.x1 + (flow.row ? main_at : cross_at) - obj->scroll_x;
        const int32_t y = content.y1 + (flow.row ? cross_at : main_at) - obj->scroll_y;
        _lv_obj_place(child, x, y, size);
        // The next item starts after this one's size, margins, the gap and the alignment spacing.
        pos += item_main + m.main_before + m.main_after + gap + between;
    }
}
