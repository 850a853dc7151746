// The battery cell: level, open-circuit voltage curve, internal resistance.
#include "platform/sim/board/sim_battery.h"

#include <algorithm>
#include <array>

namespace {

// Open-circuit voltage (mV) at 0, 5, ..., 100 % of charge: a common cell whose voltage
// under a light load reads as the level on the device's own charge tables.
constexpr std::array<double, 21> kOpenCircuitMv = {2640, 3010, 3150, 3245, 3340, 3425, 3495, 3560, 3610, 3680, 3740,
                                                    3790, 3835, 3870, 3905, 3965, 4025, 4070, 4095, 4120, 4190};

constexpr double kNsPerHour = 3600e9;

SimBatteryConfig& battery() {
  static SimBatteryConfig config;
  return config;
}

}  // namespace

void sim_battery_configure(const SimBatteryConfig& config) {
  battery() = config;
  battery().level_percent = std::clamp(config.level_percent, 0.0, 100.0);
}

const SimBatteryConfig& sim_battery_config() { return battery(); }

bool sim_battery_present() { return battery().present; }

double sim_battery_level() { return battery().level_percent; }

double sim_battery_open_circuit_mv() {
  const double position = battery().level_percent / 5.0;
  const auto segment = std::min<size_t>(static_cast<size_t>(position), kOpenCircuitMv.size() - 2);
  const double fraction = position - static_cast<double>(segment);
  return kOpenCircuitMv[segment] + (kOpenCircuitMv[segment + 1] - kOpenCircuitMv[segment]) * fraction;
}

double sim_battery_terminal_mv(double current_ma) {
  return sim_battery_open_circuit_mv() + current_ma * battery().resistance_mohm / 1000.0;
}

void sim_battery_flow(double current_ma, uint64_t ns) {
  SimBatteryConfig& cell = battery();
  if (!cell.present || cell.capacity_mah <= 0) return;
  const double charge_mah = current_ma * static_cast<double>(ns) / kNsPerHour;
  cell.level_percent = std::clamp(cell.level_percent + 100.0 * charge_mah / cell.capacity_mah, 0.0, 100.0);
}
