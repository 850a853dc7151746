#include "hal/vexo_hal_resources.h"

#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"

extern "C" {

const GpioPin gpio_917_rst = {GPIOA, 1U << 4};
const GpioPin gpio_917_swo = {GPIOC, 1U << 7};
const GpioPin gpio_usb_dm = {GPIOA, 1U << 11};
const GpioPin gpio_usb_dp = {GPIOA, 1U << 12};

void vexo_hal_resources_init_early(void) {
    for(int port = VexoHalBusGPIOA; port <= VexoHalBusGPIOJ; ++port) vexo_hal_bus_enable(static_cast<VexoHalBus>(port));
    // Pin interrupts at priority Normal; each is masked in EXTI until a callback wants it.
    for(int channel = 0; channel < 16; ++channel) {
        const IRQn_Type line = static_cast<IRQn_Type>(EXTI0_IRQn + channel);
        NVIC_SetPriority(line, 10);
        NVIC_EnableIRQ(line);
    }
}

void vexo_hal_resources_deinit_early(void) {
    for(int port = VexoHalBusGPIOA; port <= VexoHalBusGPIOJ; ++port) vexo_hal_bus_disable(static_cast<VexoHalBus>(port));
}

}  // extern "C"
