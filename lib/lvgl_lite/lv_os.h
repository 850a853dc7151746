/* The operating-system interface the library calls: threads, the mutex behind the
 * global lock, thread synchronisation. The types and functions come from the custom OS
 * layer named by LV_OS_CUSTOM_INCLUDE. */
#ifndef LV_OS_H
#define LV_OS_H

#include "lv_types.h"

#define LV_OS_NONE 0
#define LV_OS_CUSTOM 255

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

#include LV_OS_CUSTOM_INCLUDE

#ifdef __cplusplus
extern "C" {
#endif

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

/* The global lock: every library call from outside the timer handler is made under it.
 * Not recursive. */
void lv_lock(void);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
