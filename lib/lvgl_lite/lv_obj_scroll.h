/* Scrolling: an offset of the children inside their parent, set by program (no
 * animation: scrolling jumps), with snapping of a focused child and the scrollbar. */
#ifndef LV_OBJ_SCROLL_H
#define LV_OBJ_SCROLL_H

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
/* How far the content reaches below the visible part. */
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* Scrolls the parent so that the object is in view (centred when the parent snaps to
 * the centre), within the parent's content. */
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);

/* Draws the vertical scrollbar when the content is taller than the object. */
void _lv_obj_draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif

#endif
