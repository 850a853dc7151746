/* The display record, shared by the display and refresh modules. */
#ifndef LV_DISPLAY_PRIVATE_H
#define LV_DISPLAY_PRIVATE_H

#include "lv_display.h"

struct _lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    lv_draw_buf_t buf; /* wraps the caller's frame buffer */
    bool has_buf;
    lv_display_render_mode_t render_mode;
    lv_display_flush_cb_t flush_cb;
    volatile bool flushing;
    void* user_data;
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    bool rendering_in_progress;
    lv_timer_t* refr_timer;
    lv_theme_t* theme;
};

#endif
