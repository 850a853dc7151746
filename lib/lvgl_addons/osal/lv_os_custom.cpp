/*
 * Implements the graphics library's thread, mutex and thread-sync hooks on the kernel. A library
 * thread becomes a kernel thread whose entry is a small function that calls the library callback,
 * with the lv_thread_t itself as context. Priorities are translated through lv_prio_map. Mutexes
 * wrap a normal kernel mutex. Thread sync keeps one waiting thread id and one pending flag,
 * guarded by a critical section, so a signal that arrives with no waiter is kept once and the next
 * wait returns at once.
 */
#include "lib/lvgl_addons/osal/lv_os_custom.h"

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "lib/lvgl_lite/lv_os.h"

namespace {

// Thread flag that wakes a thread waiting in lv_thread_sync_wait.
constexpr uint32_t kSyncFlag = 1;

// The lv_thread_t is the kernel thread's context, so it must stay valid for as long as the thread
// runs.
int32_t lv_thread_vexo_callback(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

}  // namespace

// Indexed by library priority 0 to 4; on the simulated board these become kernel priorities 14 to
// 18.
const VexoThreadPriority lv_prio_map[5] = {VexoThreadPriorityLowest, VexoThreadPriorityLow, VexoThreadPriorityNormal,
                                           VexoThreadPriorityHigh, VexoThreadPriorityHighest};

// Invalid arguments end in a fatal check rather than an error result. The priority is set before
// the thread starts, so the callback never runs at the default priority.
lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data) {
    vexo_check(thread != nullptr && name != nullptr && callback != nullptr);
    vexo_check(prio >= LV_THREAD_PRIO_LOWEST && prio <= LV_THREAD_PRIO_HIGHEST);
    thread->callback = callback;
    thread->user_data = user_data;
    thread->vexo_thread = vexo_thread_alloc_ex(name, stack_size, lv_thread_vexo_callback, thread);
    vexo_thread_set_priority(thread->vexo_thread, lv_prio_map[prio]);
    vexo_thread_start(thread->vexo_thread);
    return LV_RESULT_OK;
}

// Always stops in a fatal error, so a started library thread is never deleted.
lv_result_t lv_thread_delete(lv_thread_t* thread) {
    vexo_check(thread != nullptr);
    vexo_crash("VexoOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    vexo_check(mutex != nullptr);
    mutex->vexo_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    return LV_RESULT_OK;
}

// Waits without limit; any status other than OK is reported as LV_RESULT_INVALID.
lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    vexo_check(mutex != nullptr);
    return vexo_mutex_acquire(mutex->vexo_mutex, VexoWaitForever) == VexoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

// Takes the same path as lv_mutex_lock.
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) { return lv_mutex_lock(mutex); }

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    vexo_check(mutex != nullptr);
    return vexo_mutex_release(mutex->vexo_mutex) == VexoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    vexo_check(mutex != nullptr);
    vexo_mutex_free(mutex->vexo_mutex);
    // Cleared so the freed mutex cannot be reached through this struct.
    mutex->vexo_mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    vexo_check(sync != nullptr);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    vexo_check(sync != nullptr);
    bool pending;
    {
        vexo::CriticalSection section;
        pending = sync->sync_pending;
        sync->sync_pending = false;
        if (!pending) sync->sync_thread = vexo_thread_get_current_id();
    }
    if (pending) return LV_RESULT_OK;
    const uint32_t flags = vexo_thread_flags_wait(kSyncFlag, VexoFlagWaitAny, VexoWaitForever);
    // Thread flag 1 wakes the waiter; a result with VexoFlagError set means the wait failed.
    return (flags & VexoFlagError) != 0 ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    vexo_check(sync != nullptr);
    VexoThreadId waiter;
    {
        vexo::CriticalSection section;
        waiter = sync->sync_thread;
        sync->sync_thread = nullptr;
        if (waiter == nullptr) sync->sync_pending = true;
    }
    if (waiter != nullptr) vexo_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

// Init allocated nothing, so there is nothing to release.
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    vexo_check(sync != nullptr);
    return LV_RESULT_OK;
}
