// GPIO ports A to J and the EXTI controller of the simulated STM32U5.
//
// Every pin has a level. An output (push-pull, or open-drain driving low) sets it
// from ODR; otherwise what is outside drives it (sim_gpio_drive), else its pull,
// else it reads low. Other models watch pins (a chip-select, a reset line) and drive
// them (a data line, an interrupt output). A level change on a pin whose EXTI line
// is routed to its port sets the line's rising or falling pending flag when that
// trigger is on, and raises the line's interrupt when it is unmasked.
#ifndef KESTRUM_PLATFORM_SIM_MODELS_SIM_GPIO_H
#define KESTRUM_PLATFORM_SIM_MODELS_SIM_GPIO_H

#include <cstdint>
#include <functional>

constexpr int kSimGpioPorts = 10;  // A ... J

enum class SimGpioDrive { Released, Low, High };

// A pin as device models name the lines they are wired to: port 0 is A.
struct SimGpioPin {
  int port = -1;  // -1: not connected
  int pin = 0;
  bool connected() const { return port >= 0; }
};

// Port 0 is A; pin is the pin number 0 ... 15.
bool sim_gpio_level(int port, int pin);
// Mode of the pin as MODER holds it (0 input, 1 output, 2 alternate, 3 analog).
uint32_t sim_gpio_mode(int port, int pin);
void sim_gpio_drive(int port, int pin, SimGpioDrive drive);

// Calls `watcher` with the new level at every change of the pin. Returns an id.
using SimGpioWatcher = std::function<void(bool level)>;
int sim_gpio_watch(int port, int pin, SimGpioWatcher watcher);
void sim_gpio_unwatch(int id);

#endif
