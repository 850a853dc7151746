/* Timers run by lv_timer_handler, under the global lock; the library's clock is the
 * tick callback's millisecond count. */
#ifndef LV_TIMER_H
#define LV_TIMER_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count; /* -1: forever */
    uint32_t paused : 1;
    lv_timer_t* next;
};

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
/* The next lv_timer_handler runs it. */
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_reset(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
/* Runs every due timer once, under the global lock; returns the milliseconds until the
 * next one is due. */
uint32_t lv_timer_handler(void);
/* lv_timer_handler when something is due; meant to be called often. */
void lv_timer_periodic_handler(void);

/* Module start-up and end, from lv_init and lv_deinit. */
void _lv_timer_core_init(void);
void _lv_timer_core_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
