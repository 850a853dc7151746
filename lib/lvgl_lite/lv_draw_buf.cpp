/*
 * Draw buffers: a header giving width, height, colour format and stride over a byte array, which
 * either wraps the caller's memory or is allocated here. A pixel's address is its row times the
 * stride plus its column times the format's pixel size.
 */
#include "lv_draw_buf.h"

#include <stdlib.h>
#include <string.h>

#include "lv_area.h"
#include "lv_color.h"

// No row padding is added, and an unknown format gives a stride of 0.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) { return w * lv_color_format_get_size(cf); }

lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size) {
    if (stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    // The data must hold stride * h bytes; e.g. a 100x10 ARGB8888 buffer needs 4000.
    if (draw_buf == nullptr || stride * h > data_size) return LV_RESULT_INVALID;
    *draw_buf = {};
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    // The memory stays the caller's; unaligned_data is left null, so destroying the buffer frees
    // only the record.
    draw_buf->data = static_cast<uint8_t*>(data);
    draw_buf->data_size = data_size;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if (stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    const uint32_t size = stride * h;
    // A zero width or height, or an unknown format, yields no buffer.
    if (size == 0) return nullptr;
    lv_draw_buf_t* draw_buf = static_cast<lv_draw_buf_t*>(calloc(1, sizeof(lv_draw_buf_t)));
    void* data = calloc(1, size);
    lv_draw_buf_init(draw_buf, w, h, cf, stride, data, size);
    // Recorded so lv_draw_buf_destroy frees the pixel memory along with the record.
    draw_buf->unaligned_data = data;
    return draw_buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if (draw_buf == nullptr) return;
    free(draw_buf->unaligned_data);
    free(draw_buf);
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area) {
    const lv_area_t whole = {0, 0, static_cast<int32_t>(draw_buf->header.w) - 1,
                             static_cast<int32_t>(draw_buf->header.h) - 1};
    lv_area_t clear = whole;
    // A given area is clipped to the buffer first, and one wholly outside clears nothing. A null
    // area clears everything.
    if (area != nullptr && !lv_area_intersect(&clear, area, &whole)) return;
    const uint32_t px = lv_color_format_get_size(static_cast<lv_color_format_t>(draw_buf->header.cf));
    for (int32_t y = clear.y1; y <= clear.y2; y++) {
        // Cleared row by row because the stride may exceed the width being cleared.
        memset(lv_draw_buf_goto_xy(draw_buf, clear.x1, y), 0, lv_area_get_width(&clear) * px);
    }
}

// There is no bounds check; callers keep x and y inside the buffer.
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* draw_buf, uint32_t x, uint32_t y) {
    const uint32_t px = lv_color_format_get_size(static_cast<lv_color_format_t>(draw_buf->header.cf));
    return draw_buf->data + y * draw_buf->header.stride + x * px;
}
