/*
 * Builds a list of setting rows on the library's object classes. Each row holds a cursor, a label
 * and an editor child; the editor keeps a value clamped to min..max and shows it as a number with
 * a suffix, a minutes-as-h:mm time, a choice text, or On/Off. Left and Right step the focused
 * row's value directly. Ok flips a switch, or puts any other writable row into edit mode, which
 * the list records in `edited` and marks with LV_STATE_EDITED. In edit mode Up and Down also step
 * the value, and Ok or Back leave it. The editor owns copies of its suffix and choice texts and
 * frees them when it is deleted.
 */
#include "applications/services/gui/modules/var_item_list.h"

#include <stdlib.h>
#include <string.h>

#include "applications/services/gui/modules/list_container_i.h"
#include "applications/services/gui/modules/widget_i.h"
#include "core/check.h"

LV_FONT_DECLARE(lv_font_tiny5_8)

typedef struct {
    // The pointer array sits right after this record in one calloc block; each text is its own
    // strdup copy.
    char** text; /* count owned texts, in the same allocation as the record */
    uint32_t count;
} VarItemSelectorChoices;

typedef struct VarItemEditor {
    lv_obj_t base;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    // The range is inclusive; add_item requires min <= max and step > 0.
    int32_t min;
    int32_t max;
    int32_t step;
    // For a selector, an index into `choices`; for a timebox, minutes.
    int32_t value;
    uint32_t flags;
    char* suffix;
    VarItemSelectorChoices* choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
} VarItemEditor;

struct VarItemList {
    Widget base;
    lv_group_t* group;
    // The editor currently in edit mode, or null when none is.
    VarItemEditor* edited;
};

struct VarItem {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    // A child object of the item, created in var_item_lvgl_constructor.
    VarItemEditor* editor;
};

extern "C" {
extern const lv_obj_class_t var_item_lvgl_class;
extern const lv_obj_class_t var_item_editor_lvgl_class;
extern const lv_obj_class_t var_item_cursor_lvgl_class;
extern const lv_obj_class_t var_item_arrow_lvgl_class;
}

namespace {

// Used both as the row cursor and as the right editor arrow.
constexpr const char* kCursor = "\xE2\x96\xB9";    /* U+25B9 */
constexpr const char* kArrowLeft = "\xE2\x97\x83"; /* U+25C3 */

void var_item_list_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<VarItemList*>(obj)->group = list_container_construct(obj);
}

void var_item_list_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    list_container_destruct(reinterpret_cast<VarItemList*>(obj)->group);
}

void var_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItem* item = reinterpret_cast<VarItem*>(obj);
    list_item_construct(obj);
    item->cursor = list_item_label(obj, &var_item_cursor_lvgl_class, kCursor);
    item->label = list_item_label(obj, nullptr, "");
    // The label grows to fill the row, so the editor sits at the right end.
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    item->editor = reinterpret_cast<VarItemEditor*>(lv_obj_class_create_obj(&var_item_editor_lvgl_class, obj));
    // The editor is a separate library object child, and it gets its own constructor and
    // destructor.
    lv_obj_class_init_obj(&item->editor->base);
}

void var_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    VarItem* item = reinterpret_cast<VarItem*>(lv_event_get_current_target_obj(e));
    lv_obj_t** const parts[] = {&item->cursor};
    list_item_follow_focus(e, parts, 1);
}

void var_item_editor_lvlgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    /* The small front font has the triangles; the others take plain brackets. */
    const bool triangles = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    editor->arrow_left = list_item_label(obj, &var_item_arrow_lvgl_class, triangles ? kArrowLeft : "<");
    editor->text = list_item_label(obj, nullptr, "");
    editor->arrow_right = list_item_label(obj, &var_item_arrow_lvgl_class, triangles ? kCursor : ">");
}

void var_item_editor_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    free(editor->suffix);
    editor->suffix = nullptr;
    if(editor->choices != nullptr) {
        // A choices record only exists with at least one text, because choices_alloc requires
        // count > 0.
        vexo_check(editor->choices->text != nullptr && editor->choices->count > 0);
        // Each text was a separate strdup, so each is freed before the shared block.
        for(uint32_t i = 0; i < editor->choices->count; i++) free(editor->choices->text[i]);
        free(editor->choices);
        editor->choices = nullptr;
    }
}

VarItemList* checked(const VarItemList* list) {
    vexo_check(list);
    return const_cast<VarItemList*>(list);
}

VarItemEditor* editor_of(const VarItem* item) {
    vexo_check(item);
    return item->editor;
}

VarItemSelectorChoices* choices_alloc(uint32_t count) {
    vexo_check(count > 0);
    VarItemSelectorChoices* choices =
        static_cast<VarItemSelectorChoices*>(calloc(1, sizeof(VarItemSelectorChoices) + count * sizeof(char*)));
    choices->text = reinterpret_cast<char**>(choices + 1);
    choices->count = count;
    return choices;
}

/* The value's text and the arrows that can still step it. */
void show_value(VarItemEditor* editor) {
    const char* suffix = editor->suffix != nullptr ? editor->suffix : "";
    // Widened to long to match the %ld conversions.
    const long value = editor->value;
    switch(editor->type) {
    case VarItemTypeSpinbox:
        lv_label_set_text_fmt(editor->text, "%ld%s", value, suffix);
        break;
    case VarItemTypeTimebox:
        // Minutes shown as hours and minutes: 125 becomes "2:05".
        lv_label_set_text_fmt(editor->text, "%ld:%02ld", value / 60, value % 60);
        break;
    case VarItemTypeSelector:
        lv_label_set_text_fmt(editor->text, "%s%s", editor->choices->text[editor->value], suffix);
        break;
    default:
        // The switch case: any non-zero value reads On.
        lv_label_set_text(editor->text, editor->value != 0 ? "On" : "Off");
        break;
    }
    const bool fixed = (editor->flags & VarItemFlagReadOnly) != 0;
    const bool wraps = (editor->flags & VarItemFlagWrap) != 0;
    // Without wrap, an arrow greys out at its end of the range: with min 0, max 10 and value 0,
    // only the left arrow is disabled. Read-only disables both arrows.
    lv_obj_set_state(editor->arrow_left, LV_STATE_DISABLED, fixed || (!wraps && editor->value <= editor->min));
    lv_obj_set_state(editor->arrow_right, LV_STATE_DISABLED, fixed || (!wraps && editor->value >= editor->max));
}

// Clamps silently and never calls the change callback: a value of 15 with max 10 stores 10.
void set_value(VarItemEditor* editor, int32_t value) {
    if(value < editor->min) value = editor->min;
    if(value > editor->max) value = editor->max;
    editor->value = value;
    show_value(editor);
}

/* One step up (direction 1) or down (-1) by a key; the callback hears of a change. */
void step_value(VarItem* item, int direction) {
    VarItemEditor* editor = item->editor;
    if(editor->flags & VarItemFlagReadOnly) return;
    // Computed in 64 bits, so value plus step cannot overflow int32_t before the range checks.
    const int64_t target = int64_t(editor->value) + int64_t(direction) * editor->step;
    int64_t value = target;
    if(editor->flags & VarItemFlagWrap) {
        // Wrap jumps to the opposite end instead of carrying the remainder: with 0..10, step 3 and
        // value 9, the target 12 becomes 0, not 2.
        if(target > editor->max) value = editor->min;
        if(target < editor->min) value = editor->max;
    } else {
        // Without wrap the same step stops at the end: 9 becomes 10, and a further step gives no
        // change.
        if(target > editor->max) value = editor->max;
        if(target < editor->min) value = editor->min;
    }
    // No change means no redraw and no callback, for example stepping past an end without wrap.
    if(value == editor->value) return;
    set_value(editor, static_cast<int32_t>(value));
    // The callback receives the item, not the editor, so it can read the value with
    // var_item_get_value.
    if(editor->callback != nullptr) editor->callback(item, editor->context);
}

void set_editing(VarItemList* list, VarItemEditor* editor) {
    // Only one editor at a time is marked as edited; the previous one loses the state before the
    // new one gets it.
    if(list->edited != nullptr) lv_obj_remove_state(&list->edited->base, LV_STATE_EDITED);
    list->edited = editor;
    if(editor != nullptr) lv_obj_add_state(&editor->base, LV_STATE_EDITED);
}

bool editing_input(VarItemList* list, VarItem* item, const InputEvent* event) {
    const bool step = list_input_is_step(event);
    // In edit mode no key moves the focus, so the focused item stays the one being edited.
    switch(event->key) {
    case InputKeyUp:
    case InputKeyRight:
        if(step) step_value(item, 1);
        return true;
    case InputKeyDown:
    case InputKeyLeft:
        if(step) step_value(item, -1);
        return true;
    case InputKeyOk:
    case InputKeyBack:
        // Repeats and long presses of Ok and Back are consumed but leave edit mode unchanged.
        if(event->type == InputTypeShort) set_editing(list, nullptr);
        return true;
    default:
        return false;
    }
}

bool var_item_list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    VarItem* item = reinterpret_cast<VarItem*>(lv_group_get_focused(list->group));
    // With no focused row, every key passes through unconsumed.
    if(item == nullptr) return false;
    // Edit mode is checked before focus moves, so Up and Down step the value instead of changing
    // rows.
    if(list->edited != nullptr) return editing_input(list, item, event);
    if(list_input_move_focus(list->group, event)) return true;
    const bool step = list_input_is_step(event);
    switch(event->key) {
    case InputKeyLeft:
    case InputKeyRight:
        if(step) step_value(item, event->key == InputKeyRight ? 1 : -1);
        return true;
    case InputKeyOk:
        // Only a short Ok acts; other Ok event types are swallowed.
        if(event->type != InputTypeShort) return true;
        if(item->editor->type == VarItemTypeSwitch) {
            // On a 0..1 switch this toggles: 1 steps to 0 and 0 steps to 1. A read-only switch is
            // left unchanged by step_value.
            step_value(item, item->editor->value != 0 ? -1 : 1);
        } else if(!(item->editor->flags & VarItemFlagReadOnly)) {
            set_editing(list, item->editor);
        }
        return true;
    default:
        return false;
    }
}

VarItem* add_item(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max, int32_t step,
                  const char* suffix, VarItemSelectorChoices* choices, VarItemChangeCallback callback,
                  void* context) {
    checked(list);
    vexo_check(label);
    // A step of 0, a negative step, or min greater than max is rejected before any object is
    // created.
    vexo_check(step > 0 && min <= max);
    lv_obj_t* obj = lv_obj_class_create_obj(&var_item_lvgl_class, &list->base.base);
    lv_obj_class_init_obj(obj);
    VarItem* item = reinterpret_cast<VarItem*>(obj);
    lv_label_set_text(item->label, label);
    VarItemEditor* editor = item->editor;
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    // The suffix is copied, so the caller's string need not outlive the call.
    editor->suffix = suffix != nullptr ? strdup(suffix) : nullptr;
    // The editor takes over the choices block, and its destructor frees it.
    editor->choices = choices;
    editor->callback = callback;
    editor->context = context;
    // Starts at min and shows it, without calling the callback.
    set_value(editor, min);
    lv_group_add_obj(list->group, obj);
    return item;
}

}  // namespace

extern "C" {

const lv_obj_class_t var_item_list_lvgl_class = {
    &widget_lvgl_class, var_item_list_lvgl_constructor, var_item_list_lvgl_destructor, nullptr, nullptr,
    "widget-var-item-list", LV_PCT(100), LV_PCT(100), LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(VarItemList), 0,
};
const lv_obj_class_t var_item_lvgl_class = {
    &lv_obj_class, var_item_lvgl_constructor, nullptr, var_item_lvgl_event, nullptr, "var-item", LV_PCT(100),
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(VarItem), 0,
};
const lv_obj_class_t var_item_editor_lvgl_class = {
    &lv_obj_class, var_item_editor_lvlgl_constructor, var_item_editor_lvgl_destructor, nullptr, nullptr,
    "var-item-editor", LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(VarItemEditor), 0,
};
const lv_obj_class_t var_item_cursor_lvgl_class = {
    &lv_label_class, nullptr, nullptr, nullptr, nullptr, "var-item-cursor", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0,
};
const lv_obj_class_t var_item_arrow_lvgl_class = {
    &lv_label_class, nullptr, nullptr, nullptr, nullptr, "var-item-arrow", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0,
};

VarItemList* var_item_list_alloc(Widget* parent) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget_create_object(&var_item_list_lvgl_class, parent));
    widget_set_input_feed_callback(&list->base, var_item_list_input);
    return list;
}

void var_item_list_free(VarItemList* list) {
    lv_obj_delete(&checked(list)->base.base);
}

Widget* var_item_list_get_base(VarItemList* list) {
    return &checked(list)->base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context) {
    return add_item(list, label, VarItemTypeSpinbox, min, max, step, suffix, nullptr, callback, context);
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context) {
    // Minutes throughout, with no suffix; show_value formats the value as h:mm.
    return add_item(list, label, VarItemTypeTimebox, min_mn, max_mn, step_mn, nullptr, nullptr, callback, context);
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char** choice_text, uint32_t choice_count, VarItemChangeCallback callback,
                                    void* context) {
    vexo_check(choice_text);
    VarItemSelectorChoices* choices = choices_alloc(choice_count);
    for(uint32_t i = 0; i < choice_count; i++) {
        vexo_check(choice_text[i]);
        choices->text[i] = strdup(choice_text[i]);
    }
    // Choices are indexed 0..count-1: three texts give a range of 0..2 with step 1. A count of 0
    // fails in choices_alloc before this cast.
    return add_item(list, label, VarItemTypeSelector, 0, static_cast<int32_t>(choice_count) - 1, 1, suffix, choices,
                    callback, context);
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue* choices, uint32_t choice_count,
                                              VarItemChangeCallback callback, void* context) {
    vexo_check(choices);
    VarItemSelectorChoices* texts = choices_alloc(choice_count);
    for(uint32_t i = 0; i < choice_count; i++) {
        vexo_check(choices[i].key);
        // Only the keys are copied; the values stay with the caller, who passes the table again to
        // var_item_set_value_key_value.
        texts->text[i] = strdup(choices[i].key);
    }
    return add_item(list, label, VarItemTypeSelector, 0, static_cast<int32_t>(choice_count) - 1, 1, suffix, texts,
                    callback, context);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context) {
    // A switch is a 0..1 range with step 1, which show_value prints as Off or On.
    return add_item(list, label, VarItemTypeSwitch, 0, 1, 1, nullptr, nullptr, callback, context);
}

void var_item_set_value(VarItem* item, int32_t value) {
    // Clamped to the range and redrawn, but the change callback is not called.
    set_value(editor_of(item), value);
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choices, int32_t value) {
    VarItemEditor* editor = editor_of(item);
    vexo_check(choices);
    vexo_check(editor->type == VarItemTypeSelector);
    // Stores the position of the first entry whose value matches; with no match the value is left
    // unchanged.
    for(uint32_t i = 0; i < editor->choices->count; i++) {
        if(choices[i].value == value) {
            set_value(editor, static_cast<int32_t>(i));
            return;
        }
    }
}

int32_t var_item_get_value(const VarItem* item) {
    // For a selector, this is the choice index, not a value from a key-value table.
    return editor_of(item)->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemEditor* editor = editor_of(item);
    // Replaces all flags at once, then redraws so the arrows reflect read-only and wrap right
    // away.
    editor->flags = flags;
    show_value(editor);
}

}  // extern "C"
