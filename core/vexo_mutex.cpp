/*
 * Wraps scheduler mutexes in heap objects that also hold an event-loop link and the type chosen at
 * allocation. Acquire and release pick the recursive or plain scheduler call from that stored
 * type. After a successful acquire the link is notified Out, and after a release it is notified
 * In. In interrupt context alloc and free are fatal, acquire and release return
 * VexoStatusErrorISR, and get_owner switches to the interrupt-safe query. Masked interrupts
 * outside an exception are not checked here.
 */
#include "core/vexo_mutex.h"

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_event_loop_link.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>

#include <cstdlib>

// The container must stay first and in place: the handle is its address, and alloc checks that
// creation returned exactly it.
struct VexoMutex {
    StaticSemaphore_t container;
    VexoEventLoopLink event_loop_link;
    // The scheduler offers no way to ask a mutex whether it is recursive.
    VexoMutexType type;
};

namespace {

SemaphoreHandle_t handle(VexoMutex* mutex) {
    return reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
}

} // namespace

VexoMutex* vexo_mutex_alloc(VexoMutexType type) {
    vexo_check(!vexo_kernel_is_irq());

    auto* mutex = static_cast<VexoMutex*>(malloc(sizeof(VexoMutex)));
    // The link is cleared before creation, so is_linked and notify read empty slots from the
    // start.
    mutex->event_loop_link = {};
    mutex->type = type;

    SemaphoreHandle_t created = nullptr;
    if(type == VexoMutexTypeNormal) {
        created = xSemaphoreCreateMutexStatic(&mutex->container);
    } else if(type == VexoMutexTypeRecursive) {
        created = xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    } else {
        vexo_crash();
    }
    vexo_check(created == handle(mutex));
    return mutex;
}

void vexo_mutex_free(VexoMutex* mutex) {
    vexo_check(mutex);
    vexo_check(!vexo_kernel_is_irq());
    vexo_check(!vexo_event_loop_link_is_linked(&mutex->event_loop_link));

    vSemaphoreDelete(handle(mutex));
    free(mutex);
}

// The timeout is handed to the scheduler unchanged in ticks. A recursive mutex must be released
// once for each successful acquire before another thread can take it.
VexoStatus vexo_mutex_acquire(VexoMutex* mutex, uint32_t timeout) {
    vexo_check(mutex);
    if(vexo_kernel_is_irq()) {
        return VexoStatusErrorISR;
    }

    const BaseType_t taken = mutex->type == VexoMutexTypeRecursive ?
                                 xSemaphoreTakeRecursive(handle(mutex), timeout) :
                                 xSemaphoreTake(handle(mutex), timeout);
    if(taken != pdPASS) {
        // With timeout 0 a held mutex gives Resource at once; any other timeout that runs out
        // gives Timeout.
        return timeout != 0 ? VexoStatusErrorTimeout : VexoStatusErrorResource;
    }

    vexo_event_loop_link_notify(&mutex->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

VexoStatus vexo_mutex_release(VexoMutex* mutex) {
    vexo_check(mutex);
    if(vexo_kernel_is_irq()) {
        return VexoStatusErrorISR;
    }

    // A give by a thread that does not hold the mutex breaks the scheduler's own
    // assertions: refuse it as a recoverable error instead.
    if(xSemaphoreGetMutexHolder(handle(mutex)) != xTaskGetCurrentTaskHandle()) {
        return VexoStatusErrorResource;
    }

    // For a recursive mutex the holder stays the caller until the last matching give, so the
    // holder check above passes for every nested release.
    const BaseType_t given = mutex->type == VexoMutexTypeRecursive ?
                                 xSemaphoreGiveRecursive(handle(mutex)) :
                                 xSemaphoreGive(handle(mutex));
    if(given != pdPASS) {
        return VexoStatusErrorResource;
    }

    // Notified after every successful give, including an inner give of a nested recursive hold.
    vexo_event_loop_link_notify(&mutex->event_loop_link, VexoEventLoopEventIn);
    return VexoStatusOk;
}

// The log calls this with interrupts masked to decide whether bytes may pass while no thread is
// mid-line.
VexoThreadId vexo_mutex_get_owner(VexoMutex* mutex) {
    vexo_check(mutex);
    if(vexo_kernel_is_irq()) {
        return xSemaphoreGetMutexHolderFromISR(handle(mutex));
    }
    return xSemaphoreGetMutexHolder(handle(mutex));
}
