// The device's single lithium cell: its charge level, and its voltage at the terminals
// for the current that flows (open-circuit voltage from the level, minus or plus the
// drop across its internal resistance). The charger model moves charge in and out over
// virtual time; tests and kestrum-sim set the starting point.
//
//   SimBatteryConfig battery;
//   battery.level_percent = 15;
//   battery.load_ma = 1200;                 // a busy system drains it quickly
//   sim_battery_configure(battery);         // before power-on
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_BATTERY_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_BATTERY_H

#include <cstdint>

struct SimBatteryConfig {
  bool present = true;
  double level_percent = 80.0;   // charge level at the start, 0 to 100
  double capacity_mah = 3000.0;
  double load_ma = 150.0;        // what the running system draws
  double resistance_mohm = 120.0;
  double temperature_c = 25.0;   // the cell, as the thermistor sees it
};

void sim_battery_configure(const SimBatteryConfig& config);
const SimBatteryConfig& sim_battery_config();

bool sim_battery_present();
double sim_battery_level();  // percent
// Open-circuit voltage at the present level.
double sim_battery_open_circuit_mv();
// Terminal voltage with `current_ma` flowing into the cell (negative: out of it).
double sim_battery_terminal_mv(double current_ma);
// `current_ma` flowed into the cell for `ns` of virtual time.
void sim_battery_flow(double current_ma, uint64_t ns);

#endif
