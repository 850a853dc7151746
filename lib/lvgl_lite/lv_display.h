/* Displays: a resolution, a colour format, the frame buffer the library renders into,
 * the flush callback that hands finished frames on, the screens and layers, and the
 * refresh timer (every LV_DEF_REFR_PERIOD ms, only while something is invalid). */
#ifndef LV_DISPLAY_H
#define LV_DISPLAY_H

#include "lv_draw_buf.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    /* The buffer is the whole frame; only invalid areas are redrawn into it. */
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

/* The first display created becomes the default one. */
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
/* Displays in creation order; null starts, null ends. */
lv_display_t* lv_display_get_next(lv_display_t* disp);

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
/* Only the direct mode with one buffer of a whole frame is supported (`buf2` null). */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
/* Called by the flush callback (or later) when the frame has been taken. */
void lv_display_flush_ready(lv_display_t* disp);
bool lv_display_flush_is_last(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);
void lv_screen_load(lv_obj_t* scr);

/* Styles new objects of the display; the empty active screen gets it at once. */
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);

/* Internals: the screens' bookkeeping and the refresh request. */
void _lv_display_add_screen(lv_display_t* disp, lv_obj_t* screen);
void _lv_display_remove_screen(lv_display_t* disp, lv_obj_t* screen);
void _lv_display_request_refresh(lv_display_t* disp);

#ifdef __cplusplus
}
#endif

#endif
