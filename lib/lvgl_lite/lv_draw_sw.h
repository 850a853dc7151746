/* The software renderer: draw tasks into L8, RGB888 and ARGB8888 buffers. Rounded
 * corners are cut by pixel centres (no anti-aliasing); glyphs are 1 bit per pixel. */
#ifndef LV_DRAW_SW_H
#define LV_DRAW_SW_H

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_draw_sw_render_task(lv_layer_t* layer, const lv_draw_task_t* task);

#ifdef __cplusplus
}
#endif

#endif
