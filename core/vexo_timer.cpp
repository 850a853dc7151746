#include "core/vexo_timer.h"

#include "core/check.h"
#include "core/vexo_kernel.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>
#include <timers.h>

#include <cstdlib>

struct VexoTimer {
    StaticTimer_t container;
    VexoTimerCallback cb_func;
    void* cb_context;
};

namespace {

TimerHandle_t handle(VexoTimer* timer) {
    return reinterpret_cast<TimerHandle_t>(&timer->container);
}

void check_thread_context() {
    vexo_check(!vexo_kernel_is_irq_or_masked());
}

void timer_callback(TimerHandle_t timer_handle) {
    auto* timer = static_cast<VexoTimer*>(pvTimerGetTimerID(timer_handle));
    timer->cb_func(timer->cb_context);
}

// Runs in the timer service after every command queued before it.
void release_memory(void* timer, uint32_t) {
    free(timer);
}

void give_semaphore(void* semaphore, uint32_t) {
    xSemaphoreGive(static_cast<SemaphoreHandle_t>(semaphore));
}

} // namespace

VexoTimer* vexo_timer_alloc(VexoTimerCallback callback, VexoTimerType type, void* context) {
    check_thread_context();
    vexo_check(callback);
    vexo_check(type == VexoTimerTypeOnce || type == VexoTimerTypePeriodic);

    auto* timer = static_cast<VexoTimer*>(malloc(sizeof(VexoTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    // The period is set when the timer is started; the scheduler only needs a valid one.
    const TimerHandle_t created = xTimerCreateStatic(
        nullptr,
        1,
        type == VexoTimerTypePeriodic ? pdTRUE : pdFALSE,
        timer,
        timer_callback,
        &timer->container);
    vexo_check(created == handle(timer));
    return timer;
}

void vexo_timer_free(VexoTimer* timer) {
    vexo_check(timer);
    check_thread_context();
    // The memory may only go once the timer service has handled the delete command,
    // which needs a running scheduler.
    vexo_check(vexo_kernel_is_running());

    vexo_check(xTimerDelete(handle(timer), portMAX_DELAY) == pdPASS);

    if(xTaskGetCurrentTaskHandle() == xTimerGetTimerDaemonTaskHandle()) {
        // Called from a timer callback: the delete is handled after it returns, so the
        // service releases the memory right after that.
        vexo_check(xTimerPendFunctionCall(release_memory, timer, 0, portMAX_DELAY) == pdPASS);
        return;
    }

    // Commands are handled in order: once this call has run, the delete is done and no
    // callback of this timer is running any more.
    StaticSemaphore_t done_storage;
    const SemaphoreHandle_t done = xSemaphoreCreateBinaryStatic(&done_storage);
    vexo_check(xTimerPendFunctionCall(give_semaphore, done, 0, portMAX_DELAY) == pdPASS);
    vexo_check(xSemaphoreTake(done, portMAX_DELAY) == pdPASS);
    vSemaphoreDelete(done);
    free(timer);
}

VexoStatus vexo_timer_start(VexoTimer* timer, uint32_t ticks) {
    vexo_check(timer);
    check_thread_context();
    // VexoWaitForever is no period; 0 would make the timer service spin.
    vexo_check(ticks != 0 && ticks != VexoWaitForever);

    if(xTimerChangePeriod(handle(timer), ticks, portMAX_DELAY) != pdPASS) {
        return VexoStatusErrorResource;
    }
    return VexoStatusOk;
}

VexoStatus vexo_timer_restart(VexoTimer* timer) {
    vexo_check(timer);
    check_thread_context();

    if(xTimerReset(handle(timer), portMAX_DELAY) != pdPASS) {
        return VexoStatusErrorResource;
    }
    return VexoStatusOk;
}

void vexo_timer_stop(VexoTimer* timer) {
    vexo_check(timer);
    check_thread_context();
    vexo_check(xTimerStop(handle(timer), portMAX_DELAY) == pdPASS);
}

bool vexo_timer_is_running(VexoTimer* timer) {
    vexo_check(timer);
    check_thread_context();
    return xTimerIsTimerActive(handle(timer)) != pdFALSE;
}

uint32_t vexo_timer_get_expire_time(VexoTimer* timer) {
    vexo_check(timer);
    check_thread_context();
    return xTimerGetExpiryTime(handle(timer));
}
