// The front panel's power-enable line.
#include "hal/vexo_hal_display_power.h"

#include "hal/stm32u5/stm32u5xx.h"

extern "C" {

const GpioPin gpio_front_display_power_en = {GPIOB, 1U << 12};

void vexo_hal_display_power_pin_init(void) {
    // The edge triggers stay set when the pin becomes an output: the line is watched
    // while this side releases or drives it.
    vexo_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    // Released from the first moment, and no edge of the set-up itself left pending:
    // only what happens to the line from here on is reported.
    vexo_hal_gpio_write(&gpio_front_display_power_en, true);
    vexo_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
    EXTI->RPR1 = gpio_front_display_power_en.pin;
    EXTI->FPR1 = gpio_front_display_power_en.pin;
}

void vexo_hal_display_power_enable(void) { vexo_hal_gpio_write(&gpio_front_display_power_en, true); }

void vexo_hal_display_power_disable(void) { vexo_hal_gpio_write(&gpio_front_display_power_en, false); }

bool vexo_hal_display_power_pin_read(void) { return vexo_hal_gpio_read(&gpio_front_display_power_en); }

void vexo_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    vexo_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void vexo_hal_display_power_pin_interrupt_enable(void) {
    vexo_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void vexo_hal_display_power_pin_interrupt_disable(void) {
    vexo_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}

}  // extern "C"
