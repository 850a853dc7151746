/* Input dispatch of the GUI: events from the input queue through the layers (System,
 * Top, Main, Bottom) to the widgets under each layer's roots (front display first) and
 * then to the layer's callbacks. Within a layer every widget and every callback sees
 * the event; a layer that consumed it ends its way. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_GUI_INPUT_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_GUI_INPUT_H

#include "applications/services/gui/gui_i.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The event loop's callback for the queue: drains it under the library's lock. */
void gui_input_queue_callback(void* object, void* context);

#ifdef __cplusplus
}
#endif

#endif
