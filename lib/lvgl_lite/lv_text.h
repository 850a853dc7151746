/* Text: UTF-8 decoding, widths, and breaking into lines at a width. */
#ifndef LV_TEXT_H
#define LV_TEXT_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01, /* no wrapping */
} lv_text_flag_t;

/* The character at *i (a byte index), moving *i past it; 0 at the end. */
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
/* Pixels from the first glyph's pen position to the end of the last one. */
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
/* Bytes of the line that starts at `txt`: up to and with a line feed, or as many words
 * as fit in `max_width` (a word longer than the width is broken), with the spaces after
 * the last word. */
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, lv_text_flag_t flag);
/* Width of the widest line and the height of all lines; an empty text is one line high. */
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
/* Width of a line without its trailing spaces and line feed. */
int32_t lv_text_get_line_width(const char* line, uint32_t length, const lv_font_t* font, int32_t letter_space);

#ifdef __cplusplus
}
#endif

#endif
