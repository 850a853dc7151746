/*
 * Keeps focus groups: a heap array of object pointers, one focused index (-1 for none), a wrap bit
 * and an editing bit. Every focus change goes through set_focus, which clears FOCUSED and EDITED
 * from the old object and sends it DEFOCUSED, then stores the new index, marks the new object and
 * sends it FOCUSED. Objects point back through obj->group, and add, remove and delete keep both
 * sides in step. One group may be the process-wide default, which deleting it clears.
 */
#include "lv_group.h"

#include <stdlib.h>
#include <string.h>

#include "lv_obj.h"
#include "lv_obj_scroll.h"

namespace {

lv_group_t* g_default = nullptr;

void set_focus(lv_group_t* group, int32_t index) {
    // Refocusing the current index sends no events; index -1 only defocuses.
    if (group->focused == index) return;
    if (group->focused >= 0) {
        lv_obj_t* old = group->objs[group->focused];
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED);
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, group);
    }
    group->focused = index;
    if (index < 0) return;
    lv_obj_t* obj = group->objs[index];
    // In editing mode the newly focused object also gets EDITED, so the edit state follows focus.
    lv_obj_add_state(obj, group->editing ? LV_STATE_FOCUSED | LV_STATE_EDITED : LV_STATE_FOCUSED);
    lv_obj_send_event(obj, LV_EVENT_FOCUSED, group);
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
}

void move_focus(lv_group_t* group, int32_t step) {
    if (group->obj_cnt == 0) return;
    const int32_t count = static_cast<int32_t>(group->obj_cnt);
    // With nothing focused the first object is chosen whatever the step. With 3 objects and wrap
    // on, focus 2 plus 1 gives 3 and (3 + 3) % 3 = 0; focus 0 minus 1 gives -1 and (-1 + 3) % 3 =
    // 2. Without wrap focus stays at the end.
    int32_t next = group->focused < 0 ? 0 : group->focused + step;
    if (next < 0 || next >= count) {
        if (!group->wrap) return;
        next = (next + count) % count;
    }
    set_focus(group, next);
}

}  // namespace

lv_group_t* lv_group_create(void) {
    lv_group_t* group = static_cast<lv_group_t*>(calloc(1, sizeof(lv_group_t)));
    group->focused = -1;
    group->wrap = 1;
    return group;
}

void lv_group_delete(lv_group_t* group) {
    if (group == nullptr) return;
    lv_group_remove_all_objs(group);
    if (g_default == group) g_default = nullptr;
    free(group);
}

void lv_group_set_default(lv_group_t* group) { g_default = group; }

lv_group_t* lv_group_get_default(void) { return g_default; }

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    // Adding to its own group does nothing; from another group it is removed first, so an object
    // is in one group at most.
    if (obj->group == group) return;
    if (obj->group != nullptr) lv_group_remove_obj(obj);
    group->objs = static_cast<lv_obj_t**>(realloc(group->objs, (group->obj_cnt + 1) * sizeof(lv_obj_t*)));
    group->objs[group->obj_cnt++] = obj;
    obj->group = group;
    // With no focus, index 0 is focused, which is the new object only when the group was empty.
    if (group->focused < 0) set_focus(group, 0);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* group = obj->group;
    if (group == nullptr) return;
    int32_t index = -1;
    for (uint32_t i = 0; i < group->obj_cnt; i++) {
        if (group->objs[i] == obj) index = static_cast<int32_t>(i);
    }
    if (index < 0) return;
    const bool was_focused = group->focused == index;
    // Defocusing before the shift lets set_focus still reach the object at its old index.
    if (was_focused) set_focus(group, -1);
    memmove(&group->objs[index], &group->objs[index + 1], (group->obj_cnt - index - 1) * sizeof(lv_obj_t*));
    group->obj_cnt--;
    obj->group = nullptr;
    // Entries after the removed one move down by one, and a focus past it follows them: with focus
    // at 3 and index 1 removed, focus becomes 2.
    if (!was_focused && group->focused > index) group->focused--;
    // The focus moves on to the next object that is not on its way out too.
    for (uint32_t k = 0; was_focused && k < group->obj_cnt; k++) {
        // Starts at the removed index, which now holds the following object, and wraps: removing
        // focused index 2 of 4 tries 2, then 0, then 1 of the remaining 3. If all remaining
        // objects are being deleted, focus stays at -1.
        const uint32_t i = (static_cast<uint32_t>(index) + k) % group->obj_cnt;
        if (!group->objs[i]->being_deleted) {
            set_focus(group, static_cast<int32_t>(i));
            break;
        }
    }
}

void lv_group_remove_all_objs(lv_group_t* group) {
    // Defocus while objs still holds the focused object, then cut every back-pointer before the
    // array is freed.
    set_focus(group, -1);
    for (uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group = nullptr;
    free(group->objs);
    group->objs = nullptr;
    group->obj_cnt = 0;
}

void lv_group_focus_obj(lv_obj_t* obj) {
    lv_group_t* group = obj->group;
    if (group == nullptr) return;
    for (uint32_t i = 0; i < group->obj_cnt; i++) {
        if (group->objs[i] == obj) set_focus(group, static_cast<int32_t>(i));
    }
}

void lv_group_focus_next(lv_group_t* group) { move_focus(group, 1); }

void lv_group_focus_prev(lv_group_t* group) { move_focus(group, -1); }

lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    return group->focused >= 0 ? group->objs[group->focused] : nullptr;
}

void lv_group_set_wrap(lv_group_t* group, bool en) { group->wrap = en; }

bool lv_group_get_wrap(lv_group_t* group) { return group->wrap; }

void lv_group_set_editing(lv_group_t* group, bool edit) {
    group->editing = edit;
    lv_obj_t* focused = lv_group_get_focused(group);
    // Only the focused object's EDITED state changes now; others get it from set_focus when focus
    // reaches them.
    if (focused != nullptr) lv_obj_set_state(focused, LV_STATE_EDITED, edit);
}

bool lv_group_get_editing(const lv_group_t* group) { return group->editing; }

uint32_t lv_group_get_obj_count(lv_group_t* group) { return group->obj_cnt; }

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return obj->group; }
