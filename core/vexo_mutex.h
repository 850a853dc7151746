/* Mutexes: normal (with priority inheritance) and recursive. Threads only. */
#ifndef KESTRUM_CORE_VEXO_MUTEX_H
#define KESTRUM_CORE_VEXO_MUTEX_H

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoMutexTypeNormal = 0,
    VexoMutexTypeRecursive = 1,
} VexoMutexType;

typedef struct VexoMutex VexoMutex;

/* Fatal in interrupt context and for an unknown type. */
VexoMutex* vexo_mutex_alloc(VexoMutexType type);

/* Fatal in interrupt context or while an event loop is linked to the mutex. */
void vexo_mutex_free(VexoMutex* mutex);

/* VexoStatusOk when taken; VexoStatusErrorTimeout (non-zero timeout) or
 * VexoStatusErrorResource (timeout 0) when not; VexoStatusErrorISR in interrupt context. */
VexoStatus vexo_mutex_acquire(VexoMutex* mutex, uint32_t timeout);

/* VexoStatusOk when released; VexoStatusErrorResource when the caller does not hold it;
 * VexoStatusErrorISR in interrupt context. */
VexoStatus vexo_mutex_release(VexoMutex* mutex);

/* The holder, or none. Usable from interrupts. */
VexoThreadId vexo_mutex_get_owner(VexoMutex* mutex);

#ifdef __cplusplus
}
#endif

#endif
