/*
 * Wraps the scheduler's static stream buffer, putting its control block, the event-loop link, the
 * trigger level and the byte storage in one heap block. Send and receive choose the interrupt or
 * thread variant of the scheduler call, then notify the linked event loop: In after a send that
 * brings the buffered bytes up to the trigger level, Out after any receive or reset. From an
 * interrupt they yield when the call woke a higher-priority task. Level queries report In while
 * not empty and Out while not full.
 */
#include "core/vexo_stream_buffer.h"

#include "core/check.h"
#include "core/vexo_kernel.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include <cstdlib>

struct VexoStreamBuffer {
    StaticStreamBuffer_t container;
    VexoEventLoopLink event_loop_link;
    // The scheduler does not tell its trigger level, and a send must know it to decide
    // whether a reader has anything to wake for.
    size_t trigger_level;
    // Ring storage of size + 1 bytes, allocated together with the object.
    uint8_t buffer[];
};

namespace {

StreamBufferHandle_t handle(VexoStreamBuffer* buffer) {
    return reinterpret_cast<StreamBufferHandle_t>(&buffer->container);
}

VexoEventLoopLink* get_link(void* object) {
    return &static_cast<VexoStreamBuffer*>(object)->event_loop_link;
}

bool get_level(void* object, VexoEventLoopEvent event) {
    auto* buffer = static_cast<VexoStreamBuffer*>(object);
    if(event == VexoEventLoopEventIn) {
        return !vexo_stream_buffer_is_empty(buffer);
    }
    if(event == VexoEventLoopEventOut) {
        return !vexo_stream_buffer_is_full(buffer);
    }
    vexo_crash();
}

} // namespace

const VexoEventLoopContract vexo_stream_buffer_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

VexoStreamBuffer* vexo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vexo_check(size > 0);
    vexo_check(size < SIZE_MAX - sizeof(VexoStreamBuffer));
    vexo_check(trigger_level <= size);

    // The scheduler's ring holds one byte less than its length, to tell full from empty,
    // and its static creation does not add that byte itself: a ring of size + 1 holds size.
    auto* buffer = static_cast<VexoStreamBuffer*>(malloc(sizeof(VexoStreamBuffer) + size + 1));
    buffer->event_loop_link = {};
    // Zero is stored as 1 for the send-side test: with trigger 0, the first byte sent already
    // gives 1 >= 1 and notifies In.
    buffer->trigger_level = trigger_level > 0 ? trigger_level : 1;
    vexo_check(
        xStreamBufferCreateStatic(size + 1, trigger_level, buffer->buffer, &buffer->container) ==
        handle(buffer));
    return buffer;
}

void vexo_stream_buffer_free(VexoStreamBuffer* buffer) {
    vexo_check(buffer);
    vexo_check(!vexo_kernel_is_irq());
    vexo_check(!vexo_event_loop_link_is_linked(&buffer->event_loop_link));

    vStreamBufferDelete(handle(buffer));
    free(buffer);
}

size_t vexo_stream_buffer_send(
    VexoStreamBuffer* buffer,
    const void* data,
    size_t length,
    uint32_t timeout) {
    vexo_check(buffer);

    size_t sent = 0;
    BaseType_t woken = pdFALSE;
    const bool in_isr = vexo_kernel_is_irq();
    if(in_isr) {
        // In interrupt context the timeout is not used: the call writes what fits now and never
        // waits.
        sent = xStreamBufferSendFromISR(handle(buffer), data, length, &woken);
    } else {
        sent = xStreamBufferSend(handle(buffer), data, length, timeout);
    }

    // Example: trigger level 4 with 1 byte buffered: a 2-byte send leaves 3 and notifies nothing;
    // a further 1-byte send reaches 4 and notifies In.
    if(sent > 0 && xStreamBufferBytesAvailable(handle(buffer)) >= buffer->trigger_level) {
        vexo_event_loop_link_notify(&buffer->event_loop_link, VexoEventLoopEventIn);
    }
    if(in_isr) {
        portYIELD_FROM_ISR(woken);
    }
    return sent;
}

size_t vexo_stream_buffer_receive(
    VexoStreamBuffer* buffer,
    void* data,
    size_t length,
    uint32_t timeout) {
    vexo_check(buffer);

    size_t received = 0;
    BaseType_t woken = pdFALSE;
    const bool in_isr = vexo_kernel_is_irq();
    if(in_isr) {
        received = xStreamBufferReceiveFromISR(handle(buffer), data, length, &woken);
    } else {
        received = xStreamBufferReceive(handle(buffer), data, length, timeout);
    }

    if(received > 0) {
        // Any byte read opens room, so Out is notified whatever the trigger level.
        vexo_event_loop_link_notify(&buffer->event_loop_link, VexoEventLoopEventOut);
    }
    if(in_isr) {
        portYIELD_FROM_ISR(woken);
    }
    return received;
}

size_t vexo_stream_buffer_bytes_available(VexoStreamBuffer* buffer) {
    vexo_check(buffer);
    return xStreamBufferBytesAvailable(handle(buffer));
}

size_t vexo_stream_buffer_spaces_available(VexoStreamBuffer* buffer) {
    vexo_check(buffer);
    return xStreamBufferSpacesAvailable(handle(buffer));
}

bool vexo_stream_buffer_is_full(VexoStreamBuffer* buffer) {
    vexo_check(buffer);
    return xStreamBufferIsFull(handle(buffer)) == pdTRUE;
}

bool vexo_stream_buffer_is_empty(VexoStreamBuffer* buffer) {
    vexo_check(buffer);
    return xStreamBufferIsEmpty(handle(buffer)) == pdTRUE;
}

VexoStatus vexo_stream_buffer_reset(VexoStreamBuffer* buffer) {
    vexo_check(buffer);
    vexo_check(!vexo_kernel_is_irq());

    // The scheduler refuses a reset while a task is blocked sending or receiving; the contents are
    // then kept.
    if(xStreamBufferReset(handle(buffer)) != pdPASS) {
        return VexoStatusError;
    }
    // Emptying makes room, so Out is notified; In is not, as nothing is left to read.
    vexo_event_loop_link_notify(&buffer->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}
