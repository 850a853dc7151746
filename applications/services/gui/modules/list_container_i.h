/* What the three list widgets (menu, submenu, variable-item list) share: the container
 * (a column with a focus group that does not wrap around, scrolling that jumps), the
 * item row (not scrollable, scrolled into view when focused), focus moves by key, and
 * the parts of an item that show the focus with it. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_LIST_CONTAINER_I_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_LIST_CONTAINER_I_H

#include <stddef.h>
#include <stdint.h>

#include "applications/services/gui/input_event.h"
#include "lib/lvgl_lite/lvgl.h"

/* What an item of a menu or submenu does when chosen. */
typedef void (*ListItemCallback)(uint32_t index, void* context);

typedef struct {
    uint32_t index;
    ListItemCallback callback;
    void* context;
} ListItemAction;

/* The container's column and scrolling; returns its new focus group. */
lv_group_t* list_container_construct(lv_obj_t* container);
void list_container_destruct(lv_group_t* group);
/* Deletes every item. */
void list_container_reset(lv_obj_t* container, lv_group_t* group);

/* The row of an item, added to the container's group. */
void list_item_construct(lv_obj_t* item);
/* A library label child of `parent` of the given class (null: the plain label). */
lv_obj_t* list_item_label(lv_obj_t* parent, const lv_obj_class_t* cls, const char* text);
/* On focus and defocus, the focused state follows on the item's `parts`. An item being
 * deleted loses its parts before it leaves its group (which defocuses it), so they are
 * forgotten when its deletion begins. */
void list_item_follow_focus(lv_event_t* e, lv_obj_t** const* parts, size_t count);

/* Keys acted on: short presses and repeats. */
bool list_input_is_step(const InputEvent* event);
/* Up and Down move the focus (no wrap-around); true when the key was one of them. */
bool list_input_move_focus(lv_group_t* group, const InputEvent* event);

/* Items of menus and submenus: the action of the item the group has in focus. */
const ListItemAction* list_focused_action(lv_group_t* group, size_t action_offset);
/* Focuses the item whose action has `index`; nothing changes when none has. */
void list_focus_index(lv_group_t* group, size_t action_offset, uint32_t index);
/* Ok on the focused item calls its callback; Up and Down move the focus. */
bool list_input_choose(lv_group_t* group, size_t action_offset, const InputEvent* event);

#endif
