/* The variable-item list widget: a column of items, each a label and an editor showing
 * a value between two arrows: a number with a suffix (spinbox), a duration in minutes
 * shown as hours and minutes (timebox), one of a list of texts (selector) or On / Off
 * (switch).
 *
 * Keys (short presses and repeats): Up and Down move the focus (no wrap-around); Left
 * and Right step the focused item's value down and up; Ok toggles a switch, and on other
 * items starts editing, where Up and Right step up, Down and Left step down, and Ok or
 * Back end the editing. A value stepped by a key calls the item's change callback. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_VAR_ITEM_LIST_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_VAR_ITEM_LIST_H

#include <stdint.h>

#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

/* Flags of an item (var_item_set_flags). */
typedef enum {
    VarItemFlagNone = 0,
    /* Stepping past one end continues at the other. */
    VarItemFlagWrap = 1U << 0,
    /* Keys do not change the value (the arrows show as disabled). */
    VarItemFlagReadOnly = 1U << 1,
} VarItemFlag;

/* One choice of a key-value selector: the text shown and the value it stands for. */
typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/* New items, focused when they are the first; their value starts at the minimum (the
 * first choice, Off). `suffix` may be null; the texts are copied. A step of 0, a
 * minimum above the maximum or a selector without choices is fatal. */
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char** choice_text, uint32_t choice_count, VarItemChangeCallback callback,
                                    void* context);
/* A selector of the choices' keys; its value is the index of the chosen one (see
 * var_item_set_value_key_value for choosing by value). */
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue* choices, uint32_t choice_count,
                                              VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context);

/* Kept within the item's range (a selector's value is the choice's index). */
void var_item_set_value(VarItem* item, int32_t value);
/* Chooses the entry of `choices` (the array the selector was made from) whose value is
 * `value`; nothing changes when none is. */
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choices, int32_t value);
int32_t var_item_get_value(const VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
