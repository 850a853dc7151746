/* PNG decoding with libpng, its memory taken from the heap of the image. */
#ifndef LV_PNG_H
#define LV_PNG_H

#include "lv_draw_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

bool lv_png_is_png(const uint8_t* data, uint32_t size);
/* An ARGB8888 buffer, or null when the data is not a valid PNG or PNG decoding is not
 * in this build. */
lv_draw_buf_t* lv_png_decode(const uint8_t* data, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
