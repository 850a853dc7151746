/* Colours: construction, mixing and luminance. */
#ifndef LV_COLOR_H
#define LV_COLOR_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

lv_color_t lv_color_hex(uint32_t rgb);
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
uint32_t lv_color_to_u32(lv_color_t color);
/* Weighted luminance 0..255 (red 77, green 151, blue 28 of 256). */
uint8_t lv_color_luminance(lv_color_t color);
/* c1 over c2 with the weight `mix` of c1 (255: c1 only). */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/* Bytes per pixel of a colour format (0 for unknown). */
uint8_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_eq(lv_color_t c1, lv_color_t c2);

#ifdef __cplusplus
}
#endif

#endif
