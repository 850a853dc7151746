/* Rectangles with inclusive corners. */
#ifndef LV_AREA_H
#define LV_AREA_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t lv_area_get_width(const lv_area_t* area);
int32_t lv_area_get_height(const lv_area_t* area);
uint32_t lv_area_get_size(const lv_area_t* area);
void lv_area_copy(lv_area_t* dest, const lv_area_t* src);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);
/* The common part of a and b in `result`; false (and `result` undefined) when there is none. */
bool lv_area_intersect(lv_area_t* result, const lv_area_t* a, const lv_area_t* b);
/* The smallest area holding both. */
void lv_area_join(lv_area_t* result, const lv_area_t* a, const lv_area_t* b);
bool lv_area_is_on(const lv_area_t* a, const lv_area_t* b);
/* `inner` lies wholly inside `outer`. */
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer, int32_t radius);
bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* point, int32_t radius);

#ifdef __cplusplus
}
#endif

#endif
