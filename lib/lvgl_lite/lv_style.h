/* Styles: sets of property values that objects take for a part and a state. */
#ifndef LV_STYLE_H
#define LV_STYLE_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Placement values for the flex_main_place, flex_cross_place and flex_track_place properties. */
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

/* Flow bits: bit 0 makes the main axis a column, bit 2 wraps and bit 3 reverses, while bit 1 is
   used by none of the flows below. A flow is the OR of a direction and these bits, so
   COLUMN_WRAP_REVERSE is 0x0D and ROW_WRAP_REVERSE is 0x0C. */
#define _LV_FLEX_COLUMN (1 << 0)
#define _LV_FLEX_WRAP (1 << 2)
#define _LV_FLEX_REVERSE (1 << 3)
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = _LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
} lv_flex_flow_t;

/* Values for the layout property; 0 means no layout, which is also that property's zeroed default. */
typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
} lv_layout_t;

/* name, property id, value kind (num, color, ptr), value type, inherited by children,
 * changes the layout. */
#define LV_STYLE_PROPERTIES(X)                                                        \
    X(width, LV_STYLE_WIDTH, num, int32_t, 0, 1)                                      \
    X(min_width, LV_STYLE_MIN_WIDTH, num, int32_t, 0, 1)                              \
    X(max_width, LV_STYLE_MAX_WIDTH, num, int32_t, 0, 1)                              \
    X(height, LV_STYLE_HEIGHT, num, int32_t, 0, 1)                                    \
    X(min_height, LV_STYLE_MIN_HEIGHT, num, int32_t, 0, 1)                            \
    X(max_height, LV_STYLE_MAX_HEIGHT, num, int32_t, 0, 1)                            \
    X(x, LV_STYLE_X, num, int32_t, 0, 1)                                              \
    X(y, LV_STYLE_Y, num, int32_t, 0, 1)                                              \
    X(align, LV_STYLE_ALIGN, num, lv_align_t, 0, 1)                                   \
    X(translate_x, LV_STYLE_TRANSLATE_X, num, int32_t, 0, 1)                          \
    X(translate_y, LV_STYLE_TRANSLATE_Y, num, int32_t, 0, 1)                          \
    X(pad_top, LV_STYLE_PAD_TOP, num, int32_t, 0, 1)                                  \
    X(pad_bottom, LV_STYLE_PAD_BOTTOM, num, int32_t, 0, 1)                            \
    X(pad_left, LV_STYLE_PAD_LEFT, num, int32_t, 0, 1)                                \
    X(pad_right, LV_STYLE_PAD_RIGHT, num, int32_t, 0, 1)                              \
    X(pad_row, LV_STYLE_PAD_ROW, num, int32_t, 0, 1)                                  \
    X(pad_column, LV_STYLE_PAD_COLUMN, num, int32_t, 0, 1)                            \
    X(margin_top, LV_STYLE_MARGIN_TOP, num, int32_t, 0, 1)                            \
    X(margin_bottom, LV_STYLE_MARGIN_BOTTOM, num, int32_t, 0, 1)                      \
    X(margin_left, LV_STYLE_MARGIN_LEFT, num, int32_t, 0, 1)                          \
    X(margin_right, LV_STYLE_MARGIN_RIGHT, num, int32_t, 0, 1)                        \
    X(radius, LV_STYLE_RADIUS, num, int32_t, 0, 0)                                    \
    X(bg_color, LV_STYLE_BG_COLOR, color, lv_color_t, 0, 0)                           \
    X(bg_opa, LV_STYLE_BG_OPA, num, lv_opa_t, 0, 0)                                   \
    X(border_color, LV_STYLE_BORDER_COLOR, color, lv_color_t, 0, 0)                   \
    X(border_opa, LV_STYLE_BORDER_OPA, num, lv_opa_t, 0, 0)                           \
    X(border_width, LV_STYLE_BORDER_WIDTH, num, int32_t, 0, 1)                        \
    X(border_side, LV_STYLE_BORDER_SIDE, num, lv_border_side_t, 0, 0)                 \
    X(text_color, LV_STYLE_TEXT_COLOR, color, lv_color_t, 1, 0)                       \
    X(text_opa, LV_STYLE_TEXT_OPA, num, lv_opa_t, 1, 0)                               \
    X(text_font, LV_STYLE_TEXT_FONT, ptr, const lv_font_t*, 1, 1)                     \
    X(text_letter_space, LV_STYLE_TEXT_LETTER_SPACE, num, int32_t, 1, 1)              \
    X(text_line_space, LV_STYLE_TEXT_LINE_SPACE, num, int32_t, 1, 1)                  \
    X(text_align, LV_STYLE_TEXT_ALIGN, num, lv_text_align_t, 1, 1)                    \
    X(image_opa, LV_STYLE_IMAGE_OPA, num, lv_opa_t, 0, 0)                             \
    X(image_recolor, LV_STYLE_IMAGE_RECOLOR, color, lv_color_t, 0, 0)                 \
    X(image_recolor_opa, LV_STYLE_IMAGE_RECOLOR_OPA, num, lv_opa_t, 0, 0)             \
    X(opa, LV_STYLE_OPA, num, lv_opa_t, 0, 0)                                         \
    X(anim_duration, LV_STYLE_ANIM_DURATION, num, uint32_t, 0, 0)                     \
    X(layout, LV_STYLE_LAYOUT, num, uint16_t, 0, 1)                                   \
    X(flex_flow, LV_STYLE_FLEX_FLOW, num, lv_flex_flow_t, 0, 1)                       \
    X(flex_main_place, LV_STYLE_FLEX_MAIN_PLACE, num, lv_flex_align_t, 0, 1)          \
    X(flex_cross_place, LV_STYLE_FLEX_CROSS_PLACE, num, lv_flex_align_t, 0, 1)        \
    X(flex_track_place, LV_STYLE_FLEX_TRACK_PLACE, num, lv_flex_align_t, 0, 1)        \
    X(flex_grow, LV_STYLE_FLEX_GROW, num, uint8_t, 0, 1)

/* Turns each row into its enum name, so the ids follow the row order of LV_STYLE_PROPERTIES. */
#define LV_STYLE_PROP_ID(name, id, kind, type, inherit, layout) id,
/* Ids start at 1 because width follows LV_STYLE_PROP_INV, which is 0. flex_grow, the last row, is
   45, so _LV_STYLE_LAST_BUILT_IN_PROP is 46, the length of the per-property tables in
   lv_style.cpp. Adding a row shifts every later id. */
typedef enum {
    LV_STYLE_PROP_INV = 0,
    _LV_STYLE_FIRST = 0,
    LV_STYLE_PROPERTIES(LV_STYLE_PROP_ID) _LV_STYLE_LAST_BUILT_IN_PROP,
    /* Not a real property: lv_obj_refresh_style reads it as every property, and the per-property
       tables report it as neither inherited nor layout-changing. */
    LV_STYLE_PROP_ANY = 0xFF,
} lv_style_prop_t;
#undef LV_STYLE_PROP_ID

/* A property value; the kind column of the table says which member is in use, and opacities, enums
   and sizes all travel in num. */
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

/* A zero-initialised style is empty and valid, which is the same state lv_style_init leaves. */
typedef struct {
    void* values_and_props; /* entries of property and value, in the order set */
    uint32_t prop_cnt;
} lv_style_t;

void lv_style_init(lv_style_t* style);
/* Frees the values; the style is empty afterwards. */
void lv_style_reset(lv_style_t* style);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
/* Returns LV_STYLE_RES_FOUND when the style sets the property, and writes value only in that case. */
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_is_empty(const lv_style_t* style);
/* Whether children take the property from their parent when no style of theirs sets it. */
bool lv_style_prop_is_inherited(lv_style_prop_t prop);
/* Whether a change of the property can move or resize objects. */
bool lv_style_prop_affects_layout(lv_style_prop_t prop);

/* Declares one lv_style_set_<name> per row, taking that row's value type. */
#define LV_STYLE_SETTER_DECLARE(name, id, kind, type, inherit, layout) \
    void lv_style_set_##name(lv_style_t* style, type value);
LV_STYLE_PROPERTIES(LV_STYLE_SETTER_DECLARE)
#undef LV_STYLE_SETTER_DECLARE

void lv_style_set_pad_all(lv_style_t* style, int32_t value);
/* pad_hor sets left and right, pad_ver sets top and bottom, pad_gap sets row and column, and
   margin_all sets the four margins. */
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_all(lv_style_t* style, int32_t value);
/* Sets width and height as two separate entries. */
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
