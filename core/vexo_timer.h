/* Software timers. Callbacks run in the scheduler's timer service thread "TimersSrv". */
#ifndef KESTRUM_CORE_VEXO_TIMER_H
#define KESTRUM_CORE_VEXO_TIMER_H

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoTimerTypeOnce = 0,
    VexoTimerTypePeriodic = 1,
} VexoTimerType;

typedef void (*VexoTimerCallback)(void* context);

typedef struct VexoTimer VexoTimer;

/* A stopped timer. Fatal in interrupt context, with interrupts masked, without a
 * callback or with an unknown type. */
VexoTimer* vexo_timer_alloc(VexoTimerCallback callback, VexoTimerType type, void* context);

/* Stops and frees the timer; a callback that is running finishes first. From the
 * timer's own callback the memory is released once the callback has returned. */
void vexo_timer_free(VexoTimer* timer);

/* Sets the period to `ticks` and (re)starts the timer. VexoStatusErrorResource when the
 * timer service refused the command. Fatal in interrupt context, with interrupts
 * masked, and for 0 or VexoWaitForever ticks. */
VexoStatus vexo_timer_start(VexoTimer* timer, uint32_t ticks);

/* Restarts the timer with its current period. */
VexoStatus vexo_timer_restart(VexoTimer* timer);

/* Fatal in interrupt context or with interrupts masked. */
void vexo_timer_stop(VexoTimer* timer);

bool vexo_timer_is_running(VexoTimer* timer);

/* Tick at which a running timer expires next. */
uint32_t vexo_timer_get_expire_time(VexoTimer* timer);

#ifdef __cplusplus
}
#endif

#endif
