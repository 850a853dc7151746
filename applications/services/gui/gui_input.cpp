/*
 * Drains the GUI's input queue and routes each event through the layers in enum order. Within a
 * layer the event first goes to the widgets directly under each display's root, then to the
 * layer's registered callbacks. The walk stops after the first layer in which anything reports the
 * event consumed. Each layer keeps its callbacks in a singly linked list: new items are appended
 * at the tail, and an item is freed when it is removed.
 */
#include "applications/services/gui/gui_input.h"

#include <stdlib.h>

#include "applications/services/gui/modules/widget_i.h"
#include "core/check.h"

namespace {

/* Every widget directly under the layer's roots, front display first. */
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    // Only direct children of each root are looked at here. Children that are not of the widget
    // class are skipped.
    for(lv_obj_t* root : layer->root_objs) {
        for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            if(lv_obj_has_class(child, &widget_lvgl_class)) {
                // Uses |= rather than returning early, so every widget in the layer sees the event
                // even after one has consumed it.
                consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
            }
        }
    }
    return consumed;
}

bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    /* A callback may remove itself. */
    for(GuiInputItem* item = layer->input_list; item != nullptr;) {
        // next is read before the call because a callback that removes itself frees its item.
        GuiInputItem* next = item->next;
        consumed |= item->callback(event, item->context);
        item = next;
    }
    return consumed;
}

void gui_dispatch_input(Gui* gui, const InputEvent* event) {
    // Layers are walked in array order, which is System, Top, Main, Bottom.
    for(GuiLayer& layer : gui->layers) {
        if(gui_layer_feed_input(&layer, event)) return;
        if(gui_layer_feed_user_input(&layer, event)) return;
    }
}

}  // namespace

extern "C" {

void gui_input_queue_callback(void* object, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    vexo_check(gui);
    vexo_check(object == gui->input_queue);
    // Widgets and callbacks change library objects, so they run under the lock. Because of that,
    // callbacks must not take gui_lock themselves.
    lv_lock();
    InputEvent event;
    while(vexo_message_queue_get(gui->input_queue, &event, 0) == VexoStatusOk) gui_dispatch_input(gui, &event);
    lv_unlock();
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    vexo_check(layer);
    vexo_check(callback);
    GuiInputItem** tail = &layer->input_list;
    // Walks to the tail while checking for duplicates. Only the function is compared, so the same
    // callback with a different context is also fatal.
    for(; *tail != nullptr; tail = &(*tail)->next) vexo_check((*tail)->callback != callback);
    // calloc leaves next null, so the new item becomes the end of the list.
    GuiInputItem* item = static_cast<GuiInputItem*>(calloc(1, sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    *tail = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    vexo_check(layer);
    vexo_check(callback);
    GuiInputItem** link = &layer->input_list;
    while(*link != nullptr && (*link)->callback != callback) link = &(*link)->next;
    vexo_check(*link != nullptr);
    GuiInputItem* item = *link;
    *link = item->next;
    free(item);
}

}  // extern "C"
