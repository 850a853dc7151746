/* The GUI service's record, for its own modules and its tests (which put input events
 * into the queue; the system has no input source of its own). */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_GUI_I_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_GUI_I_H

#include "applications/services/gui/gui.h"
#include "applications/services/power/power_service/power.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_message_queue.h"
#include "lib/lvgl_lite/lvgl.h"

#define GUI_INPUT_QUEUE_SIZE 16U
/* The graphics library's handler runs every 8 ticks, so its 16 ms refresh is met. */
#define GUI_TICK_INTERVAL 8U
/* Columns at the right of the back screen outside the main layer. */
#define GUI_BACK_MAIN_RIGHT_MARGIN 12

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver; /* FrontDisplaySrv or BackDisplaySrv */
} GuiDisplay;

struct GuiLayer {
    GuiInputItem* input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power;
    VexoEventLoop* event_loop;
    VexoMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up on the calling thread (which then runs the loop). */
Gui* gui_alloc(void);
/* The library's log lines, without their newline, under the tag "Gui". */
void gui_log_callback(lv_log_level_t level, const char* text);

#ifdef __cplusplus
}
#endif

#endif
