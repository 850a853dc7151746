/*
 * Canvas widget: an image object whose source is a draw buffer owned by the caller. Pixels are
 * written straight into the buffer according to its colour format, or draw tasks are collected on
 * a layer covering the whole buffer and rendered into it by lv_canvas_finish_layer. Every write
 * path invalidates the canvas so it is redrawn. lv_canvas_init_layer needs a buffer to be set
 * first.
 */
#include "lv_canvas.h"

#include <string.h>

#include "lv_color.h"

namespace {

lv_canvas_t* as_canvas(lv_obj_t* obj) { return reinterpret_cast<lv_canvas_t*>(obj); }

// Bytes are stored as blue, green, red, with alpha after them for ARGB8888. L8 keeps the luminance
// and A8 only the opacity; any other format is left untouched.
void write_px(lv_draw_buf_t* buf, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    uint8_t* px = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, x, y));
    switch (static_cast<lv_color_format_t>(buf->header.cf)) {
        case LV_COLOR_FORMAT_L8:
            px[0] = lv_color_luminance(color);
            break;
        case LV_COLOR_FORMAT_A8:
            px[0] = opa;
            break;
        case LV_COLOR_FORMAT_ARGB8888:
            px[3] = opa;
            // ARGB8888 stores its alpha in byte 3 and then shares the colour bytes with the 24-bit
            // and 32-bit formats.
            [[fallthrough]];
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
            px[0] = color.blue;
            px[1] = color.green;
            px[2] = color.red;
            break;
        default:
            break;
    }
}

}  // namespace

const lv_obj_class_t lv_canvas_class = {
    &lv_image_class, nullptr, nullptr, nullptr, nullptr, "canvas", 0, 0, LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_canvas_t), 0,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    as_canvas(obj)->draw_buf = draw_buf;
    // The image shows this same buffer, so writes into it appear on the next redraw.
    lv_image_set_src(obj, draw_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) { return as_canvas(obj)->draw_buf; }

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    // Coordinates are checked against the buffer's size, so lv_draw_buf_goto_xy never addresses
    // outside it.
    if (buf == nullptr || x < 0 || y < 0 || x >= static_cast<int32_t>(buf->header.w) ||
        y >= static_cast<int32_t>(buf->header.h)) {
        return;
    }
    write_px(buf, x, y, color, opa);
    lv_obj_invalidate(obj);
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    if (buf == nullptr) return;
    for (uint32_t y = 0; y < buf->header.h; y++) {
        for (uint32_t x = 0; x < buf->header.w; x++) write_px(buf, x, y, color, opa);
    }
    // One invalidation after the whole fill rather than one per pixel.
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    lv_draw_buf_t* buf = as_canvas(canvas)->draw_buf;
    // Zeroing leaves no tasks and no parent. A buf_area at the origin makes task coordinates
    // relative to the canvas, and the clip area starts as the whole buffer.
    memset(layer, 0, sizeof(*layer));
    layer->draw_buf = buf;
    layer->color_format = static_cast<lv_color_format_t>(buf->header.cf);
    layer->buf_area = {0, 0, static_cast<int32_t>(buf->header.w) - 1, static_cast<int32_t>(buf->header.h) - 1};
    layer->_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    // Blocks until the draw thread has rendered the layer's tasks and they have been freed.
    lv_draw_dispatch_layer(layer);
    lv_obj_invalidate(canvas);
}
