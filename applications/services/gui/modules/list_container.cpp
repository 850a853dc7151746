/*
 * Turns a container object into a vertical list with its own focus group, and turns each child row
 * into a focusable, non-scrolling item. Menus and submenus store a ListItemAction at a fixed byte
 * offset inside each item object. The lookup helpers read that action through the offset, so a
 * group passed to them must hold only items of the one type that offset was taken from.
 */
#include "applications/services/gui/modules/list_container_i.h"

#include "core/check.h"

namespace {

/* Scrolling jumps: an animation the library hands over is cut to nothing. */
void scroll_begin(lv_event_t* e) {
    // Setting the duration to 0 makes each library scroll animation land at once instead of
    // sliding.
    lv_anim_set_duration(lv_event_get_scroll_anim(e), 0);
}

// Reads the action stored `action_offset` bytes after the start of the item object; the item must
// really contain a ListItemAction there.
const ListItemAction* action_of(lv_obj_t* item, size_t action_offset) {
    return reinterpret_cast<const ListItemAction*>(reinterpret_cast<const char*>(item) + action_offset);
}

}  // namespace

lv_group_t* list_container_construct(lv_obj_t* container) {
    lv_obj_set_flex_flow(container, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(container, scroll_begin, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_group_t* group = lv_group_create();
    lv_group_set_wrap(group, false);
    return group;
}

void list_container_destruct(lv_group_t* group) {
    lv_group_delete(group);
}

void list_container_reset(lv_obj_t* container, lv_group_t* group) {
    // The group is emptied first, so the children are no longer group members when lv_obj_clean
    // deletes them.
    lv_group_remove_all_objs(group);
    lv_obj_clean(container);
    // Without this, items added after a reset could appear at the old scroll position.
    lv_obj_scroll_to_y(container, 0, LV_ANIM_OFF);
}

void list_item_construct(lv_obj_t* item) {
    lv_obj_set_flex_flow(item, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(item, LV_OBJ_FLAG_SCROLLABLE);
    // With this flag, the container scrolls a row into view whenever the group focuses it.
    lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

lv_obj_t* list_item_label(lv_obj_t* parent, const lv_obj_class_t* cls, const char* text) {
    lv_obj_t* label = lv_obj_class_create_obj(cls != nullptr ? cls : &lv_label_class, parent);
    lv_obj_class_init_obj(label);
    lv_label_set_text(label, text);
    return label;
}

void list_item_follow_focus(lv_event_t* e, lv_obj_t** const* parts, size_t count) {
    const lv_event_code_t code = lv_event_get_code(e);
    // Only the item's own deletion clears the parts; a delete event whose target is another object
    // is ignored like any event other than focus or defocus.
    if(code == LV_EVENT_DELETE && lv_event_get_target(e) == lv_event_get_current_target(e)) {
        for(size_t i = 0; i < count; i++) *parts[i] = nullptr;
        return;
    }
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    for(size_t i = 0; i < count; i++) {
        if(*parts[i] == nullptr) continue;
        lv_obj_set_state(*parts[i], LV_STATE_FOCUSED, code == LV_EVENT_FOCUSED);
    }
}

bool list_input_is_step(const InputEvent* event) {
    return event->type == InputTypeShort || event->type == InputTypeRepeat;
}

bool list_input_move_focus(lv_group_t* group, const InputEvent* event) {
    if(event->key == InputKeyUp) {
        // Presses, releases and long presses of Up and Down still return true, so they are
        // consumed without moving the focus.
        if(list_input_is_step(event)) lv_group_focus_prev(group);
        return true;
    }
    if(event->key == InputKeyDown) {
        if(list_input_is_step(event)) lv_group_focus_next(group);
        return true;
    }
    return false;
}

const ListItemAction* list_focused_action(lv_group_t* group, size_t action_offset) {
    lv_obj_t* focused = lv_group_get_focused(group);
    return focused != nullptr ? action_of(focused, action_offset) : nullptr;
}

void list_focus_index(lv_group_t* group, size_t action_offset, uint32_t index) {
    // Scans the group's members in the order they were added, so with duplicate indexes the first
    // one added wins.
    for(uint32_t i = 0; i < group->obj_cnt; i++) {
        if(action_of(group->objs[i], action_offset)->index == index) {
            lv_group_focus_obj(group->objs[i]);
            return;
        }
    }
}

bool list_input_choose(lv_group_t* group, size_t action_offset, const InputEvent* event) {
    if(list_input_move_focus(group, event)) return true;
    if(event->key != InputKeyOk) return false;
    const ListItemAction* action = list_focused_action(group, action_offset);
    // An empty list lets Ok through unconsumed.
    if(action == nullptr) return false;
    // Only a short press runs the callback; repeats and long presses of Ok are consumed silently.
    if(event->type == InputTypeShort && action->callback != nullptr) action->callback(action->index, action->context);
    return true;
}
