/*
 * Display management: each display is allocated, appended to a global list and given a refresh
 * timer. Its four screen objects are then created while it is briefly the default, so they attach
 * to it. The global getters such as lv_screen_active read through the default display. Screens
 * register through _lv_display_add_screen, which also sizes them to the resolution. The frame
 * buffer is wrapped only when it can hold a whole frame.
 */
#include "lv_display.h"

#include <stdlib.h>

#include "lv_display_private.h"
#include "lv_log.h"
#include "lv_obj.h"
#include "lv_obj_style.h"
#include "lv_refr.h"
#include "lv_theme.h"
#include "lv_timer.h"

namespace {

// Head of the display list, in creation order.
lv_display_t* g_displays = nullptr;
// The display used by the accessors that take no display; null until the first display is created.
lv_display_t* g_default = nullptr;

// Layers start with no styles and are neither clickable nor scrollable.
lv_obj_t* create_layer(void) {
    lv_obj_t* layer = lv_obj_create(nullptr);
    lv_obj_remove_style_all(layer);
    lv_obj_remove_flag(layer, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    return layer;
}

}  // namespace

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    // calloc zeroes every field, so the screen list, the invalid-area count and the flushing flag
    // all start empty.
    lv_display_t* disp = static_cast<lv_display_t*>(calloc(1, sizeof(lv_display_t)));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    // Appending at the tail keeps lv_display_get_next in creation order.
    lv_display_t** tail = &g_displays;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = disp;
    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);

    // The screens are created on this display, whichever is the default.
    lv_display_t* previous_default = g_default;
    g_default = disp;
    disp->bottom_layer = create_layer();
    disp->act_scr = lv_obj_create(nullptr);
    disp->top_layer = create_layer();
    disp->sys_layer = create_layer();
    // The earlier default is restored, so only the first display created becomes the default on
    // its own.
    g_default = previous_default != nullptr ? previous_default : disp;
    lv_inv_area(disp, nullptr);
    lv_obj_invalidate(disp->act_scr);
    return disp;
}

void lv_display_set_default(lv_display_t* disp) { g_default = disp; }

lv_display_t* lv_display_get_default(void) { return g_default; }

lv_display_t* lv_display_get_next(lv_display_t* disp) { return disp == nullptr ? g_displays : disp->next; }

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) { return disp->hor_res; }

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) { return disp->ver_res; }

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp->color_format = color_format;
    // A wrapped buffer is re-initialised over the same memory so its stride follows the new pixel
    // size.
    if (disp->has_buf) {
        lv_draw_buf_init(&disp->buf, disp->hor_res, disp->ver_res, color_format, 0, disp->buf.data,
                         disp->buf.data_size);
    }
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) { return disp->color_format; }

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void*, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    disp->render_mode = render_mode;
    // buf1 must hold hor_res * ver_res pixels of the current format; e.g. 320x240 in RGB888 needs
    // 230400 bytes. The second buffer is ignored.
    disp->has_buf = lv_draw_buf_init(&disp->buf, disp->hor_res, disp->ver_res, disp->color_format, 0, buf1,
                                     buf_size) == LV_RESULT_OK;
    if (!disp->has_buf) LV_LOG_ERROR("the buffer is smaller than a frame");
}

lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp) { return disp->has_buf ? &disp->buf : nullptr; }

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) { disp->flush_cb = flush_cb; }

void lv_display_flush_ready(lv_display_t* disp) { disp->flushing = false; }

// Always true, for any display.
bool lv_display_flush_is_last(lv_display_t*) { return true; }

void lv_display_set_user_data(lv_display_t* disp, void* user_data) { disp->user_data = user_data; }

void* lv_display_get_user_data(lv_display_t* disp) { return disp->user_data; }

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) { return disp->act_scr; }

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) { return disp->top_layer; }

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) { return disp->sys_layer; }

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) { return disp->bottom_layer; }

lv_obj_t* lv_screen_active(void) { return g_default != nullptr ? g_default->act_scr : nullptr; }

lv_obj_t* lv_layer_top(void) { return g_default != nullptr ? g_default->top_layer : nullptr; }

lv_obj_t* lv_layer_sys(void) { return g_default != nullptr ? g_default->sys_layer : nullptr; }

lv_obj_t* lv_layer_bottom(void) { return g_default != nullptr ? g_default->bottom_layer : nullptr; }

void lv_screen_load(lv_obj_t* scr) {
    // This switches the screen's own display, which need not be the default one; the previous
    // screen is left in place.
    lv_display_t* disp = lv_obj_get_display(scr);
    disp->act_scr = scr;
    lv_obj_invalidate(scr);
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp->theme = th;
    // Only an empty active screen is restyled at once; a screen that has children keeps its
    // styles.
    if (lv_obj_get_child_count(disp->act_scr) == 0) lv_theme_apply(disp->act_scr);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) { return disp->theme; }

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) { return disp->refr_timer; }

void _lv_display_add_screen(lv_display_t* disp, lv_obj_t* screen) {
    // The array grows by one entry per screen. The display pointer and full-resolution coordinates
    // are set here, so every screen covers its display.
    disp->screens = static_cast<lv_obj_t**>(realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*)));
    disp->screens[disp->screen_cnt++] = screen;
    screen->disp = disp;
    screen->coords = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
}

void _lv_display_remove_screen(lv_display_t* disp, lv_obj_t* screen) {
    // Compacts the array in place, dropping every entry equal to screen. If that screen was
    // active, the display is left with no active screen.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < disp->screen_cnt; i++) {
        if (disp->screens[i] != screen) disp->screens[kept++] = disp->screens[i];
    }
    disp->screen_cnt = kept;
    if (disp->act_scr == screen) disp->act_scr = nullptr;
}

// Resuming the refresh timer is the request; the timer does the redraw on its next period.
void _lv_display_request_refresh(lv_display_t* disp) { lv_timer_resume(disp->refr_timer); }
