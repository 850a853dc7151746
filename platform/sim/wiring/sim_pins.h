// The pins of the simulated chip as the devices on the board see them: a level to read,
// a level to drive from outside, and a watch on every change. The chip's GPIO model
// (chip/sim_gpio.h) is behind them.
#ifndef KESTRUM_PLATFORM_SIM_WIRING_SIM_PINS_H
#define KESTRUM_PLATFORM_SIM_WIRING_SIM_PINS_H

#include <functional>

enum class SimGpioDrive { Released, Low, High };

// A pin as device models name the lines they are wired to: port 0 is A.
struct SimGpioPin {
  int port = -1;  // -1: not connected
  int pin = 0;
  bool connected() const { return port >= 0; }
};

// Port 0 is A; pin is the pin number 0 ... 15.
bool sim_gpio_level(int port, int pin);
void sim_gpio_drive(int port, int pin, SimGpioDrive drive);

// Calls `watcher` with the new level at every change of the pin. Returns an id.
using SimGpioWatcher = std::function<void(bool level)>;
int sim_gpio_watch(int port, int pin, SimGpioWatcher watcher);
void sim_gpio_unwatch(int id);

#endif
