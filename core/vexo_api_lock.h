/* A one-shot completion signal for one synchronous request to a service: the requester
 * allocates the lock, sends it with the request and waits; the service unlocks it when
 * the request is done; the requester frees it. */
#ifndef KESTRUM_CORE_VEXO_API_LOCK_H
#define KESTRUM_CORE_VEXO_API_LOCK_H

#include "core/vexo_event_flag.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef VexoEventFlag* VexoApiLock;

/* The bit the service sets when the request is done. */
#define VEXO_API_LOCK_EVENT 1U

/* A new lock, not yet unlocked. */
VexoApiLock vexo_api_lock_alloc(void);

void vexo_api_lock_free(VexoApiLock lock);

/* Called by the service when the request is done; also from interrupts. */
void vexo_api_lock_unlock(VexoApiLock lock);

/* Waits without limit until the lock is unlocked. */
void vexo_api_lock_wait_unlock(VexoApiLock lock);

/* Waits without limit until the lock is unlocked, then frees it. */
void vexo_api_lock_wait_unlock_and_free(VexoApiLock lock);

#ifdef __cplusplus
}
#endif

#endif
