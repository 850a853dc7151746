/*
 * Wraps a scheduler event group in a heap-allocated flag that an event loop can also link to. The
 * group is built in static storage inside the flag, so one allocation holds both. Each call picks
 * the interrupt or thread form of the kernel call. Set then notifies the linked loop with In, and
 * clear or a successful wait notifies it with Out.
 */
#include "core/vexo_event_flag.h"

#include "core/check.h"
#include "core/vexo_event_loop_link.h"
#include "core/vexo_kernel.h"

#include <FreeRTOS.h>
#include <event_groups.h>

#include <cstdlib>

// The event group lives inside the flag, so its handle is simply the address of container; alloc
// checks that the kernel hands back that same address.
struct VexoEventFlag {
    StaticEventGroup_t container;
    VexoEventLoopLink event_loop_link;
};

namespace {

// The scheduler keeps the top byte of an event group for itself.
static_assert(VEXO_EVENT_FLAG_MASK == 0x00FFFFFFU);

EventGroupHandle_t handle(VexoEventFlag* flag) {
    return reinterpret_cast<EventGroupHandle_t>(&flag->container);
}

void check_flags(uint32_t flags) {
    vexo_check((flags & ~VEXO_EVENT_FLAG_MASK) == 0);
}

} // namespace

VexoEventFlag* vexo_event_flag_alloc(void) {
    vexo_check(!vexo_kernel_is_irq());

    auto* flag = static_cast<VexoEventFlag*>(malloc(sizeof(VexoEventFlag)));
    flag->event_loop_link = {};
    vexo_check(xEventGroupCreateStatic(&flag->container) == handle(flag));
    return flag;
}

void vexo_event_flag_free(VexoEventFlag* flag) {
    vexo_check(flag);
    vexo_check(!vexo_kernel_is_irq());
    vexo_check(!vexo_event_loop_link_is_linked(&flag->event_loop_link));

    vEventGroupDelete(handle(flag));
    free(flag);
}

uint32_t vexo_event_flag_set(VexoEventFlag* flag, uint32_t flags) {
    vexo_check(flag);
    check_flags(flags);

    uint32_t result = 0;
    vexo::CriticalSection critical;
    if(vexo_kernel_is_irq()) {
        BaseType_t woken = pdFALSE;
        if(xEventGroupSetBitsFromISR(handle(flag), flags, &woken) != pdPASS) {
            return VexoFlagErrorResource;
        }
        // From an interrupt the set is only queued, so the resulting word is unknown; `flags`
        // itself is returned and announced.
        result = flags;
        portYIELD_FROM_ISR(woken);
    } else {
        result = xEventGroupSetBits(handle(flag), flags);
    }

    // In a thread the returned word may already lack these bits if a woken waiter cleared them on
    // exit; then no In event is sent.
    if(result & flags) {
        vexo_event_loop_link_notify(&flag->event_loop_link, VexoEventLoopEventIn);
    }
    return result;
}

uint32_t vexo_event_flag_clear(VexoEventFlag* flag, uint32_t flags) {
    vexo_check(flag);
    check_flags(flags);

    uint32_t previous = 0;
    vexo::CriticalSection critical;
    if(vexo_kernel_is_irq()) {
        // Read before the queued clear can run, so it is the word as it was before.
        previous = xEventGroupGetBitsFromISR(handle(flag));
        if(xEventGroupClearBitsFromISR(handle(flag), flags) != pdPASS) {
            return VexoFlagErrorResource;
        }
    } else {
        previous = xEventGroupClearBits(handle(flag), flags);
    }

    // Out is sent only when at least one of the cleared bits was actually set.
    if(previous & flags) {
        vexo_event_loop_link_notify(&flag->event_loop_link, VexoEventLoopEventOut);
    }
    return previous;
}

uint32_t vexo_event_flag_get(VexoEventFlag* flag) {
    vexo_check(flag);
    if(vexo_kernel_is_irq()) {
        return xEventGroupGetBitsFromISR(handle(flag));
    }
    return xEventGroupGetBits(handle(flag));
}

uint32_t vexo_event_flag_wait(VexoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    vexo_check(flag);
    vexo_check(!vexo_kernel_is_irq());
    check_flags(flags);
    // Waiting for no bit at all can never end well.
    vexo_check(flags != 0);

    const BaseType_t clear_on_exit = (options & VexoFlagNoClear) ? pdFALSE : pdTRUE;
    const BaseType_t wait_for_all = (options & VexoFlagWaitAll) ? pdTRUE : pdFALSE;
    const uint32_t word = xEventGroupWaitBits(handle(flag), flags, clear_on_exit, wait_for_all, timeout);

    // The kernel returns the word whether or not the wait succeeded, so success is recomputed:
    // flags 0x3 with word 0x2 counts as met when waiting for any, but not when waiting for all.
    const bool met = wait_for_all ? (word & flags) == flags : (word & flags) != 0;
    if(!met) {
        // A zero timeout makes the call a poll, so a miss there is a resource error, not a
        // timeout.
        return timeout != 0 ? VexoFlagErrorTimeout : VexoFlagErrorResource;
    }
    // Sent after every successful wait, even with VexoFlagNoClear.
    vexo_event_loop_link_notify(&flag->event_loop_link, VexoEventLoopEventOut);
    return word;
}
