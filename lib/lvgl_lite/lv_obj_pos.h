/* Size, position and layout of objects. Sizes and positions are style values (pixels,
 * percentages of the parent's content area, or the size of the content); the layout
 * pass turns them into coordinates before every refresh. */
#ifndef LV_OBJ_POS_H
#define LV_OBJ_POS_H

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);

/* Coordinates after the last layout pass (call lv_obj_update_layout first for fresh ones). */
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
/* Lays out the object's screen if anything on it changed. */
void lv_obj_update_layout(const lv_obj_t* obj);
/* The size of the object's own content changed (e.g. a label's text). */
bool lv_obj_refresh_self_size(lv_obj_t* obj);

/* Layout internals shared with the flex layout. */
typedef struct {
    int32_t w;
    int32_t h;
} _lv_obj_size_t;
/* The object's size from its styles; `avail_w`/`avail_h` are the parent's content size,
 * negative when it is not known (a parent sized by its content). */
_lv_obj_size_t _lv_obj_measure(lv_obj_t* obj, int32_t avail_w, int32_t avail_h);
/* Sets the coordinates (with the translation styles), redraws the old and new areas,
 * and lays out the children inside. */
void _lv_obj_place(lv_obj_t* obj, int32_t x, int32_t y, _lv_obj_size_t size);

#ifdef __cplusplus
}
#endif

#endif
