/* The event loop: the single-threaded dispatcher every service runs in its own thread.
 *
 * The loop sleeps on task-notification word 2 of its owner thread. Subscribed kernel
 * objects (message queues, stream buffers, semaphores) wake it through the link they
 * embed; the loop then calls their callbacks, its timers, its periodic tick, pending
 * calls and custom events, one callback of each kind per turn. Only the owner thread
 * changes the structure of a loop; objects, vexo_event_loop_stop and custom events may
 * signal it from any thread or interrupt. */
#ifndef KESTRUM_CORE_VEXO_EVENT_LOOP_H
#define KESTRUM_CORE_VEXO_EVENT_LOOP_H

#include "core/vexo_base.h"
#include "core/vexo_event_loop_link.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_semaphore.h"
#include "core/vexo_stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of the owner's notification word 2; all of them are cleared when the loop wakes. */
typedef enum {
    VexoEventLoopFlagEvent = 0x00000001U,
    VexoEventLoopFlagStop = 0x00000002U,
    VexoEventLoopFlagTimer = 0x00000004U,
    VexoEventLoopFlagPending = 0x00000008U,
    VexoEventLoopFlagCustom = 0x00000010U,
} VexoEventLoopFlag;

#define VexoEventLoopFlagAll 0x0000001FU

typedef enum {
    VexoEventLoopProcessStatusComplete = 0,
    VexoEventLoopProcessStatusIncomplete = 1,
    VexoEventLoopProcessStatusFreeLater = 2,
} VexoEventLoopProcessStatus;

typedef enum {
    VexoEventLoopStateStopped = 0,
    VexoEventLoopStateRunning = 1,
} VexoEventLoopState;

typedef enum {
    VexoEventLoopTimerTypeOnce = 0,
    VexoEventLoopTimerTypePeriodic = 1,
} VexoEventLoopTimerType;

typedef enum {
    VexoEventLoopTimerRequestNone = 0,
    VexoEventLoopTimerRequestStart = 1,
    VexoEventLoopTimerRequestStop = 2,
    VexoEventLoopTimerRequestFree = 3,
} VexoEventLoopTimerRequest;

typedef struct VexoEventLoop VexoEventLoop;
typedef struct VexoEventLoopTimer VexoEventLoopTimer;

/* Called in the loop's thread for a subscribed object that is ready. */
typedef void (*VexoEventLoopEventCallback)(void* object, void* context);
typedef void (*VexoEventLoopTimerCallback)(void* context);
typedef void (*VexoEventLoopTickCallback)(void* context);
typedef void (*VexoEventLoopPendingCallback)(void* context);
/* Receives the custom event bits raised since the last call (possibly 0). */
typedef void (*VexoEventLoopCustomCallback)(uint32_t events, void* context);

/* A new loop owned by the calling thread. Clears the caller's notification word 2, so
 * stale bits are not taken for events. */
VexoEventLoop* vexo_event_loop_alloc(void);

/* Owner only, while stopped, with no active timer and nothing waiting. Subscriptions
 * still in place are detached from their objects. */
void vexo_event_loop_free(VexoEventLoop* loop);

/* Owner only: dispatches until vexo_event_loop_stop. */
void vexo_event_loop_run(VexoEventLoop* loop);

/* Any thread or interrupt. */
void vexo_event_loop_stop(VexoEventLoop* loop);

/* Owner only. `event` is VexoEventLoopEventIn or VexoEventLoopEventOut, optionally with
 * VexoEventLoopEventFlagEdge and/or VexoEventLoopEventFlagOnce. An object has at most
 * one subscriber per direction, across all loops. */
void vexo_event_loop_subscribe_message_queue(
    VexoEventLoop* loop,
    VexoMessageQueue* queue,
    VexoEventLoopEvent event,
    VexoEventLoopEventCallback callback,
    void* context);
void vexo_event_loop_subscribe_stream_buffer(
    VexoEventLoop* loop,
    VexoStreamBuffer* buffer,
    VexoEventLoopEvent event,
    VexoEventLoopEventCallback callback,
    void* context);
void vexo_event_loop_subscribe_semaphore(
    VexoEventLoop* loop,
    VexoSemaphore* semaphore,
    VexoEventLoopEvent event,
    VexoEventLoopEventCallback callback,
    void* context);

/* Owner only; allowed inside the object's own callback. Fatal for an object that is not
 * subscribed to this loop. */
void vexo_event_loop_unsubscribe(VexoEventLoop* loop, void* object);

/* Owner only. Sets the periodic tick, or clears it when `callback` is none. */
void vexo_event_loop_tick_set(
    VexoEventLoop* loop,
    uint32_t interval,
    VexoEventLoopTickCallback callback,
    void* context);

/* Owner only; `callback` required. */
void vexo_event_loop_set_custom_event_callback(
    VexoEventLoop* loop,
    VexoEventLoopCustomCallback callback,
    void* context);

/* Any thread or interrupt: ORs `events` into the pending custom bits. */
void vexo_event_loop_set_custom_event(VexoEventLoop* loop, uint32_t events);

/* Any thread (not interrupts: it allocates). The call runs in the loop's thread. */
void vexo_event_loop_pend_callback(
    VexoEventLoop* loop,
    VexoEventLoopPendingCallback callback,
    void* context);

/* Loop timers. Everything but get_interval is owner only; start, restart, stop and free
 * are requests that the loop applies when it next wakes, the last one made counting. */
VexoEventLoopTimer* vexo_event_loop_timer_alloc(
    VexoEventLoop* loop,
    VexoEventLoopTimerCallback callback,
    VexoEventLoopTimerType type,
    void* context);
void vexo_event_loop_timer_start(VexoEventLoopTimer* timer, uint32_t interval);
void vexo_event_loop_timer_restart(VexoEventLoopTimer* timer);
void vexo_event_loop_timer_stop(VexoEventLoopTimer* timer);
/* The loop frees the timer; any later request for it is fatal. */
void vexo_event_loop_timer_free(VexoEventLoopTimer* timer);
uint32_t vexo_event_loop_timer_get_interval(VexoEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif

#endif
