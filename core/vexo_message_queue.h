/* Message queues: fixed-size messages copied by value, first in first out. Usable from
 * threads and interrupts; in interrupt context (or with interrupts masked) nothing waits. */
#ifndef KESTRUM_CORE_VEXO_MESSAGE_QUEUE_H
#define KESTRUM_CORE_VEXO_MESSAGE_QUEUE_H

#include "core/vexo_base.h"
#include "core/vexo_event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoMessageQueue VexoMessageQueue;

/* Fatal in interrupt context or when either argument is 0. */
VexoMessageQueue* vexo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);

/* Fatal in interrupt context or while an event loop is linked to the queue. */
void vexo_message_queue_free(VexoMessageQueue* queue);

/* Copies msg_size bytes of `msg` to the back. VexoStatusErrorParameter without a message
 * or, in interrupt context, with a non-zero timeout; a queue full until the timeout gives
 * VexoStatusErrorTimeout (non-zero timeout) or VexoStatusErrorResource (0). */
VexoStatus vexo_message_queue_put(VexoMessageQueue* queue, const void* msg, uint32_t timeout);

/* Copies the front message into `msg`; the same rules with "empty" for "full". */
VexoStatus vexo_message_queue_get(VexoMessageQueue* queue, void* msg, uint32_t timeout);

uint32_t vexo_message_queue_get_capacity(VexoMessageQueue* queue);
uint32_t vexo_message_queue_get_message_size(VexoMessageQueue* queue);
uint32_t vexo_message_queue_get_count(VexoMessageQueue* queue);
uint32_t vexo_message_queue_get_space(VexoMessageQueue* queue);

/* Drops every queued message. Threads only. */
VexoStatus vexo_message_queue_reset(VexoMessageQueue* queue);

/* For the event loop: In while a message is queued, Out while there is room for one. */
extern const VexoEventLoopContract vexo_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif

#endif
