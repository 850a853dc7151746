/*
 * Builds and runs the GUI service. gui_alloc sets up the parts in a fixed order: the record, the
 * event loop with its input queue and periodic tick, the graphics library and its hooks, the two
 * displays, and then each layer's root objects on each display. It publishes the record last. Each
 * display renders in direct mode into one full frame. Its flush callback finds its GuiDisplay
 * through the display's user data and passes that frame to the panel's service. The lock and the
 * accessors only check their arguments; a null gui or an out-of-range id is fatal.
 */
#include "applications/services/gui/gui_i.h"

#include <stdlib.h>
#include <string.h>

#include "applications/services/back_display/back_display.h"
#include "applications/services/front_display/front_display.h"
#include "applications/services/gui/gui_input.h"
#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "lib/lvgl_addons/fs/lv_storage_fs.h"
#include "lib/lvgl_addons/themes/lv_theme_back.h"
#include "lib/lvgl_addons/themes/lv_theme_front.h"

namespace {

constexpr const char* kTag = "Gui";
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;

// Finds the GuiDisplay that gui_display_init stored as the display's user data. A display not set
// up there has none, and that is fatal.
GuiDisplay* display_of(lv_display_t* disp, const uint8_t* px_map) {
    GuiDisplay* display = static_cast<GuiDisplay*>(lv_display_get_user_data(disp));
    vexo_check(display);
    /* In direct mode the library always renders into the display's own frame. */
    vexo_check(px_map == display->draw_buffer);
    return display;
}

void gui_flush_front_callback(lv_display_t* disp, const lv_area_t*, uint8_t* px_map) {
    GuiDisplay* display = display_of(disp, px_map);
    front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), display->draw_buffer);
    // Tells the library that this frame has been handed over, so it can render the next one.
    lv_display_flush_ready(disp);
}

void gui_flush_back_callback(lv_display_t* disp, const lv_area_t*, uint8_t* px_map) {
    GuiDisplay* display = display_of(disp, px_map);
    back_display_draw(static_cast<BackDisplaySrv*>(display->driver), display->draw_buffer);
    lv_display_flush_ready(disp);
}

struct DisplaySetup {
    int32_t width;
    int32_t height;
    lv_color_format_t color_format;
    const char* record;
    lv_display_flush_cb_t flush;
    lv_theme_t* (*theme_alloc)(lv_display_t*);
};

/* One library display over one full frame, rendered in direct mode, flushed to the
 * panel's service (whose record it waits for). */
void gui_display_init(GuiDisplay* display, const DisplaySetup& setup) {
    // Bytes for one full frame. On the front, 72 * 16 = 1152 pixels at 3 bytes (RGB888) makes
    // 3456. On the back, with the header's 160 x 80 at 1 byte (L8), it makes 12800.
    const uint32_t size =
        static_cast<uint32_t>(setup.width * setup.height) * lv_color_format_get_size(setup.color_format);
    display->draw_buffer = static_cast<uint8_t*>(malloc(size));
    display->lv_display = lv_display_create(setup.width, setup.height);
    display->driver = vexo_record_open(setup.record);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, setup.flush);
    lv_display_set_color_format(display->lv_display, setup.color_format);
    // There is only one buffer and no second one, so the library redraws into this same frame
    // every time; display_of checks this on each flush.
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    // Each display gets its own theme, made for that display.
    lv_display_set_theme(display->lv_display, setup.theme_alloc(display->lv_display));
}

// System, Top and Bottom map onto the display's own library layers. Main, and any other id, falls
// to the default case and uses the active screen.
lv_obj_t* layer_root(Gui* gui, GuiLayerId layer_id, GuiDisplayId display_id) {
    lv_display_t* disp = gui->displays[display_id].lv_display;
    switch(layer_id) {
    case GuiLayerIdSystem:
        return lv_display_get_layer_sys(disp);
    case GuiLayerIdTop:
        return lv_display_get_layer_top(disp);
    case GuiLayerIdBottom:
        return lv_display_get_layer_bottom(disp);
    default:
        break;
    }
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    if(display_id == GuiDisplayIdFront) return screen;
    /* The back screen's right edge stays outside the main layer. */
    lv_obj_t* root = lv_obj_create(screen);
    lv_obj_set_pos(root, 0, 0);
    // On the back this is 160 - 12 = 148 columns wide, at full height.
    lv_obj_set_size(root, lv_display_get_horizontal_resolution(disp) - GUI_BACK_MAIN_RIGHT_MARGIN,
                    lv_display_get_vertical_resolution(disp));
    return root;
}

// The null check relies on gui_alloc's zeroed Gui, so running this a second time is fatal. It must
// run after both displays exist, because layer_root reads their library displays.
void gui_layers_init(Gui* gui) {
    for(int layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        for(int display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            vexo_check(layer->root_objs[display_id] == nullptr);
            layer->root_objs[display_id] =
                layer_root(gui, static_cast<GuiLayerId>(layer_id), static_cast<GuiDisplayId>(display_id));
        }
        // Every layer starts with an empty callback list; gui_layer_add_input_callback appends to
        // it.
        layer->input_list = nullptr;
    }
}

void gui_tick_callback(void* context) {
    (void)context;
    // Runs the library's timers, display refresh included, on the Gui thread every
    // GUI_TICK_INTERVAL ticks of the event loop.
    lv_timer_periodic_handler();
}

Gui* checked(Gui* gui) {
    vexo_check(gui);
    return gui;
}

}  // namespace

extern "C" {

// Copies the text, because it arrives const and a trailing newline has to be cut. For example,
// "ready\n" (length 6) is logged as "ready". Trace and user levels fall through to debug.
void gui_log_callback(lv_log_level_t level, const char* text) {
    char* line = strdup(text);
    const size_t length = strlen(line);
    if(length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    VexoLogLevel log_level = VexoLogLevelDebug;
    if(level == LV_LOG_LEVEL_INFO) log_level = VexoLogLevelInfo;
    if(level == LV_LOG_LEVEL_WARN) log_level = VexoLogLevelWarn;
    if(level == LV_LOG_LEVEL_ERROR) log_level = VexoLogLevelError;
    vexo_log_print_format(log_level, kTag, "%s", line);
    free(line);
}

Gui* gui_alloc(void) {
    Gui* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    // Waits for the power service's record, as the header notes for gui_srv.
    gui->power = static_cast<Power*>(vexo_record_open(RECORD_POWER));

    gui->event_loop = vexo_event_loop_alloc();
    gui->input_queue = vexo_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    // Input events wake the loop through this subscription; gui_input_queue_callback then drains
    // the queue.
    vexo_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, VexoEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    vexo_event_loop_tick_set(gui->event_loop, GUI_TICK_INTERVAL, gui_tick_callback, gui);

    lv_init();
    lv_storage_driver_init();
    // The library measures time with the kernel's tick and waits with the kernel's delay.
    lv_tick_set_cb(vexo_get_tick);
    lv_delay_set_cb(vexo_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    gui_display_init(&gui->displays[GuiDisplayIdFront],
                     {kFrontWidth, kFrontHeight, LV_COLOR_FORMAT_RGB888, RECORD_FRONT_DISPLAY,
                      gui_flush_front_callback, lv_theme_front_alloc});
    gui_display_init(&gui->displays[GuiDisplayIdBack],
                     {static_cast<int32_t>(back_display_get_width()), static_cast<int32_t>(back_display_get_height()),
                      LV_COLOR_FORMAT_L8, RECORD_BACK_DISPLAY, gui_flush_back_callback, lv_theme_back_alloc});
    // Layer roots need both library displays, so this comes after the two display set-ups.
    gui_layers_init(gui);

    // Published only once the displays and layers are complete, so a client that opens "gui"
    // always finds root objects ready.
    vexo_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = gui_alloc();
    // Blocks this thread in the loop. Input and the library's refresh both run from here.
    vexo_event_loop_run(gui->event_loop);
    return 0;
}

void gui_lock(Gui* gui) {
    checked(gui);
    // Both lock functions check only the gui; the lock itself is the library's single global lock.
    lv_lock();
}

void gui_unlock(Gui* gui) {
    checked(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    checked(gui);
    vexo_check(layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    vexo_check(layer);
    vexo_check(display_id < GuiDisplayIdMax);
    // Callers use the returned object only as a parent for widgets.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    checked(gui);
    vexo_check(display_id < GuiDisplayIdMax);
    // The library rewrites this frame on each refresh of that display.
    return gui->displays[display_id].draw_buffer;
}

}  // extern "C"
