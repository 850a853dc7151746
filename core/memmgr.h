/* The kernel heap: one first-fit heap over memory region 0 for the whole image (malloc &
 * co., kernel objects, the scheduler). Memory comes back zero-filled and allocation
 * never fails towards the caller: exhaustion is fatal. */
#ifndef KESTRUM_CORE_MEMMGR_H
#define KESTRUM_CORE_MEMMGR_H

#include <stdbool.h>
#include <stddef.h>

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

void* pvPortMalloc(size_t size);
void vPortFree(void* ptr);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

/* False until the first allocation has set the heap up. */
bool memmgr_heap_is_initialized(void);

/* Memory that is never freed: from the board's pool when it has room, else the heap. */
void* memmgr_alloc_from_pool(size_t size);

/* Fragmentation figures: the largest free block and the number of free blocks (block
 * sizes with headers). */
size_t memmgr_heap_get_max_free_block(void);
size_t memmgr_heap_get_free_block_count(void);

/* Per-thread accounting of the blocks a thread still holds. */
void memmgr_heap_enable_thread_trace(VexoThreadId thread_id);
void memmgr_heap_disable_thread_trace(VexoThreadId thread_id);
/* Bytes (block sizes with headers) the thread still holds; SIZE_MAX when not traced. */
size_t memmgr_heap_get_thread_memory(VexoThreadId thread_id);

#ifdef __cplusplus
}
#endif

#endif
