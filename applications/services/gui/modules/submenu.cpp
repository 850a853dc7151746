/*
 * Builds the submenu on the library's object classes. The submenu object holds a focus group, and
 * each item is a row with a cursor, a wrapping text label and a ListItemAction. Input from the
 * widget layer reaches submenu_input, and the shared list helpers then move the focus or call the
 * focused item's callback. Only the cursor takes the item's focused state, so styles can show it
 * on the focused row alone.
 */
#include "applications/services/gui/modules/submenu.h"

#include <stddef.h>

#include "applications/services/gui/modules/list_container_i.h"
#include "applications/services/gui/modules/widget_i.h"
#include "core/check.h"

// Widget must stay first: the library object is cast straight to Submenu, and sizeof(Submenu) in
// the class reserves room for `group`.
struct Submenu {
    Widget base;
    lv_group_t* group;
};

// Starts with the library object, so an object of submenu_item_lvgl_class can be cast to
// SubmenuItem.
typedef struct {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    ListItemAction action; /* index, callback, context */
} SubmenuItem;

extern "C" {
extern const lv_obj_class_t submenu_item_lvgl_class;
extern const lv_obj_class_t submenu_cursor_lvgl_class;
}

namespace {

// Lets the shared list helpers find `action` inside each SubmenuItem.
constexpr size_t kActionOffset = offsetof(SubmenuItem, action);

void submenu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // One group per submenu, deleted by submenu_lvgl_destructor.
    reinterpret_cast<Submenu*>(obj)->group = list_container_construct(obj);
}

void submenu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    list_container_destruct(reinterpret_cast<Submenu*>(obj)->group);
}

void submenu_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    list_item_construct(obj);
    item->cursor = list_item_label(obj, &submenu_cursor_lvgl_class, "\xE2\x96\xB9"); /* U+25B9 */
    item->label = list_item_label(obj, nullptr, "");
    // Long text breaks onto more lines, and the row grows in height to fit it.
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
}

void submenu_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; a result other than OK ends handling.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    // Only the cursor follows focus, so its style can show it on the focused row alone.
    lv_obj_t** const parts[] = {&item->cursor};
    list_item_follow_focus(e, parts, 1);
}

bool submenu_input(Widget* widget, const InputEvent* event) {
    return list_input_choose(reinterpret_cast<Submenu*>(widget)->group, kActionOffset, event);
}

Submenu* checked(const Submenu* submenu) {
    vexo_check(submenu);
    return const_cast<Submenu*>(submenu);
}

}  // namespace

extern "C" {

// The submenu fills its parent; rows in submenu_item_lvgl_class span its width and grow with their
// content.
const lv_obj_class_t submenu_lvgl_class = {
    &widget_lvgl_class, submenu_lvgl_constructor, submenu_lvgl_destructor, nullptr, nullptr, "widget-submenu",
    LV_PCT(100), LV_PCT(100), LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(Submenu), 0,
};
const lv_obj_class_t submenu_item_lvgl_class = {
    &lv_obj_class, submenu_item_lvgl_constructor, nullptr, submenu_item_lvgl_event, nullptr, "submenu-item",
    LV_PCT(100), LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(SubmenuItem), 0,
};
const lv_obj_class_t submenu_cursor_lvgl_class = {
    &lv_label_class, nullptr, nullptr, nullptr, nullptr, "submenu-cursor", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0,
};

Submenu* submenu_alloc(Widget* parent) {
    Submenu* submenu = reinterpret_cast<Submenu*>(widget_create_object(&submenu_lvgl_class, parent));
    widget_set_input_feed_callback(&submenu->base, submenu_input);
    return submenu;
}

void submenu_free(Submenu* submenu) {
    // Deleting the object also deletes every item and, through the destructor, the group.
    lv_obj_delete(&checked(submenu)->base.base);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &checked(submenu)->base;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context) {
    checked(submenu);
    vexo_check(label);
    lv_obj_t* obj = lv_obj_class_create_obj(&submenu_item_lvgl_class, &submenu->base.base);
    lv_obj_class_init_obj(obj);
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    lv_label_set_text(item->label, label);
    item->action = ListItemAction{index, callback, context};
    // Added after its action is set; group order follows add order.
    lv_group_add_obj(submenu->group, obj);
}

void submenu_reset(Submenu* submenu) {
    checked(submenu);
    // Removes all items and scrolls back to the top; the group itself stays for new items.
    list_container_reset(&submenu->base.base, submenu->group);
}

uint32_t submenu_get_selected_item_index(const Submenu* submenu) {
    const ListItemAction* action = list_focused_action(checked(submenu)->group, kActionOffset);
    // 0 both for an empty submenu and for a focused item with index 0.
    return action != nullptr ? action->index : 0;
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    list_focus_index(checked(submenu)->group, kActionOffset, index);
}

}  // extern "C"
