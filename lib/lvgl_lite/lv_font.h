/* Bitmap fonts in the text format the font converter writes: glyph descriptions,
 * character maps, 1 bit per pixel bitmaps packed row after row without padding; a
 * fall-back font for characters a font lacks. */
#ifndef LV_FONT_H
#define LV_FONT_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
} lv_font_glyph_format_t;

typedef struct {
    const lv_font_t* resolved_font; /* the font (or fall-back) the glyph came from */
    uint16_t adv_w;                 /* pixels to the next glyph */
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x; /* of the box from the pen position */
    int16_t ofs_y; /* of the box's bottom above the base line */
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;
    union {
        uint32_t index;
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

struct _lv_draw_buf_t;

struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    /* The glyph's packed bits (the draw buffer is not used by bitmap fonts). */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t* dsc, struct _lv_draw_buf_t* draw_buf);
    int32_t line_height;
    int32_t base_line; /* rows below the base line within the line height */
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;
    const lv_font_t* fallback;
    void* user_data;
};

typedef struct {
    uint32_t bitmap_index : 20;
    uint32_t adv_w : 12; /* in 1/16 pixel */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list; /* offsets from range_start, sparse maps */
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc;
    uint16_t kern_scale;
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
} lv_font_fmt_txt_dsc_t;

#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                                   uint32_t letter_next);
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* dsc, struct _lv_draw_buf_t* draw_buf);

/* The glyph from the font or its fall-backs; false when none has it. */
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, struct _lv_draw_buf_t* draw_buf);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);

#ifdef LV_FONT_CUSTOM_DECLARE
LV_FONT_CUSTOM_DECLARE
#endif

#ifdef __cplusplus
}
#endif

#endif
