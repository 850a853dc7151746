/* Kernel time, delays and critical sections. */
#ifndef KESTRUM_CORE_VEXO_KERNEL_H
#define KESTRUM_CORE_VEXO_KERNEL_H

#include "core/vexo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What __vexo_critical_enter did, so that __vexo_critical_exit can undo exactly that. */
typedef struct {
    uint32_t isrm;       /* interrupt mask before entry (interrupt-context path) */
    bool from_isr;       /* entered in interrupt context or with interrupts disabled */
    bool kernel_running; /* entered through the scheduler's nesting critical section */
} __VexoCriticalInfo;

/* True in interrupt context; otherwise true only if the scheduler has started and
 * interrupts are masked. */
/* True in interrupt context (an exception is active). */
bool vexo_kernel_is_irq(void);

bool vexo_kernel_is_irq_or_masked(void);

/* True when the scheduler has started and is not suspended. */
bool vexo_kernel_is_running(void);

/* Tick count (1 tick = 1 ms); wraps. */
uint32_t vexo_get_tick(void);

uint32_t vexo_ms_to_ticks(uint32_t milliseconds);

/* Blocks the calling thread for `ticks`; 0 yields. Fatal from an interrupt, with
 * interrupts masked or in the idle thread. */
void vexo_delay_tick(uint32_t ticks);

/* Blocks for at least `milliseconds` full milliseconds; busy-waits where blocking is
 * impossible (interrupt, masked, scheduler not running). */
void vexo_delay_ms(uint32_t milliseconds);

/* Busy-waits. */
void vexo_delay_us(uint32_t microseconds);

__VexoCriticalInfo __vexo_critical_enter(void);
void __vexo_critical_exit(__VexoCriticalInfo info);

#define VEXO_CRITICAL_ENTER() __VexoCriticalInfo __vexo_critical_info = __vexo_critical_enter()
#define VEXO_CRITICAL_EXIT() __vexo_critical_exit(__vexo_critical_info)

#ifdef __cplusplus
}

namespace vexo {

/* Critical section for the lifetime of a scope. */
class CriticalSection {
public:
    CriticalSection()
        : info_(__vexo_critical_enter()) {
    }
    ~CriticalSection() {
        __vexo_critical_exit(info_);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __VexoCriticalInfo info_;
};

} // namespace vexo
#endif

#endif
