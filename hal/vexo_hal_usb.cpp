/*
 * Powers up the USB high-speed PHY in order: its clock source and 16 MHz reference, both data pins
 * on the USB alternate function, the controller and PHY clocks, then the USB supply monitor, power
 * and booster, and the PHY itself last.
 */
#include "hal/vexo_hal_usb.h"

#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_resources.h"

extern "C" void vexo_hal_usb_init(void) {
    // The PHY's reference is the 16 MHz crystal.
    RCC->CCIPR2 &= ~RCC_CCIPR2_OTGHSSEL_Msk;
    SYSCFG->OTGHSPHYCR = (SYSCFG->OTGHSPHYCR & ~SYSCFG_OTGHSPHYCR_CLKSEL_Msk) | SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ;
    vexo_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB_HS);
    vexo_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB_HS);
    vexo_hal_bus_enable(VexoHalBusOTG);
    vexo_hal_bus_enable(VexoHalBusUSBPHY);
    PWR->SVMCR |= PWR_SVMCR_USV;
    PWR->VOSR |= PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN;
    SYSCFG->OTGHSPHYCR |= SYSCFG_OTGHSPHYCR_EN;
}
