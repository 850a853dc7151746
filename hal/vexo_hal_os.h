/* The board's side of the kernel: the tick from SysTick and the tickless-idle hook. */
#ifndef KESTRUM_HAL_VEXO_HAL_OS_H
#define KESTRUM_HAL_VEXO_HAL_OS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void vexo_hal_os_init(void);
/* SysTick: the kernel's tick once the scheduler runs; dropped before. */
void vexo_hal_os_systick_handler(void);
/* Tickless idle: sleeps (WFI) only while something holds the device awake. */
void vexo_hal_os_tick_suppress(uint32_t expected_idle_ticks);
void vexo_hal_power_insomnia_enter(void);
void vexo_hal_power_insomnia_exit(void);

#ifdef __cplusplus
}
#endif

#endif
