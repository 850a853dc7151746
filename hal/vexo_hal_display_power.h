/* The front panel's power-enable line (PB12): open drain with pull-up, released to power
 * the panel, driven low to cut it; whatever else pulls it low (the panel's own supply
 * failing) is seen through its interrupt on both edges. */
#ifndef KESTRUM_HAL_VEXO_HAL_DISPLAY_POWER_H
#define KESTRUM_HAL_VEXO_HAL_DISPLAY_POWER_H

#include <stdbool.h>

#include "hal/vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GpioPin gpio_front_display_power_en;

/* Interrupt on both edges with pull-up, then open-drain output. */
void vexo_hal_display_power_pin_init(void);
/* Releases the line (panel power on). */
void vexo_hal_display_power_enable(void);
/* Drives the line low (panel power off). */
void vexo_hal_display_power_disable(void);
/* The line's level as it stands. */
bool vexo_hal_display_power_pin_read(void);
void vexo_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void vexo_hal_display_power_pin_interrupt_enable(void);
void vexo_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif

#endif
