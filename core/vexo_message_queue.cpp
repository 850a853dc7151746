/*
 * Wraps a scheduler queue whose control block, event-loop link and message storage share one heap
 * allocation, so one pointer reaches all three. Each operation checks
 * vexo_kernel_is_irq_or_masked. When it is true it uses the scheduler's interrupt-safe call and
 * refuses to wait; otherwise it uses the blocking call. After every successful put the link is
 * notified In, and after every get or reset it is notified Out, so a subscribed event loop can
 * re-check the level through get_level. The queue must be unlinked before it is freed.
 */
#include "core/vexo_message_queue.h"

#include "core/check.h"
#include "core/vexo_kernel.h"

#include <FreeRTOS.h>
#include <queue.h>

#include <cstdlib>

// The scheduler container comes first; buffer is the trailing msg_count × msg_size bytes handed to
// the scheduler as message storage.
struct VexoMessageQueue {
    StaticQueue_t container;
    VexoEventLoopLink event_loop_link;
    // Kept here because the scheduler's room query is not interrupt-safe.
    uint32_t msg_count;
    uint32_t msg_size;
    uint8_t buffer[];
};

namespace {

// The handle is just the address of the embedded container; alloc checks that creation returns
// exactly this address, which keeps the cast valid.
QueueHandle_t handle(VexoMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(&queue->container);
}

VexoEventLoopLink* get_link(void* object) {
    return &static_cast<VexoMessageQueue*>(object)->event_loop_link;
}

// Called by the event loop through the contract. Only a bare In or Out is accepted, so a direction
// combined with flag bits is fatal.
bool get_level(void* object, VexoEventLoopEvent event) {
    auto* queue = static_cast<VexoMessageQueue*>(object);
    if(event == VexoEventLoopEventIn) {
        return vexo_message_queue_get_count(queue) > 0;
    }
    if(event == VexoEventLoopEventOut) {
        return vexo_message_queue_get_space(queue) > 0;
    }
    vexo_crash();
}

} // namespace

const VexoEventLoopContract vexo_message_queue_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

VexoMessageQueue* vexo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(msg_count > 0 && msg_size > 0);

    size_t storage_size = 0;
    // For example, 16 messages of 64 bytes need 1024 bytes plus the header. A product or sum past
    // SIZE_MAX is fatal rather than wrapping to a small allocation.
    vexo_check(!__builtin_mul_overflow(size_t{msg_count}, size_t{msg_size}, &storage_size));
    vexo_check(storage_size <= SIZE_MAX - sizeof(VexoMessageQueue));

    auto* queue = static_cast<VexoMessageQueue*>(malloc(sizeof(VexoMessageQueue) + storage_size));
    // The link is cleared before anything can notify, so notify and is_linked see empty slots.
    queue->event_loop_link = {};
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    vexo_check(
        xQueueCreateStatic(msg_count, msg_size, queue->buffer, &queue->container) == handle(queue));
    return queue;
}

void vexo_message_queue_free(VexoMessageQueue* queue) {
    vexo_check(queue);
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(!vexo_event_loop_link_is_linked(&queue->event_loop_link));

    vQueueDelete(handle(queue));
    free(queue);
}

VexoStatus vexo_message_queue_put(VexoMessageQueue* queue, const void* msg, uint32_t timeout) {
    vexo_check(queue);

    // Nothing may wait here, so a non-zero timeout is a parameter error and a full queue gives
    // Resource at once. The link is notified before the yield request, and the request switches
    // only if the send woke a higher-priority thread.
    if(vexo_kernel_is_irq_or_masked()) {
        if(msg == nullptr || timeout != 0) {
            return VexoStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if(xQueueSendToBackFromISR(handle(queue), msg, &woken) != pdTRUE) {
            return VexoStatusErrorResource;
        }
        vexo_event_loop_link_notify(&queue->event_loop_link, VexoEventLoopEventIn);
        portYIELD_FROM_ISR(woken);
        return VexoStatusOk;
    }

    if(msg == nullptr) {
        return VexoStatusErrorParameter;
    }
    if(xQueueSendToBack(handle(queue), msg, timeout) != pdPASS) {
        // The scheduler reports only failure, so the timeout decides the status: 0 means the queue
        // was full at the call, and anything else means it stayed full.
        return timeout != 0 ? VexoStatusErrorTimeout : VexoStatusErrorResource;
    }
    vexo_event_loop_link_notify(&queue->event_loop_link, VexoEventLoopEventIn);
    return VexoStatusOk;
}

VexoStatus vexo_message_queue_get(VexoMessageQueue* queue, void* msg, uint32_t timeout) {
    vexo_check(queue);

    if(vexo_kernel_is_irq_or_masked()) {
        if(msg == nullptr || timeout != 0) {
            return VexoStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if(xQueueReceiveFromISR(handle(queue), msg, &woken) != pdPASS) {
            return VexoStatusErrorResource;
        }
        vexo_event_loop_link_notify(&queue->event_loop_link, VexoEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return VexoStatusOk;
    }

    if(msg == nullptr) {
        return VexoStatusErrorParameter;
    }
    if(xQueueReceive(handle(queue), msg, timeout) != pdPASS) {
        return timeout != 0 ? VexoStatusErrorTimeout : VexoStatusErrorResource;
    }
    vexo_event_loop_link_notify(&queue->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

uint32_t vexo_message_queue_get_capacity(VexoMessageQueue* queue) {
    vexo_check(queue);
    return queue->msg_count;
}

uint32_t vexo_message_queue_get_message_size(VexoMessageQueue* queue) {
    vexo_check(queue);
    return queue->msg_size;
}

uint32_t vexo_message_queue_get_count(VexoMessageQueue* queue) {
    vexo_check(queue);
    if(vexo_kernel_is_irq_or_masked()) {
        return uxQueueMessagesWaitingFromISR(handle(queue));
    }
    return uxQueueMessagesWaiting(handle(queue));
}

uint32_t vexo_message_queue_get_space(VexoMessageQueue* queue) {
    vexo_check(queue);
    if(vexo_kernel_is_irq_or_masked()) {
        // Derived from the stored capacity: with capacity 8 and 3 messages waiting this gives 5.
        return queue->msg_count - uxQueueMessagesWaitingFromISR(handle(queue));
    }
    return uxQueueSpacesAvailable(handle(queue));
}

VexoStatus vexo_message_queue_reset(VexoMessageQueue* queue) {
    vexo_check(queue);
    vexo_check(!vexo_kernel_is_irq_or_masked());

    xQueueReset(handle(queue));
    // Room again for whoever waits to put.
    vexo_event_loop_link_notify(&queue->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}
