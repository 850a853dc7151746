// kestrum-sim's options for the power side of the board: the battery's charge level,
// whether a USB charger is plugged (and when it is plugged or pulled), and charger
// faults.
#ifndef KESTRUM_TOOLS_KESTRUM_SIM_SIM_POWER_OPTIONS_H
#define KESTRUM_TOOLS_KESTRUM_SIM_SIM_POWER_OPTIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/board/sim_battery.h"
#include "platform/sim/board/sim_bq25798.h"

namespace kestrum::tools {

struct SimPowerOptions {
  SimBatteryConfig battery;
  bool usb_at_power_on = false;
  std::vector<std::pair<uint64_t, bool>> usb_changes;  // virtual time, plugged
  SimBq25798Fault charger_fault = SimBq25798Fault::None;
  int charger_fail_period = 0;      // Flaky: every Nth transfer
  uint64_t charger_fault_at_ns = 0;  // virtual time the fault begins (0: at power-on)
};

extern const char* const kSimPowerUsage;  // "[--battery PERCENT|none] ..."
extern const char* const kSimPowerHelp;   // their lines for --help

// Takes `arg` when it is one of these options, reading its value with `value`; a bad
// value is an error text in `problem`. False: not one of them.
bool sim_power_take_option(const std::string& arg, const std::function<std::string()>& value,
                           SimPowerOptions& options, std::string& problem);

// Sets the board up before power-on: the battery, the USB input and its timeline, the
// charger on I2C1 with its fault.
void sim_power_apply(const SimPowerOptions& options);

}  // namespace kestrum::tools

#endif
