/* Stream buffers: a byte pipe for one writer and one reader at a time. Usable from
 * threads and interrupts; in interrupt context nothing waits. */
#ifndef KESTRUM_CORE_VEXO_STREAM_BUFFER_H
#define KESTRUM_CORE_VEXO_STREAM_BUFFER_H

#include "core/vexo_base.h"
#include "core/vexo_event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoStreamBuffer VexoStreamBuffer;

/* A buffer of `size` bytes (fatal for 0); a reader blocked in receive wakes once
 * `trigger_level` bytes are available (0 counts as 1; above `size` is fatal). */
VexoStreamBuffer* vexo_stream_buffer_alloc(size_t size, size_t trigger_level);

/* Fatal in interrupt context or while an event loop is linked to the buffer. */
void vexo_stream_buffer_free(VexoStreamBuffer* buffer);

/* Returns the number of bytes written: fewer than `length` when room ran out before the
 * timeout. */
size_t vexo_stream_buffer_send(
    VexoStreamBuffer* buffer,
    const void* data,
    size_t length,
    uint32_t timeout);

/* Returns the number of bytes read, 0 on timeout. */
size_t vexo_stream_buffer_receive(
    VexoStreamBuffer* buffer,
    void* data,
    size_t length,
    uint32_t timeout);

size_t vexo_stream_buffer_bytes_available(VexoStreamBuffer* buffer);
size_t vexo_stream_buffer_spaces_available(VexoStreamBuffer* buffer);
bool vexo_stream_buffer_is_full(VexoStreamBuffer* buffer);
bool vexo_stream_buffer_is_empty(VexoStreamBuffer* buffer);

/* Drops the contents. VexoStatusError while a thread is blocked on the buffer. Threads
 * only. */
VexoStatus vexo_stream_buffer_reset(VexoStreamBuffer* buffer);

/* For the event loop: In while a byte is available, Out while there is room for one. */
extern const VexoEventLoopContract vexo_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif

#endif
