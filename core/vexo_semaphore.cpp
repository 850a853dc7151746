/*
 * Wraps the scheduler's statically created semaphore in one heap object that also carries an
 * event-loop link, so an event loop can watch for the semaphore becoming takeable (In) or
 * releasable (Out). A successful acquire notifies Out and a successful release notifies In, from
 * threads and interrupts alike. get_level answers the loop's level queries from the live count and
 * the stored maximum. Interrupt calls use the FromISR variants and yield afterwards when a
 * higher-priority task was woken.
 */
#include "core/vexo_semaphore.h"

#include "core/check.h"
#include "core/vexo_kernel.h"

#include <FreeRTOS.h>
#include <semphr.h>

#include <cstdlib>

// The scheduler's semaphore is built inside the object, so one malloc covers both and the handle
// is just the container's address.
struct VexoSemaphore {
    StaticSemaphore_t container;
    VexoEventLoopLink event_loop_link;
    // Kept for the space query, which interrupts may make too: the scheduler's own
    // query of the free room is not interrupt-safe.
    uint32_t max_count;
};

namespace {

SemaphoreHandle_t handle(VexoSemaphore* semaphore) {
    return reinterpret_cast<SemaphoreHandle_t>(&semaphore->container);
}

VexoEventLoopLink* get_link(void* object) {
    return &static_cast<VexoSemaphore*>(object)->event_loop_link;
}

// Only In and Out are defined for semaphores; any other event is fatal.
bool get_level(void* object, VexoEventLoopEvent event) {
    auto* semaphore = static_cast<VexoSemaphore*>(object);
    if(event == VexoEventLoopEventIn) {
        return vexo_semaphore_get_count(semaphore) > 0;
    }
    if(event == VexoEventLoopEventOut) {
        return vexo_semaphore_get_space(semaphore) > 0;
    }
    vexo_crash();
}

} // namespace

const VexoEventLoopContract vexo_semaphore_event_loop_contract = {
    .get_link = get_link,
    .get_level = get_level,
};

VexoSemaphore* vexo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vexo_check(!vexo_kernel_is_irq());
    vexo_check(max_count > 0);
    vexo_check(initial_count <= max_count);

    auto* semaphore = static_cast<VexoSemaphore*>(malloc(sizeof(VexoSemaphore)));
    semaphore->event_loop_link = {};
    semaphore->max_count = max_count;

    // A binary semaphore is created empty, so an initial count of 1 takes one give; counting
    // semaphores accept the initial count directly.
    if(max_count == 1) {
        vexo_check(xSemaphoreCreateBinaryStatic(&semaphore->container) == handle(semaphore));
        if(initial_count == 1) {
            vexo_check(xSemaphoreGive(handle(semaphore)) == pdPASS);
        }
    } else {
        vexo_check(
            xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container) ==
            handle(semaphore));
    }
    return semaphore;
}

void vexo_semaphore_free(VexoSemaphore* semaphore) {
    vexo_check(semaphore);
    vexo_check(!vexo_kernel_is_irq());
    vexo_check(!vexo_event_loop_link_is_linked(&semaphore->event_loop_link));

    vSemaphoreDelete(handle(semaphore));
    free(semaphore);
}

VexoStatus vexo_semaphore_acquire(VexoSemaphore* semaphore, uint32_t timeout) {
    vexo_check(semaphore);

    if(vexo_kernel_is_irq()) {
        // Interrupts cannot block, so a wait is rejected rather than ignored.
        if(timeout != 0) {
            return VexoStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if(xSemaphoreTakeFromISR(handle(semaphore), &woken) != pdPASS) {
            return VexoStatusErrorResource;
        }
        // Taking frees one unit of room, which is what Out watchers wait for.
        vexo_event_loop_link_notify(&semaphore->event_loop_link, VexoEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return VexoStatusOk;
    }

    if(xSemaphoreTake(handle(semaphore), timeout) != pdPASS) {
        // With timeout 0 the take failed at once on a zero count, reported as a resource shortage;
        // otherwise the wait ran out.
        return timeout != 0 ? VexoStatusErrorTimeout : VexoStatusErrorResource;
    }
    vexo_event_loop_link_notify(&semaphore->event_loop_link, VexoEventLoopEventOut);
    return VexoStatusOk;
}

VexoStatus vexo_semaphore_release(VexoSemaphore* semaphore) {
    vexo_check(semaphore);

    if(vexo_kernel_is_irq()) {
        BaseType_t woken = pdFALSE;
        // Fails when the count is already at max_count, and nothing is notified.
        if(xSemaphoreGiveFromISR(handle(semaphore), &woken) != pdPASS) {
            return VexoStatusErrorResource;
        }
        vexo_event_loop_link_notify(&semaphore->event_loop_link, VexoEventLoopEventIn);
        portYIELD_FROM_ISR(woken);
        return VexoStatusOk;
    }

    if(xSemaphoreGive(handle(semaphore)) != pdPASS) {
        return VexoStatusErrorResource;
    }
    vexo_event_loop_link_notify(&semaphore->event_loop_link, VexoEventLoopEventIn);
    return VexoStatusOk;
}

uint32_t vexo_semaphore_get_count(VexoSemaphore* semaphore) {
    vexo_check(semaphore);
    if(vexo_kernel_is_irq()) {
        return uxSemaphoreGetCountFromISR(handle(semaphore));
    }
    return uxSemaphoreGetCount(handle(semaphore));
}

uint32_t vexo_semaphore_get_space(VexoSemaphore* semaphore) {
    vexo_check(semaphore);
    // Example: max_count 4 with count 3 gives space 1.
    return semaphore->max_count - vexo_semaphore_get_count(semaphore);
}
