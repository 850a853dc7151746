#include "lv_timer.h"

#include <stdlib.h>

#include "lv_os.h"
#include "lv_tick.h"

namespace {

lv_timer_t* g_timers = nullptr;
// Set when the list changed under a running handler: it starts its walk again.
bool g_list_changed = false;
uint32_t g_periodic_last = 0;
uint32_t g_periodic_wait = 0;

bool run_if_due(lv_timer_t* timer) {
    if (timer->paused) return false;
    if (lv_tick_elaps(timer->last_run) < timer->period) return false;
    timer->last_run = lv_tick_get();
    if (timer->repeat_count > 0) timer->repeat_count--;
    if (timer->timer_cb != nullptr) timer->timer_cb(timer);
    if (!g_list_changed && timer->repeat_count == 0) {
        lv_timer_delete(timer);
    }
    return true;
}

}  // namespace

void _lv_timer_core_init(void) {
    g_timers = nullptr;
    g_periodic_last = 0;
    g_periodic_wait = 0;
}

void _lv_timer_core_deinit(void) {
    while (g_timers != nullptr) lv_timer_delete(g_timers);
}

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data) {
    lv_timer_t* timer = static_cast<lv_timer_t*>(calloc(1, sizeof(lv_timer_t)));
    timer->period = period;
    timer->timer_cb = timer_cb;
    timer->user_data = user_data;
    timer->repeat_count = -1;
    timer->last_run = lv_tick_get();
    timer->next = g_timers;
    g_timers = timer;
    g_list_changed = true;
    g_periodic_wait = 0;
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    for (lv_timer_t** link = &g_timers; *link != nullptr; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            free(timer);
            g_list_changed = true;
            return;
        }
    }
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = 1; }

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
    g_periodic_wait = 0;  // the periodic handler looks again at its next call
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) { timer->period = period; }

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }

void lv_timer_ready(lv_timer_t* timer) {
    timer->last_run = lv_tick_get() - timer->period - 1;
    g_periodic_wait = 0;
}

void lv_timer_reset(lv_timer_t* timer) { timer->last_run = lv_tick_get(); }

void* lv_timer_get_user_data(lv_timer_t* timer) { return timer->user_data; }

uint32_t lv_timer_handler(void) {
    lv_lock();
    // A timer callback may create or delete timers (its own too): after any change the
    // walk starts again; timers that ran are not due any more.
    bool again = true;
    while (again) {
        again = false;
        for (lv_timer_t* timer = g_timers; timer != nullptr; timer = timer->next) {
            g_list_changed = false;
            const bool ran = run_if_due(timer);
            if (ran && g_list_changed) {
                again = true;
                break;
            }
        }
    }
    uint32_t next = UINT32_MAX;
    for (lv_timer_t* timer = g_timers; timer != nullptr; timer = timer->next) {
        if (timer->paused) continue;
        const uint32_t elapsed = lv_tick_elaps(timer->last_run);
        const uint32_t left = elapsed >= timer->period ? 0 : timer->period - elapsed;
        if (left < next) next = left;
    }
    // Stored before the lock is released: a thread waiting for the lock may resume a
    // timer the moment it is free, and its "look again at once" must not be overwritten
    // by this older answer, or nothing runs until the next change.
    g_periodic_wait = next;
    g_periodic_last = lv_tick_get();
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    if (lv_tick_elaps(g_periodic_last) >= g_periodic_wait) lv_timer_handler();
}
