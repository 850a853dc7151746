/*
 * Stores each object's styles in one array: local styles, which the object owns, come first, and
 * shared styles follow with the newest first. Adding, removing or setting a value changes that
 * array and then calls lv_obj_refresh_style. That call redraws the object, marks its layout dirty
 * when needed and sends a style-changed event, unless refresh is switched off globally or the
 * object is being deleted. A lookup searches the object's own entries for the best state match,
 * climbs to ancestors only for inherited properties, and falls back to a per-property default. The
 * per-property setters and getters are generated from the property table.
 */
#include "lv_obj_style.h"

#include <stdlib.h>
#include <string.h>

#include "lv_color.h"
#include "lv_font.h"
#include "lv_obj_pos.h"
#include "lv_style_value.h"

namespace {

// The union is zeroed first, so the bytes beyond num stay zero.
lv_style_value_t num_value(int32_t num) {
    lv_style_value_t v{};
    v.num = num;
    return v;
}

// The value used when neither the object nor, for an inherited property, any ancestor sets the
// property; properties not listed fall to the zeroed union.
lv_style_value_t default_value(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v{};
    switch (prop) {
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT:
            // The class's default size is the main part's; other parts have none.
            if (part != LV_PART_MAIN) return v;
            // Walks from the object's class through its bases and takes the first non-zero
            // default, where 0 means the class sets none: a subclass with width_def 0 over a base
            // with 100 gets 100.
            for (const lv_obj_class_t* cls = obj->class_p; cls != nullptr; cls = cls->base_class) {
                const int32_t def = prop == LV_STYLE_WIDTH ? cls->width_def : cls->height_def;
                if (def != 0) return num_value(def);
            }
            // No class in the chain has a default, so the object sizes to its content.
            return num_value(LV_SIZE_CONTENT);
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT:
            return num_value(LV_COORD_MAX);
        case LV_STYLE_BG_COLOR:
            v.color = lv_color_white();
            return v;
        case LV_STYLE_BG_OPA:
        case LV_STYLE_IMAGE_RECOLOR_OPA:
            return num_value(LV_OPA_TRANSP);
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_OPA:
            return num_value(LV_OPA_COVER);
        case LV_STYLE_BORDER_SIDE:
            return num_value(LV_BORDER_SIDE_FULL);
        case LV_STYLE_TEXT_FONT:
            v.ptr = LV_FONT_DEFAULT;
            return v;
        default:
            return v;  // zero: black, 0 px, start, none
    }
}

// Looks only at entries for exactly this part whose state bits are all set in the object's state.
// Among those that hold the property, the numerically largest state wins, and a tie goes to the
// earlier entry, so local styles beat shared ones and newer shared ones beat older. Example with
// object state 0b011: a 0 entry gives weight 0, a later 0b001 entry replaces it, a 0b011 entry
// returns at once, and a 0b100 entry is skipped.
bool find_in_own_styles(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* value) {
    // -1 means nothing found yet; a find in state 0 still counts, with weight 0.
    int32_t weight = -1;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const _lv_obj_style_t& entry = obj->styles[i];
        if (lv_obj_style_get_selector_part(entry.selector) != part) continue;
        const lv_state_t state = lv_obj_style_get_selector_state(entry.selector);
        // Skips entries that need a state bit the object does not have.
        if ((state & ~obj->state) != 0) continue;
        if (static_cast<int32_t>(state) <= weight) continue;
        lv_style_value_t candidate;
        if (lv_style_get_prop(entry.style, prop, &candidate) == LV_STYLE_RES_FOUND) {
            *value = candidate;
            // An exact state match cannot be beaten, so the scan stops here.
            if (state == obj->state) return true;
            weight = state;
        }
    }
    return weight >= 0;
}

// Read by lv_obj_refresh_style; while it is false, style changes are stored but neither redraw nor
// re-lay out anything.
bool g_style_refresh_enabled = true;

}  // namespace

void lv_obj_enable_style_refresh(bool en) { g_style_refresh_enabled = en; }

// Selector layout: the part is in bits 16 to 23 and the state in bits 0 to 15, and a selector is
// the OR of the two.
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) { return selector & 0xFF0000; }

lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return static_cast<lv_state_t>(selector & 0xFFFF);
}

// Skips the local prefix so that local values keep precedence, then shifts the shared entries up
// by one, putting the new style first among them.
void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
    uint32_t at = 0;
    while (at < obj->style_cnt && obj->styles[at].is_local) at++;
    obj->styles = static_cast<_lv_obj_style_t*>(realloc(obj->styles, (obj->style_cnt + 1) * sizeof(_lv_obj_style_t)));
    memmove(&obj->styles[at + 1], &obj->styles[at], (obj->style_cnt - at) * sizeof(_lv_obj_style_t));
    obj->styles[at] = {style, selector, 0};
    obj->style_cnt++;
    // The whole part may look different, so every property is refreshed.
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
}

// Compacts the array in place and keeps the entries that fail the match in their order;
// LV_PART_ANY, LV_STATE_ANY and a null style each act as wildcards.
void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
    const lv_part_t part = lv_obj_style_get_selector_part(selector);
    const lv_state_t state = lv_obj_style_get_selector_state(selector);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        _lv_obj_style_t& entry = obj->styles[i];
        const bool matches = (part == LV_PART_ANY || lv_obj_style_get_selector_part(entry.selector) == part) &&
                             (state == LV_STATE_ANY || lv_obj_style_get_selector_state(entry.selector) == state) &&
                             (style == nullptr || entry.style == style);
        if (!matches) {
            obj->styles[kept++] = entry;
            continue;
        }
        // Local styles were allocated by lv_obj_set_local_style_prop and belong to the object, so
        // they are freed; shared styles belong to the caller and are only dropped.
        if (entry.is_local) {
            lv_style_reset(entry.style);
            free(entry.style);
        }
    }
    obj->style_cnt = kept;
    // An object left without styles holds no array at all.
    if (kept == 0) {
        free(obj->styles);
        obj->styles = nullptr;
    }
    lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t* obj) { lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY); }

// Scans only the local prefix for a style with exactly this selector. When there is none, a new
// local style is calloc'ed empty and placed at index 0, ahead of every other entry.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_style_t* local = nullptr;
    for (uint32_t i = 0; i < obj->style_cnt && obj->styles[i].is_local; i++) {
        if (obj->styles[i].selector == selector) local = obj->styles[i].style;
    }
    if (local == nullptr) {
        local = static_cast<lv_style_t*>(calloc(1, sizeof(lv_style_t)));
        obj->styles = static_cast<_lv_obj_style_t*>(realloc(obj->styles, (obj->style_cnt + 1) * sizeof(_lv_obj_style_t)));
        memmove(&obj->styles[1], &obj->styles[0], obj->style_cnt * sizeof(_lv_obj_style_t));
        obj->styles[0] = {local, selector, 1};
        obj->style_cnt++;
    }
    lv_style_set_prop(local, prop, value);
    // Only this property is refreshed, so the layout is marked dirty only when the property can
    // move or resize objects.
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
}

// Inherited properties are read from each ancestor's main part: a text colour unset on a child's
// part comes from the parent's main part, then from the grandparent's.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t value;
    const lv_part_t requested_part = part;
    const bool inherited = lv_style_prop_is_inherited(prop);
    for (const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        if (find_in_own_styles(o, part, prop, &value)) return value;
        if (!inherited) break;
        part = LV_PART_MAIN;
    }
    // The default is computed for the original object and requested part, not for the last
    // ancestor visited.
    return default_value(obj, requested_part, prop);
}

// The part is not used: the whole object is invalidated and one event is sent.
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t, lv_style_prop_t prop) {
    if (obj->being_deleted || !g_style_refresh_enabled) return;
    lv_obj_invalidate(obj);
    if (prop == LV_STYLE_PROP_ANY || lv_style_prop_affects_layout(prop)) lv_obj_mark_layout_as_dirty(obj);
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

// For each row of LV_STYLE_PROPERTIES, generates a setter that stores a local value and a getter
// that resolves through lv_obj_get_style_prop.
#define LV_OBJ_STYLE_ACCESS_DEFINE(name, id, kind, type, inherit, layout)                          \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) {          \
        lv_obj_set_local_style_prop(obj, id, lv_style_value_of(value), selector);                       \
    }                                                                                                \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                              \
        return lv_style_value_as<type>(lv_obj_get_style_prop(obj, part, id));                           \
    }
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_ACCESS_DEFINE)
#undef LV_OBJ_STYLE_ACCESS_DEFINE

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    // Each side is a separate local set, so each one triggers its own refresh.
    lv_obj_set_style_pad_hor(obj, value, selector);
    lv_obj_set_style_pad_ver(obj, value, selector);
}

void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}

void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}

void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}

void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}

// Multiplies the opacity of the object's part by the main-part opacity of every ancestor, dividing
// by 255 at each step with truncation. Starting from LV_OPA_COVER, an object at 128 under parents
// of 255 and 128 gives 128, then 128, then 64.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    uint32_t opa = LV_OPA_COVER;
    for (const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        opa = opa * lv_obj_get_style_opa(o, o == obj ? part : LV_PART_MAIN) / 255;
    }
    return static_cast<lv_opa_t>(opa);
}
