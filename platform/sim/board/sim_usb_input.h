// The device's USB-C input as the power path sees it: whether a cable is plugged, and
// the voltage and current the source on the other end gives.
//
// A plugged cable with no USB-PD source model behind it is a plain Type-C charger at
// its default 5 V. A PD source model watches the plug (sim_usb_watch) and sets VBUS
// after each contract (sim_usb_set_input). The charger model watches it too, and
// says what the device draws from VBUS (sim_usb_set_draw): as on a real cable, nothing
// here holds the draw to what the source allows; a PD source model checks it.
//
//   sim_usb_plug_at(2 * kSimSecond, true);    // before power-on or while running
//   sim_usb_plug_at(60 * kSimSecond, false);
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_USB_INPUT_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_USB_INPUT_H

#include <cstdint>
#include <functional>

constexpr uint32_t kSimUsbDefaultVoltageMv = 5000;
// What a plain charger can deliver at 5 V (the sink draws no more than its own limit).
constexpr uint32_t kSimUsbDefaultCurrentMa = 3000;

// Plugs or pulls the cable now. Plugging starts from the default 5 V input.
void sim_usb_set_plugged(bool plugged);
// The same at a virtual time (from power-on); several may be scheduled.
void sim_usb_plug_at(uint64_t at_ns, bool plugged);
bool sim_usb_plugged();

// The source's voltage on VBUS and the current it allows (its contract or its Type-C
// advertisement); kept until the next plug.
void sim_usb_set_input(uint32_t voltage_mv, uint32_t current_limit_ma);
// 0 while unplugged.
uint32_t sim_usb_voltage_mv();
uint32_t sim_usb_current_limit_ma();

// Called after every change: a plug, a pull, or a new input voltage or limit.
using SimUsbWatcher = std::function<void(bool plugged)>;
int sim_usb_watch(SimUsbWatcher watcher);
void sim_usb_unwatch(int id);

// What the device's power path takes from VBUS (mA), as the charger's input stage
// draws it; 0 while unplugged. Watchers hear each change (sim_usb_unwatch ends them).
void sim_usb_set_draw(double milliamps);
double sim_usb_draw_ma();
using SimUsbDrawWatcher = std::function<void(double milliamps)>;
int sim_usb_watch_draw(SimUsbDrawWatcher watcher);

#endif
