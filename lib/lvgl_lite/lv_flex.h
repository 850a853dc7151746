/* The flex layout: children in a row or a column, with gaps, growth and placement on
 * both axes. */
#ifndef LV_FLEX_H
#define LV_FLEX_H

#include "lv_obj.h"
#include "lv_obj_pos.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

/* Internals of the layout pass. */
bool _lv_flex_is_used(const lv_obj_t* obj);
/* Children of a flex container laid out along its flow (without wrapping into further
 * tracks). */
void _lv_flex_place_children(lv_obj_t* obj);
/* The size the children take when the container is sized by its content. */
_lv_obj_size_t _lv_flex_content_size(lv_obj_t* obj, int32_t content_w);

#ifdef __cplusplus
}
#endif

#endif
