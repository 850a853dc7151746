#include "core/vexo.h"

#include <FreeRTOS.h>
#include <task.h>

#include "core/check.h"
#include "core/memmgr.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"

// The image's code sees the chip's unsigned char on every build (the simulator's
// build asks for it), so what depends on it behaves here as it does on the device.
static_assert(static_cast<char>(-1) > 0, "image code is built with an unsigned char");

namespace {

bool kernel_may_start() {
    return !vexo_kernel_is_irq_or_masked() && xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED;
}

}  // namespace

extern "C" {

// The scheduler's own tasks ("(-_-)" and "TimersSrv") get memory that is never freed.
void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_words) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(configMINIMAL_STACK_SIZE * sizeof(StackType_t)));
    *stack_words = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_words) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
    *stack_words = configTIMER_TASK_STACK_DEPTH;
}

void vexo_init(void) {
    vexo_check(kernel_may_start());
    vexo_thread_init();  // the first allocation: it also sets the heap up
    vexo_log_init();
    vexo_record_init();
}

void vexo_run(void) {
    vexo_check(kernel_may_start());
    vTaskStartScheduler();
}

void vexo_background(void) {
    for (;;) vexo_thread_scrub();
}

}  // extern "C"
