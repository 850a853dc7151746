// GPIO ports A to J and the EXTI controller of the simulated STM32U5.
//
// Every pin has a level. An output (push-pull, or open-drain driving low) sets it
// from ODR; otherwise what is outside drives it (sim_gpio_drive), else its pull,
// else it reads low. Other models watch pins (a chip-select, a reset line) and drive
// them (a data line, an interrupt output). A level change on a pin whose EXTI line
// is routed to its port sets the line's rising or falling pending flag when that
// trigger is on, and raises the line's interrupt when it is unmasked.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_GPIO_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_GPIO_H

#include <cstdint>

#include "platform/sim/wiring/sim_pins.h"

constexpr int kSimGpioPorts = 10;  // A ... J

// Mode of the pin as MODER holds it (0 input, 1 output, 2 alternate, 3 analog).
uint32_t sim_gpio_mode(int port, int pin);

#endif
