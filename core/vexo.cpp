#include "core/vexo.h"

#include <FreeRTOS.h>
#include <task.h>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_thread.h"

namespace {

bool kernel_may_start() {
    return !vexo_kernel_is_irq_or_masked() && xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED;
}

}  // namespace

extern "C" {

void vexo_init(void) {
    vexo_check(kernel_may_start());
    vexo_thread_init();  // the first allocation: it also sets the heap up
    vexo_log_init();
}

void vexo_run(void) {
    vexo_check(kernel_may_start());
    vTaskStartScheduler();
}

void vexo_background(void) {
    for (;;) vexo_thread_scrub();
}

}  // extern "C"
