#include "core/vexo_kernel.h"

#include "core/check.h"
#include "hal/vexo_hal_cortex.h"

#include "FreeRTOS.h"
#include "task.h"
#include "core_cm33.h"

namespace {

// Inside a kernel critical section BASEPRI masks the kernel's interrupts: for the
// kernel layer that is as much "masked" as PRIMASK.
bool is_irq_masked() {
    return __get_PRIMASK() != 0U || __get_BASEPRI() != 0U;
}

// Busy-waits are split so that no single board-layer delay comes near its limit
// (2^32 cycles) and `milliseconds * 1000` cannot overflow.
constexpr uint32_t kBusyWaitChunkMs = 1000;

void busy_wait_ms(uint32_t milliseconds) {
    while(milliseconds > 0) {
        const uint32_t chunk = milliseconds < kBusyWaitChunkMs ? milliseconds : kBusyWaitChunkMs;
        vexo_delay_us(chunk * 1000U);
        milliseconds -= chunk;
    }
}

} // namespace

bool vexo_kernel_is_irq(void) {
    return __get_IPSR() != 0U;
}

bool vexo_kernel_is_irq_or_masked(void) {
    if(vexo_kernel_is_irq()) {
        return true;
    }
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED &&
           is_irq_masked();
}

bool vexo_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t vexo_get_tick(void) {
    if(vexo_kernel_is_irq_or_masked()) {
        return xTaskGetTickCountFromISR();
    }
    return xTaskGetTickCount();
}

uint32_t vexo_ms_to_ticks(uint32_t milliseconds) {
    static_assert(configTICK_RATE_HZ == 1000, "one tick is one millisecond");
    return milliseconds;
}

void vexo_delay_tick(uint32_t ticks) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());

    if(ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void vexo_delay_ms(uint32_t milliseconds) {
    if(vexo_kernel_is_irq_or_masked() || !vexo_kernel_is_running()) {
        busy_wait_ms(milliseconds);
        return;
    }

    // The current tick is already partly over: one more makes sure that at least
    // `milliseconds` full milliseconds pass.
    if(milliseconds > 0 && milliseconds < VexoWaitForever - 1) {
        milliseconds += 1;
    }
    vexo_delay_tick(vexo_ms_to_ticks(milliseconds));
}

void vexo_delay_us(uint32_t microseconds) {
    vexo_hal_cortex_delay_us(microseconds);
}

__VexoCriticalInfo __vexo_critical_enter(void) {
    __VexoCriticalInfo info = {};
    info.from_isr = vexo_kernel_is_irq() || is_irq_masked();
    info.kernel_running = vexo_kernel_is_running();

    if(info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if(info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        __disable_irq();
    }
    return info;
}

void __vexo_critical_exit(__VexoCriticalInfo info) {
    if(info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}
