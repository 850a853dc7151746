// The board's I2C bus (I2C1) and the charger's handle on it.
#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_mutex.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_gpio.h"
#include "hal/vexo_hal_i2c.h"

namespace {

// Created by the Init event and freed by Deinit, so Lock and Unlock only work between those two
// events.
VexoMutex* vexo_hal_i2c_bus_1_mutex;

// PB8 carries SCL and PB9 SDA. Both switch to alternate function 4 while the handle is active and
// go back to analog mode when it is not.
const GpioPin i2c1_scl = {GPIOB, 1U << 8};
const GpioPin i2c1_sda = {GPIOB, 1U << 9};

// About 400 kHz from the 160 MHz bus clock.
constexpr uint32_t kTiming = 0x10F02A89;

// Init and Deinit own the mutex. Lock waits forever and treats a failed acquire as fatal through
// vexo_check. Activate and Deactivate only gate the peripheral clock; pin and register set-up is
// left to the handle events.
void bus_1_event(VexoHalI2cBus* bus, VexoHalI2cBusEvent event) {
    switch(event) {
    case VexoHalI2cBusEventInit:
        vexo_hal_i2c_bus_1_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case VexoHalI2cBusEventDeinit:
        vexo_mutex_free(vexo_hal_i2c_bus_1_mutex);
        vexo_hal_i2c_bus_1_mutex = nullptr;
        break;
    case VexoHalI2cBusEventLock:
        vexo_check(vexo_mutex_acquire(vexo_hal_i2c_bus_1_mutex, VexoWaitForever) == VexoStatusOk);
        break;
    case VexoHalI2cBusEventUnlock:
        vexo_check(vexo_mutex_release(vexo_hal_i2c_bus_1_mutex) == VexoStatusOk);
        break;
    case VexoHalI2cBusEventActivate: {
        // Interrupts are held off so that no interrupt can interleave with the bus enable and the
        // read-modify-write of the shared CCIPR1 register.
        VEXO_CRITICAL_ENTER();
        vexo_hal_bus_enable(VexoHalBusI2C1);
        // A cleared select field picks PCLK1 as the I2C1 kernel clock, which is the 160 MHz source
        // that kTiming is computed for.
        RCC->CCIPR1 = RCC->CCIPR1 & ~RCC_CCIPR1_I2C1SEL_Msk;  // PCLK1
        VEXO_CRITICAL_EXIT();
        break;
    }
    case VexoHalI2cBusEventDeactivate: vexo_hal_bus_disable(VexoHalBusI2C1); break;
    }
}

void handle_1_event(VexoHalI2cBusHandle* handle, VexoHalI2cBusHandleEvent event) {
    I2C_TypeDef* i2c = handle->bus->i2c;
    if(event == VexoHalI2cBusHandleEventActivate) {
        vexo_hal_gpio_init_ex(&i2c1_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        vexo_hal_gpio_init_ex(&i2c1_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        // TIMINGR and the filter bits can only be written while PE is clear, so the peripheral is
        // disabled before any set-up and re-enabled only at the end.
        i2c->CR1 &= ~I2C_CR1_PE;
        i2c->TIMINGR = kTiming;
        // Analog filter on, no digital filter; own address 0 in 7-bit mode; acknowledge on.
        i2c->CR1 &= ~(I2C_CR1_ANFOFF | I2C_CR1_DNF_Msk);
        i2c->OAR1 = 0;
        i2c->OAR1 = I2C_OAR1_OA1EN;
        // AUTOEND makes the controller send STOP by itself once the programmed byte count has been
        // transferred.
        i2c->CR2 = (i2c->CR2 & ~I2C_CR2_NACK) | I2C_CR2_AUTOEND;
        i2c->OAR2 &= ~I2C_OAR2_OA2EN;
        i2c->OAR2 = 0;
        // No general call; clock stretching on.
        i2c->CR1 &= ~(I2C_CR1_GCEN | I2C_CR1_NOSTRETCH);
        i2c->CR1 |= I2C_CR1_PE;
    } else {
        // The output latches are set high before the pins are parked in analog mode.
        i2c->CR1 &= ~I2C_CR1_PE;
        vexo_hal_gpio_write(&i2c1_scl, true);
        vexo_hal_gpio_write(&i2c1_sda, true);
        vexo_hal_gpio_init_simple(&i2c1_scl, GpioModeAnalog);
        vexo_hal_gpio_init_simple(&i2c1_sda, GpioModeAnalog);
    }
}

}  // namespace

// The bus starts with no current handle; the Init event clears it again.
VexoHalI2cBus vexo_hal_i2c_bus_1 = {I2C1, nullptr, bus_1_event};
VexoHalI2cBusHandle vexo_hal_i2c_handle_1 = {&vexo_hal_i2c_bus_1, handle_1_event};

extern "C" {

// Must run before any Lock event, because it creates the mutex that Lock acquires.
void vexo_hal_i2c_init_early(void) { vexo_hal_i2c_bus_1.callback(&vexo_hal_i2c_bus_1, VexoHalI2cBusEventInit); }

void vexo_hal_i2c_deinit_early(void) { vexo_hal_i2c_bus_1.callback(&vexo_hal_i2c_bus_1, VexoHalI2cBusEventDeinit); }

void vexo_hal_i2c_init(void) { VEXO_LOG_I("VexoHalI2c", "Init OK"); }

}  // extern "C"
