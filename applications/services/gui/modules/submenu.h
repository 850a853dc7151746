/* The submenu widget: a column of text items with a cursor on the focused one. Up and
 * Down move the focus (no wrap-around), Ok calls the focused item's callback. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_SUBMENU_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_SUBMENU_H

#include <stdint.h>

#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;
typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);
/* `label` is required. The first item added is focused. */
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context);
void submenu_reset(Submenu* submenu);
/* The index of the focused item; 0 for an empty submenu. */
uint32_t submenu_get_selected_item_index(const Submenu* submenu);
/* Focuses the item with that index; nothing changes when there is none. */
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
