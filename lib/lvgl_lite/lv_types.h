/* Basic types of the graphics library: results, coordinates and areas, colours and
 * opacities, colour formats, object flags, states and parts. Same names and values as
 * the LVGL 9 interface the GUI is written against. */
#ifndef LV_TYPES_H
#define LV_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lv_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_RESULT_INVALID = 0,
    LV_RESULT_OK = 1,
} lv_result_t;

/* Coordinates: plain pixels, or special values (percentages, size-to-content) marked by
 * bit 29. */
#define LV_COORD_TYPE_SHIFT 29U
#define LV_COORD_TYPE_SPEC ((int32_t)1 << LV_COORD_TYPE_SHIFT)
/* Positive plain coordinates stay below bit 29, up to LV_COORD_MAX = 2^29 − 1 = 536870911, so that
   bit is free to mark special values. */
#define LV_COORD_MAX (((int32_t)1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* The x > 0 test is needed because negative plain coordinates have bit 29 set in two's complement
   (−1 is all ones), and they must stay plain. */
#define LV_COORD_IS_SPEC(x) (((x) & LV_COORD_TYPE_SPEC) != 0 && (x) > 0)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_SPEC)
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)
#define LV_PCT_STORED_MAX 1000
/* Negative percentages are stored above LV_PCT_STORED_MAX: LV_PCT(50) stores 50 and LV_PCT(−10)
   stores 1000 + 10 = 1010, each with the special bit. */
#define LV_PCT(x) LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_STORED_MAX - (x)) : (x)))
/* Stored values up to 2000 are percentages, so LV_SIZE_CONTENT (2001) is special but not a
   percentage. */
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= 2000)
/* Undoes LV_PCT: a stored 1010 is over 1000 and gives 1000 − 1010 = −10, while a stored 50 stays
   50. */
#define LV_COORD_GET_PCT(x) \
    (LV_COORD_PLAIN(x) > LV_PCT_STORED_MAX ? LV_PCT_STORED_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
#define LV_DPI_DEF 130

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

typedef int32_t lv_value_precise_t;
typedef struct {
    lv_value_precise_t x;
    lv_value_precise_t y;
} lv_point_precise_t;

/* Inclusive corners. */
typedef struct {
    /* Both ends count, so width is x2 − x1 + 1: a 5-pixel box at x 3 spans 3 to 7. */
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

/* Blue, green, red: the byte order of an RGB888 pixel. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

/* Opacity runs from 0 (transparent) to 255 (opaque); LV_OPA_n is n percent of 255 rounded down, so
   50 % of 255 is 127.5, stored as 127. */
typedef uint8_t lv_opa_t;
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
} lv_color_format_t;

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
} lv_align_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

/* States (macros, so that parts and states combine without enum arithmetic): a style's state selector matches when all its bits are set on the object;
 * the higher value wins where several match. */
typedef uint16_t lv_state_t;
/* Each state is its own bit, so an object can be checked and pressed at once (0x0021); where
   selectors for both match, pressed (0x0020) beats checked (0x0001). */
#define LV_STATE_DEFAULT 0x0000
#define LV_STATE_CHECKED 0x0001
#define LV_STATE_FOCUSED 0x0002
#define LV_STATE_FOCUS_KEY 0x0004
#define LV_STATE_EDITED 0x0008
#define LV_STATE_HOVERED 0x0010
#define LV_STATE_PRESSED 0x0020
#define LV_STATE_SCROLLED 0x0040
#define LV_STATE_DISABLED 0x0080
#define LV_STATE_ANY 0xFFFF

typedef uint32_t lv_part_t;
/* Parts sit in bits 16 to 19, above the 16 state bits, so part | state fits one selector:
   LV_PART_INDICATOR | LV_STATE_PRESSED is 0x020020. Parts are numbers, not flags: LV_PART_KNOB
   (0x030000) has the same bits as SCROLLBAR | INDICATOR, so parts must not be ORed together. */
#define LV_PART_MAIN 0x000000
#define LV_PART_SCROLLBAR 0x010000
#define LV_PART_INDICATOR 0x020000
#define LV_PART_KNOB 0x030000
#define LV_PART_SELECTED 0x040000
#define LV_PART_ITEMS 0x050000
#define LV_PART_CURSOR 0x060000
#define LV_PART_ANY 0x0F0000

/* A part ORed with a state. */
typedef uint32_t lv_style_selector_t;

typedef uint32_t lv_obj_flag_t;
enum {
    /* Each flag is one bit of the 32-bit lv_obj_flag_t, so several combine with |. */
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21),
};

typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

/* These are incomplete struct types, so headers can pass these pointers around without seeing the
   full definitions. */
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_draw_buf_t lv_draw_buf_t;
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_anim_t lv_anim_t;

#ifdef __cplusplus
}
#endif

#endif
