/* Animations: the library here runs none (scrolling jumps, label scroll modes clip), so
 * no event ever carries one; the setters exist for code written against the full
 * interface, which may adjust an animation it is handed. */
#ifndef LV_ANIM_H
#define LV_ANIM_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_anim_t {
    uint32_t duration;
};

void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);

#ifdef __cplusplus
}
#endif

#endif
