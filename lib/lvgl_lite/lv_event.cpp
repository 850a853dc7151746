/*
 * Sends events to objects and keeps each object's list of event callbacks. lv_obj_send_event runs
 * the class handlers first, through lv_obj_event_base, and then the object's callbacks in the
 * order they were added. Each callback runs only when its filter matches, and the walk stops once
 * one of them calls lv_event_stop_processing. The callbacks are kept in a heap array that grows by
 * one entry per add, and a removal shifts the later entries down.
 */
#include "lv_event.h"

#include <stdlib.h>

#include "lv_obj.h"

lv_event_code_t lv_event_get_code(lv_event_t* e) { return e->code; }

void* lv_event_get_target(lv_event_t* e) { return e->original_target; }

void* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }

lv_obj_t* lv_event_get_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->original_target); }

lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->current_target); }

void* lv_event_get_param(lv_event_t* e) { return e->param; }

void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }

void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    // The draw codes are the consecutive range DRAW_MAIN_BEGIN..DRAW_POST_END in the enum; only
    // for them is param a layer.
    const bool draw = e->code >= LV_EVENT_DRAW_MAIN_BEGIN && e->code <= LV_EVENT_DRAW_POST_END;
    return draw ? static_cast<lv_layer_t*>(e->param) : nullptr;
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t*) { return nullptr; }

lv_point_t* lv_event_get_self_size_info(lv_event_t* e) {
    return e->code == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t*>(e->param) : nullptr;
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data) {
    obj->event_dsc =
        static_cast<lv_event_dsc_t*>(realloc(obj->event_dsc, (obj->event_dsc_cnt + 1) * sizeof(lv_event_dsc_t)));
    lv_event_dsc_t* dsc = &obj->event_dsc[obj->event_dsc_cnt++];
    *dsc = {event_cb, user_data, filter};
    return dsc;
}

// Removes only the first entry with this callback, whatever its user data.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    for (uint32_t i = 0; i < obj->event_dsc_cnt; i++) {
        if (obj->event_dsc[i].cb != event_cb) continue;
        for (uint32_t j = i + 1; j < obj->event_dsc_cnt; j++) obj->event_dsc[j - 1] = obj->event_dsc[j];
        obj->event_dsc_cnt--;
        return true;
    }
    return false;
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) { return obj->event_dsc_cnt; }

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    // A null class starts at the object's own class; otherwise the search starts at the base of
    // class_p, so a handler that passes its own class reaches its parent's handler. Classes
    // without a handler are skipped.
    const lv_obj_class_t* handler =
        class_p == nullptr ? static_cast<lv_obj_t*>(e->current_target)->class_p : class_p->base_class;
    while (handler != nullptr && handler->event_cb == nullptr) handler = handler->base_class;
    if (handler == nullptr) return LV_RESULT_OK;
    handler->event_cb(handler, e);
    return LV_RESULT_OK;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if (obj == nullptr) return LV_RESULT_INVALID;
    // Zeroed, so user_data is null and stop_processing is clear while the class handlers run; a
    // stop set by a class handler skips every callback.
    lv_event_t e = {};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    lv_obj_event_base(nullptr, &e);
    // Callbacks may add or remove callbacks: index, do not hold a pointer into the array.
    for (uint32_t i = 0; i < obj->event_dsc_cnt && !e.stop_processing; i++) {
        // A copy, so the entry stays valid even when the callback changes the array.
        const lv_event_dsc_t dsc = obj->event_dsc[i];
        // A filter of LV_EVENT_ALL matches every code.
        if (dsc.filter != LV_EVENT_ALL && dsc.filter != event_code) continue;
        e.user_data = dsc.user_data;
        dsc.cb(&e);
    }
    return LV_RESULT_OK;
}
