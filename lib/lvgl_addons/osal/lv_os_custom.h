/* The graphics library's operating-system layer on the kernel: library threads are
 * kernel threads, the library's mutex (behind the global GUI lock) is a normal,
 * non-recursive kernel mutex, and thread synchronisation wakes one waiter through
 * thread flag 1 or is remembered once when nobody waits. */
#ifndef LV_OS_CUSTOM_H
#define LV_OS_CUSTOM_H

#include <stdbool.h>

#include "core/vexo_base.h"
#include "core/vexo_mutex.h"
#include "core/vexo_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    VexoThread* vexo_thread;
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

typedef struct {
    VexoMutex* vexo_mutex;
} lv_mutex_t;

typedef struct {
    VexoThreadId sync_thread; /* the waiting thread, or none */
    bool sync_pending;        /* a signal came while nobody waited */
} lv_thread_sync_t;

/* Library priorities lowest .. highest as kernel priorities. */
extern const VexoThreadPriority lv_prio_map[5];

#ifdef __cplusplus
}
#endif

#endif
