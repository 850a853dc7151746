/*
 * Stores an animation's duration; a null animation pointer is ignored.
 */
#include "lv_anim.h"

void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    if (a != nullptr) a->duration = duration;
}
