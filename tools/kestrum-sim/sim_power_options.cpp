// The power options of kestrum-sim: parsing and setting the board up.
#include "tools/kestrum-sim/sim_power_options.h"

#include <cstdlib>

#include "platform/sim/board/sim_usb_input.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/sim_time.h"

namespace kestrum::tools {

const char* const kSimPowerUsage =
    "[--battery PERCENT|none] [--usb] [--usb-plug SECONDS]... [--usb-pull SECONDS]... [--charger FAULT[@SECONDS]]";

const char* const kSimPowerHelp =
    "  --battery PERCENT  the battery's charge level at power-on, 0 to 100 (default 80);\n"
    "                --battery none: no battery in the device\n"
    "  --usb         a USB charger is plugged at power-on (5 V unless a PD source says more)\n"
    "  --usb-plug SECONDS, --usb-pull SECONDS  plug or pull the charger at that virtual time\n"
    "                (repeatable)\n"
    "  --charger FAULT[@SECONDS]  the BQ25798 charger misbehaves, from power-on or from that\n"
    "                virtual time: absent (does not answer on I2C), bus-hang (holds the I2C\n"
    "                clock: every transfer times out) or fail-every=N (every Nth transfer is\n"
    "                not acknowledged)\n";

namespace {

// A number within [low, high], or a problem.
bool number_in(const std::string& text, double low, double high, double& out) {
  // Both conditions are needed: strtod on an empty string leaves end at the terminating null, and
  // "2s" stops end at 's'.
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && out >= low && out <= high;
}

}  // namespace

bool sim_power_take_option(const std::string& arg, const std::function<std::string()>& value,
                           SimPowerOptions& options, std::string& problem) {
  if (arg == "--battery") {
    const std::string text = value();
    double percent = 0;
    // "none" is checked before the number parser, which would reject it.
    if (text == "none") {
      options.battery.present = false;
    } else if (number_in(text, 0, 100, percent)) {
      options.battery.present = true;
      options.battery.level_percent = percent;
    } else {
      problem = "--battery takes a charge level from 0 to 100, or none";
    }
  } else if (arg == "--usb") {
    options.usb_at_power_on = true;
  } else if (arg == "--usb-plug" || arg == "--usb-pull") {
    double seconds = 0;
    // Negative times fail the range check, so "--usb-plug -1" is reported as a problem.
    if (number_in(value(), 0, 1e9, seconds)) {
      // Each repeat of the option appends one change in the order given: true for a plug and false
      // for a pull.
      options.usb_changes.emplace_back(static_cast<uint64_t>(seconds * kSimSecond), arg == "--usb-plug");
    } else {
      problem = arg + " takes a number of seconds";
    }
  } else if (arg == "--charger") {
    const std::string text = value();
    // Without '@', at is npos, the fault is the whole text and seconds stays 0, meaning from
    // power-on.
    const size_t at = text.find('@');
    const std::string fault = text.substr(0, at);
    double seconds = 0;
    double period = 0;
    // A bad time is reported before the fault name is looked at.
    if (at != std::string::npos && !number_in(text.substr(at + 1), 0, 1e9, seconds)) {
      problem = "--charger " + fault + "@ takes a number of seconds";
    } else if (fault == "absent") {
      options.charger_fault = SimBq25798Fault::Absent;
    } else if (fault == "bus-hang") {
      options.charger_fault = SimBq25798Fault::BusTimeOut;
    } else if (fault.rfind("fail-every=", 0) == 0 && number_in(fault.substr(11), 1, 1e6, period) &&
               period == static_cast<int>(period)) {
      options.charger_fault = SimBq25798Fault::Flaky;
      options.charger_fail_period = static_cast<int>(period);
    } else {
      problem = "unknown charger fault '" + fault + "' (absent, bus-hang or fail-every=N)";
    }
    options.charger_fault_at_ns = static_cast<uint64_t>(seconds * kSimSecond);
  } else {
    // The value reader is not called here, so the caller can offer the argument to its other
    // options.
    return false;
  }
  return true;
}

void sim_power_apply(const SimPowerOptions& options) {
  sim_battery_configure(options.battery);
  sim_usb_set_plugged(options.usb_at_power_on);
  for (const auto& [at_ns, plugged] : options.usb_changes) sim_usb_plug_at(at_ns, plugged);
  sim_bq25798_attach();
  // Fault and period are captured by value because a scheduled call may run after options is gone.
  const auto start_fault = [fault = options.charger_fault, period = options.charger_fail_period] {
    if (fault == SimBq25798Fault::Flaky) {
      sim_bq25798_fail_every(period);
    } else {
      sim_bq25798_fail(fault);
    }
  };
  // A start time of 0 applies the fault before power-on instead of scheduling it; with no
  // --charger the None fault is passed to sim_bq25798_fail.
  if (options.charger_fault_at_ns == 0) {
    start_fault();
  } else {
    sim_time_schedule_at(options.charger_fault_at_ns, start_fault);
  }
}

}  // namespace kestrum::tools
