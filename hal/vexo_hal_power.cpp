/*
 * Resets the device, or pulses the 917 co-processor's reset line while optionally holding its
 * boot-select line low.
 */
#include "hal/vexo_hal_power.h"

#include "core/vexo_kernel.h"
#include "hal/vexo_hal_resources.h"

extern "C" {

void vexo_hal_power_reset(void) { vexo_hal_cortex_system_reset(); }

void vexo_hal_power_reset_917(bool to_dfu) {
    // Both lines are latched high before they become outputs, so switching to push-pull does not
    // drive them low early.
    vexo_hal_gpio_write(&gpio_917_swo, true);
    vexo_hal_gpio_write(&gpio_917_rst, true);
    vexo_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    vexo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if(to_dfu) vexo_hal_gpio_write(&gpio_917_swo, false);
    vexo_hal_gpio_write(&gpio_917_rst, false);
    vexo_delay_ms(20);
    vexo_hal_gpio_write(&gpio_917_rst, true);
    if(to_dfu) vexo_delay_ms(150);
    // Analog mode stops the MCU from driving either line once the sequence ends.
    vexo_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    vexo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

}  // extern "C"
