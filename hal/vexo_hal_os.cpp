// The kernel's tick and idle hook.
#include "hal/vexo_hal_os.h"

#include <FreeRTOS.h>
#include <task.h>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"

namespace {

// Raised by whoever must keep the core running; nothing in this system does.
uint32_t g_insomnia = 0;

}  // namespace

extern "C" {

void vexo_hal_os_init(void) { VEXO_LOG_I("VexoHalOs", "Init OK"); }

void vexo_hal_os_systick_handler(void) {
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

void vexo_hal_os_tick_suppress(uint32_t expected_idle_ticks) {
    (void)expected_idle_ticks;
    if(g_insomnia == 0) return;
    __WFI();
}

void vexo_hal_power_insomnia_enter(void) {
    vexo::CriticalSection critical;
    ++g_insomnia;
}

void vexo_hal_power_insomnia_exit(void) {
    vexo::CriticalSection critical;
    vexo_check(g_insomnia > 0);
    --g_insomnia;
}

}  // extern "C"
