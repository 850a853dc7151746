/* Counting and binary semaphores, usable from threads and interrupts. */
#ifndef KESTRUM_CORE_VEXO_SEMAPHORE_H
#define KESTRUM_CORE_VEXO_SEMAPHORE_H

#include "core/vexo_base.h"
#include "core/vexo_event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoSemaphore VexoSemaphore;

/* Fatal in interrupt context, for max_count 0 or initial_count above max_count.
 * max_count 1 makes a binary semaphore. */
VexoSemaphore* vexo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);

/* Fatal in interrupt context or while an event loop is linked to the semaphore. */
void vexo_semaphore_free(VexoSemaphore* semaphore);

/* VexoStatusOk when taken; otherwise VexoStatusErrorTimeout (non-zero timeout) or
 * VexoStatusErrorResource (timeout 0). In interrupt context the timeout must be 0
 * (VexoStatusErrorParameter otherwise). */
VexoStatus vexo_semaphore_acquire(VexoSemaphore* semaphore, uint32_t timeout);

/* VexoStatusOk, or VexoStatusErrorResource when the count is already at its maximum. */
VexoStatus vexo_semaphore_release(VexoSemaphore* semaphore);

uint32_t vexo_semaphore_get_count(VexoSemaphore* semaphore);

/* max_count minus the count. */
uint32_t vexo_semaphore_get_space(VexoSemaphore* semaphore);

/* For the event loop: In while the count is above 0, Out while below the maximum. */
extern const VexoEventLoopContract vexo_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif

#endif
