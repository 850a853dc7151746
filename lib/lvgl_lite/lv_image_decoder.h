/* Image files: the native format (the 12-byte image header, then the pixels) and PNG
 * (decoded to ARGB8888 with libpng, where the build has it). */
#ifndef LV_IMAGE_DECODER_H
#define LV_IMAGE_DECODER_H

#include "lv_draw_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The picture of the file as a new buffer from the heap, or null (missing, unreadable,
 * malformed, or a format this build cannot decode; logged). */
lv_draw_buf_t* lv_image_decode_file(const char* path);
/* The picture of a native-format or PNG file held in memory. */
lv_draw_buf_t* lv_image_decode_data(const uint8_t* data, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
