/* Draw buffers: pixels of one colour format with their image header, as displays,
 * canvases and images use them. */
#ifndef LV_DRAW_BUF_H
#define LV_DRAW_BUF_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

/* An image in the native format, in memory. */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

struct _lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data; /* what lv_draw_buf_destroy frees, null when the memory is not ours */
};

/* Bytes of one row: width times the pixel size (rows are not padded). */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
/* A zero-filled buffer from the heap; `stride` 0 takes the default. */
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
/* Wraps memory the caller owns. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size);
/* Sets the pixels of `area` (buffer coordinates, clipped to the buffer; null: all) to zero. */
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area);
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* draw_buf, uint32_t x, uint32_t y);

#ifdef __cplusplus
}
#endif

#endif
