/* The clock tree: reset clock and SysTick early, then PLL1 at 160 MHz from the crystal. */
#ifndef KESTRUM_HAL_VEXO_HAL_CLOCK_H
#define KESTRUM_HAL_VEXO_HAL_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalClockHwSdMmc12 = 0,
    VexoHalClockHwSAI1 = 1,
} VexoHalClockHw;

void vexo_hal_clock_init_early(void);
void vexo_hal_clock_deinit_early(void);
void vexo_hal_clock_init(void);
/* Kernel clock of a peripheral in Hz; anything but the board's clock tree is fatal. */
uint32_t vexo_hal_clock_get_freq(VexoHalClockHw hw);

#ifdef __cplusplus
}
#endif

#endif
