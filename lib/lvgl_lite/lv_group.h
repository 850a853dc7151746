/* Focus groups: an ordered set of objects of which one is focused (state and events
 * follow), optionally being edited; focus moves with or without wrapping around. */
#ifndef LV_GROUP_H
#define LV_GROUP_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_group_t {
    lv_obj_t** objs;
    uint32_t obj_cnt;
    int32_t focused; /* index, -1 for none */
    uint8_t wrap : 1;
    uint8_t editing : 1;
    void* user_data;
};

lv_group_t* lv_group_create(void);
/* Leaves its objects, unfocused; the objects stay. */
void lv_group_delete(lv_group_t* group);
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
/* The first object added is focused. An object is in one group at most. */
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(lv_group_t* group);
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);
uint32_t lv_group_get_obj_count(lv_group_t* group);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
