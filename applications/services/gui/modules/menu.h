/* The menu widget: a column of items, each with an icon, a label, a sub-label and an
 * arrow, one of them focused. Up and Down move the focus (no wrap-around), Ok calls the
 * focused item's callback with its index. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_MENU_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_MENU_H

#include <stdint.h>

#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;
typedef void (*MenuItemCallback)(uint32_t index, void* context);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);
/* `label` is required; `sub_label` and `icon_source` (an image path, "C:/...") may be
 * null. The first item added is focused. */
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);
/* Removes every item. */
void menu_reset(Menu* menu);
/* The index of the focused item; 0 for an empty menu. */
uint32_t menu_get_selected_item_index(const Menu* menu);
/* Focuses the item with that index; nothing changes when there is none. */
void menu_set_selected_item_index(Menu* menu, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
