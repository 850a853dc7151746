/*
 * Keeps each style's values as a heap array of property and value pairs behind values_and_props;
 * the array grows by one entry for each new property and is searched linearly. Setting an existing
 * property overwrites it in place, and removing one moves the last entry into its slot. Whether a
 * property is inherited or affects layout is read from two tables built from the property list and
 * indexed by property id.
 */
#include "lv_style.h"

#include <stdlib.h>

#include "lv_style_value.h"

namespace {

struct Entry {
    lv_style_prop_t prop;
    lv_style_value_t value;
};

Entry* entries(const lv_style_t* style) { return static_cast<Entry*>(style->values_and_props); }

#define LV_STYLE_INHERIT_ROW(name, id, kind, type, inherit, layout) inherit,
#define LV_STYLE_LAYOUT_ROW(name, id, kind, type, inherit, layout) layout,
// The leading false stands for LV_STYLE_PROP_INV, id 0, so each row's index equals its property
// id.
constexpr bool kInherited[] = {false, LV_STYLE_PROPERTIES(LV_STYLE_INHERIT_ROW)};
constexpr bool kAffectsLayout[] = {false, LV_STYLE_PROPERTIES(LV_STYLE_LAYOUT_ROW)};
#undef LV_STYLE_INHERIT_ROW
#undef LV_STYLE_LAYOUT_ROW

}  // namespace

// Leaves the style empty, with no array and a count of 0.
void lv_style_init(lv_style_t* style) { *style = {}; }

void lv_style_reset(lv_style_t* style) {
    free(style->values_and_props);
    *style = {};
}

// Keeps at most one entry per property: an existing one is overwritten, and otherwise the array
// grows by one and the pair goes last.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (entries(style)[i].prop == prop) {
            entries(style)[i].value = value;
            return;
        }
    }
    style->values_and_props = realloc(style->values_and_props, (style->prop_cnt + 1) * sizeof(Entry));
    entries(style)[style->prop_cnt++] = {prop, value};
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (entries(style)[i].prop == prop) {
            // The array keeps its size, and the freed slot is reused by the next set.
            entries(style)[i] = entries(style)[--style->prop_cnt];
            return true;
        }
    }
    return false;
}

// Only one entry can match; value is left untouched when nothing matches.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (entries(style)[i].prop == prop) {
            *value = entries(style)[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_is_empty(const lv_style_t* style) { return style->prop_cnt == 0; }

// Ids at or beyond the end of the built-in list, such as LV_STYLE_PROP_ANY, count as neither
// inherited nor layout-changing.
bool lv_style_prop_is_inherited(lv_style_prop_t prop) {
    return prop < _LV_STYLE_LAST_BUILT_IN_PROP && kInherited[prop];
}

bool lv_style_prop_affects_layout(lv_style_prop_t prop) {
    return prop < _LV_STYLE_LAST_BUILT_IN_PROP && kAffectsLayout[prop];
}

// Generates lv_style_set_<name> for each property row.
#define LV_STYLE_SETTER_DEFINE(name, id, kind, type, inherit, layout) \
    void lv_style_set_##name(lv_style_t* style, type value) { lv_style_set_prop(style, id, lv_style_value_of(value)); }
LV_STYLE_PROPERTIES(LV_STYLE_SETTER_DEFINE)
#undef LV_STYLE_SETTER_DEFINE

void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    // Sets all four sides through the horizontal and vertical helpers.
    lv_style_set_pad_hor(style, value);
    lv_style_set_pad_ver(style, value);
}

void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}

void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}

void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}

void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
