/* Drawing: layers collect draw tasks (rectangles, text, lines, images) made from
 * descriptors; the software draw unit renders them into the layer's buffer in its own
 * thread, "swdraw", while the caller waits. */
#ifndef LV_DRAW_H
#define LV_DRAW_H

#include "lv_draw_buf.h"
#include "lv_text.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL, /* a rectangle: background, then border */
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_LINE,
    LV_DRAW_TASK_TYPE_IMAGE,
} lv_draw_task_type_t;

typedef struct _lv_draw_task_t lv_draw_task_t;

struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area; /* what the buffer's first pixel and size stand for */
    lv_color_format_t color_format;
    lv_area_t _clip_area; /* tasks added now are clipped to it */
    lv_draw_task_t* draw_task_head;
    lv_layer_t* parent;
    void* user_data;
};

typedef struct {
    lv_obj_t* obj;
    lv_part_t part;
    lv_layer_t* layer;
    void* user_data;
} lv_draw_dsc_base_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
    uint8_t border_post : 1;
    lv_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    lv_opa_t outline_opa;
    int32_t shadow_width;
    lv_opa_t shadow_opa;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    uint32_t text_length; /* 0: up to the terminating zero */
    const lv_font_t* font;
    lv_color_t color;
    int32_t line_space;
    int32_t letter_space;
    /* Added to the area's top-left corner before the first line. */
    int32_t ofs_x;
    int32_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_text_flag_t flag;
    uint8_t text_local : 1;
} lv_draw_label_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    lv_point_precise_t p1;
    lv_point_precise_t p2;
    lv_color_t color;
    int32_t width;
    lv_opa_t opa;
    uint8_t round_start : 1;
    uint8_t round_end : 1;
} lv_draw_line_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src; /* lv_draw_buf_t or lv_image_dsc_t in the native format */
    lv_image_header_t header;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
} lv_draw_image_dsc_t;

struct _lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t clip_area;
    union {
        lv_draw_rect_dsc_t rect;
        lv_draw_label_dsc_t label;
        lv_draw_line_dsc_t line;
        lv_draw_image_dsc_t image;
    } dsc;
};

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_line_dsc_init(lv_draw_line_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);

/* Each adds a task to the layer (the text is copied). */
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_line(lv_layer_t* layer, const lv_draw_line_dsc_t* dsc);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);

/* Renders the layer's tasks on the draw unit's thread and waits for it; the tasks are
 * gone afterwards. */
void lv_draw_dispatch_layer(lv_layer_t* layer);

/* Module start-up: the draw unit and its thread. */
void _lv_draw_init(void);
/* The render thread's body. */
void lv_draw_sw_thread(void* user_data);

#ifdef __cplusplus
}
#endif

#endif
