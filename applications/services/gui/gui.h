/* The GUI service "Gui" (record "gui"): owns the graphics library for both panels (the
 * 72 x 16 front LED panel and the 160 x 80 back OLED), renders them from its thread every
 * 8 ms and hands each finished frame to that panel's display service. Applications take
 * the GUI lock, ask for a layer and its root widget on a display, build widgets under
 * it and release the lock. Input events in the service's queue go through the layers
 * (System first) to their widgets and then to the layer's callbacks, until one
 * consumes the event.
 *
 * A null gui or layer, a layer id above 3 or a display id above 1 is fatal. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_GUI_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_GUI_H

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/input_event.h"
#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/* Also the order in which input goes through the layers. */
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

/* Returns true when it consumed the event. Runs on the Gui thread under the lock. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/* Thread body of "Gui": builds the service (waiting for "power", "front_display" and
 * "back_display"), publishes "gui" and runs its event loop. */
int32_t gui_srv(void* arg);

/* The graphics library's lock. Every thread but Gui holds it while it makes, changes or
 * deletes widgets. Not recursive: code already under it (callbacks from the GUI) must
 * not take it, and a thread that holds it must not wait for the Gui thread. */
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
/* The parent for the layer's widgets on that display: the display's system, top or
 * bottom layer, its screen for the front main layer, and for the back main layer a
 * 148 x 80 area at the left of the screen (the right 12 columns are outside it). It is
 * a library object, not itself of the widget class. */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

/* Callbacks are called in the order they were added. Adding a callback that is there
 * already, or removing one that is not, is fatal. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/* The frame the library renders the display into. */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif

#endif
