/*
 * Wraps one event flag as a one-shot lock: unlocking sets VEXO_API_LOCK_EVENT, waiting blocks
 * without limit on that bit, and any error bit in either result fails a vexo_check.
 */
#include "core/vexo_api_lock.h"

#include "core/check.h"

VexoApiLock vexo_api_lock_alloc(void) {
    return vexo_event_flag_alloc();
}

void vexo_api_lock_free(VexoApiLock lock) {
    vexo_event_flag_free(lock);
}

void vexo_api_lock_unlock(VexoApiLock lock) {
    vexo_check((vexo_event_flag_set(lock, VEXO_API_LOCK_EVENT) & VexoFlagError) == 0);
}

void vexo_api_lock_wait_unlock(VexoApiLock lock) {
    const uint32_t result =
        vexo_event_flag_wait(lock, VEXO_API_LOCK_EVENT, VexoFlagWaitAny, VexoWaitForever);
    vexo_check((result & VexoFlagError) == 0);
}

void vexo_api_lock_wait_unlock_and_free(VexoApiLock lock) {
    vexo_api_lock_wait_unlock(lock);
    vexo_api_lock_free(lock);
}
