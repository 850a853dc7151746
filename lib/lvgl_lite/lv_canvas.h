/* Canvases: an image whose pixels are a draw buffer the program draws into, directly
 * or through a layer of draw tasks rendered at lv_canvas_finish_layer. */
#ifndef LV_CANVAS_H
#define LV_CANVAS_H

#include "lv_draw.h"
#include "lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_image_t img;
    lv_draw_buf_t* draw_buf; /* the caller's */
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
/* Writes one pixel (ignored outside the buffer); redraws the canvas. */
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
/* A layer over the whole buffer, in canvas coordinates. */
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer);
/* Renders the layer's tasks into the buffer and redraws the canvas. */
void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif

#endif
