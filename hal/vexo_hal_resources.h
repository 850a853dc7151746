/* The board's pins and the early set-up of the GPIO ports and pin-interrupt lines. */
#ifndef KESTRUM_HAL_VEXO_HAL_RESOURCES_H
#define KESTRUM_HAL_VEXO_HAL_RESOURCES_H

#include "hal/vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 917 co-processor's reset line and boot-select line. */
extern const GpioPin gpio_917_rst;
extern const GpioPin gpio_917_swo;
/* USB high-speed data lines. */
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_usb_dp;

void vexo_hal_resources_init_early(void);
void vexo_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif

#endif
