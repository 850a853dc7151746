/*
 * Builds the menu on the library's object classes. The menu object holds a focus group, and each
 * item is a row object holding an icon, a label, a sub-label, an arrow and its ListItemAction. Key
 * input from the widget layer goes to menu_input, and the shared list helpers then move the focus
 * or call the focused item's callback. The icon, sub-label and arrow take the item's focused
 * state, so styles can highlight them.
 */
#include "applications/services/gui/modules/menu.h"

#include <stddef.h>

#include "applications/services/gui/modules/list_container_i.h"
#include "applications/services/gui/modules/widget_i.h"
#include "core/check.h"

// Widget must stay the first member: the library object pointer is cast straight to Menu, and the
// instance size in menu_lvgl_class reserves room for `group`.
struct Menu {
    Widget base;
    lv_group_t* group;
};

// Starts with the library object, so the object created with menu_item_lvgl_class (instance size
// sizeof(MenuItem)) can be cast to MenuItem.
typedef struct {
    lv_obj_t base;
    lv_obj_t* icon;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    ListItemAction action; /* index, callback, context */
} MenuItem;

extern "C" {
extern const lv_obj_class_t menu_item_lvgl_class;
extern const lv_obj_class_t menu_icon_lvgl_class;
extern const lv_obj_class_t menu_sublabel_lvgl_class;
extern const lv_obj_class_t menu_arrow_lvgl_class;
}

namespace {

// Passed to every shared lookup, so the helpers can find `action` inside a MenuItem.
constexpr size_t kActionOffset = offsetof(MenuItem, action);

void menu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Each menu owns one group; menu_lvgl_destructor deletes it when the menu object is deleted.
    reinterpret_cast<Menu*>(obj)->group = list_container_construct(obj);
}

void menu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    list_container_destruct(reinterpret_cast<Menu*>(obj)->group);
}

void menu_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    list_item_construct(obj);
    item->icon = lv_obj_class_create_obj(&menu_icon_lvgl_class, obj);
    lv_obj_class_init_obj(item->icon);
    item->label = list_item_label(obj, nullptr, "");
    // The label takes all free width, which pushes the sub-label and arrow to the right edge of
    // the row.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = list_item_label(obj, &menu_sublabel_lvgl_class, "");
    // A long sub-label is cut off instead of wrapping, so the row keeps one line for it.
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = list_item_label(obj, &menu_arrow_lvgl_class, "\xE2\x96\xB6"); /* U+25B6 */
}

void menu_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; any result other than OK stops the event here.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    MenuItem* item = reinterpret_cast<MenuItem*>(lv_event_get_current_target_obj(e));
    // The main label is left out, so it keeps its style when focused.
    lv_obj_t** const parts[] = {&item->icon, &item->sub_label, &item->arrow};
    list_item_follow_focus(e, parts, 3);
}

bool menu_input(Widget* widget, const InputEvent* event) {
    // Menu starts with Widget, so the widget pointer handed back by the input feed casts to the
    // menu.
    return list_input_choose(reinterpret_cast<Menu*>(widget)->group, kActionOffset, event);
}

Menu* checked(const Menu* menu) {
    vexo_check(menu);
    return const_cast<Menu*>(menu);
}

}  // namespace

extern "C" {

// Fills the whole parent; sizeof(Menu) makes the library allocate room for the group pointer after
// the widget.
const lv_obj_class_t menu_lvgl_class = {
    &widget_lvgl_class, menu_lvgl_constructor, menu_lvgl_destructor, nullptr, nullptr, "widget-menu", LV_PCT(100),
    LV_PCT(100), LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(Menu), 0,
};
// Rows span the menu's width and are as tall as their content.
const lv_obj_class_t menu_item_lvgl_class = {
    &lv_obj_class, menu_item_lvgl_constructor, nullptr, menu_item_lvgl_event, nullptr, "menu-item", LV_PCT(100),
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(MenuItem), 0,
};
const lv_obj_class_t menu_icon_lvgl_class = {
    &lv_image_class, nullptr, nullptr, nullptr, nullptr, "menu-icon", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0,
};
const lv_obj_class_t menu_sublabel_lvgl_class = {
    &lv_label_class, nullptr, nullptr, nullptr, nullptr, "menu-sublabel", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0,
};
const lv_obj_class_t menu_arrow_lvgl_class = {
    &lv_label_class, nullptr, nullptr, nullptr, nullptr, "menu-arrow", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0,
};

Menu* menu_alloc(Widget* parent) {
    Menu* menu = reinterpret_cast<Menu*>(widget_create_object(&menu_lvgl_class, parent));
    widget_set_input_feed_callback(&menu->base, menu_input);
    return menu;
}

void menu_free(Menu* menu) {
    // Deleting the object deletes all item children and runs menu_lvgl_destructor, which deletes
    // the group.
    lv_obj_delete(&checked(menu)->base.base);
}

Widget* menu_get_base(Menu* menu) {
    return &checked(menu)->base;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    // Called for its check only; the result is unused.
    checked(menu);
    vexo_check(label);
    lv_obj_t* obj = lv_obj_class_create_obj(&menu_item_lvgl_class, &menu->base.base);
    lv_obj_class_init_obj(obj);
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    // Without a source, the icon image keeps no source.
    if(icon_source != nullptr) lv_image_set_src(item->icon, icon_source);
    lv_label_set_text(item->label, label);
    lv_label_set_text(item->sub_label, sub_label != nullptr ? sub_label : "");
    // The action is stored before the item joins the group, so a focused item always has one.
    item->action = ListItemAction{index, callback, context};
    // Joining the group last makes group order equal add order, which sets the Up/Down order and
    // which item list_focus_index finds first.
    lv_group_add_obj(menu->group, obj);
}

void menu_reset(Menu* menu) {
    checked(menu);
    list_container_reset(&menu->base.base, menu->group);
}

uint32_t menu_get_selected_item_index(const Menu* menu) {
    const ListItemAction* action = list_focused_action(checked(menu)->group, kActionOffset);
    // An empty menu and a focused item with index 0 both give 0.
    return action != nullptr ? action->index : 0;
}

void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    list_focus_index(checked(menu)->group, kActionOffset, index);
}

}  // extern "C"
