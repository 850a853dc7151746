/* Events: sent to an object, handled by its class (most derived first, each handler
 * passing on to its base with lv_obj_event_base) and then by its event callbacks. */
#ifndef LV_EVENT_H
#define LV_EVENT_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_EVENT_ALL = 0,
    /* Input */
    LV_EVENT_PRESSED,
    LV_EVENT_RELEASED,
    LV_EVENT_CLICKED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    /* Drawing */
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    /* Special */
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_REFRESH,
    /* Other */
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    /* Display */
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    _LV_EVENT_LAST,
} lv_event_code_t;

struct _lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    uint8_t stop_processing : 1;
};

typedef void (*lv_event_cb_t)(lv_event_t* e);

typedef struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void* user_data;
    lv_event_code_t filter;
} lv_event_dsc_t;

lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);
/* The layer of a draw event. */
lv_layer_t* lv_event_get_layer(lv_event_t* e);
/* The animation of a scroll that begins: scrolling here always jumps, so there is none. */
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
/* The point of LV_EVENT_GET_SELF_SIZE: x comes in as the width the content may take
 * (LV_COORD_MAX: any) and y as LV_COORD_MIN; a class with content of its own (a label's
 * text, an image) sets both to its size. */
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
/* LV_RESULT_INVALID when the object was deleted while the event ran. */
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);
/* Runs the event handler of the nearest base of `class_p` that has one (of the
 * object's own class when `class_p` is null). */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

#ifdef __cplusplus
}
#endif

#endif
