/* Refreshing displays: invalid areas are collected, joined, and redrawn object by
 * object; the frame then goes to the flush callback. */
#ifndef LV_REFR_H
#define LV_REFR_H

#include "lv_draw.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks an area of the display (screen coordinates) for redrawing; null forgets every
 * marked area. */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);
/* Lays out and redraws the display (every display when null) at once. */
void lv_refr_now(lv_display_t* disp);
/* The display being refreshed, which drawing outside a refresh uses too. */
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);
/* Draws the object and its children into the layer, within the layer's clip area. */
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj);
/* The refresh timer's callback. */
void lv_display_refr_timer(lv_timer_t* timer);

#ifdef __cplusplus
}
#endif

#endif
