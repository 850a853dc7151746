// The BQ25798 charger on I2C1 at 0x6B, with its interrupt output on PC6 (open drain,
// pulled up on the board).
//
// Register model: the registers the driver touches read back what was written (the
// reset defaults after power-on and after REG_RST), part information 0x19 (BQ25798,
// revision 1). Status 0x1B..0x1F, faults 0x20..0x21 and the measurement registers
// 0x31..0x42 come from the battery (sim_battery.h) and the USB input
// (sim_usb_input.h): VBUS present when a cable is plugged, the charge phase from the
// cell's voltage against the charge voltage limit (trickle, pre-charge, fast, taper,
// termination), the charge current within the charge current limit and within what the
// input current limit (IINDPM) leaves after the system's load, the cell filling over
// virtual time. The input limit is IINDPM, and while EN_EXTILIM is set (after power-on
// and REG_RST) also the board's ILIM_HIZ resistor's 500 mA. What the input stage draws
// goes to the USB input (sim_usb_set_draw). The measurement converter updates its registers while ADC_EN is set.
// Flags 0x22..0x25 are set on a change of VBUS, power good, battery presence and charge
// phase, fault flags 0x26..0x27 when a fault appears, all cleared by reading them; a flag
// whose mask bit (0x28..0x2B, faults 0x2C..0x2D) is clear pulls the interrupt line low
// for 256 us.
//
//   sim_bq25798_attach();                       // before power-on
//   sim_bq25798_fail(SimBq25798Fault::Absent);  // faults on request
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_BQ25798_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_BQ25798_H

#include <cstdint>

enum class SimBq25798Fault {
  None,        // healthy
  Absent,      // the address is not acknowledged
  BusTimeOut,  // the chip holds SCL low after its address: transfers end in time-outs
  Flaky,       // every Nth address phase is not acknowledged (sim_bq25798_fail_every)
};

// Connects the model to I2C1 and its interrupt line.
void sim_bq25798_attach();
void sim_bq25798_detach();
void sim_bq25798_fail(SimBq25798Fault fault);
// Flaky: of the address phases from now on, the `period`th, 2 x `period`th ... are not
// acknowledged (period at least 1).
void sim_bq25798_fail_every(int period);
// How many address phases the model refused (absent, flaky).
int sim_bq25798_refused();
// Fault status bits as registers 0x20 (low byte) and 0x21 (high byte) show them; the
// faults that appear raise their flags.
void sim_bq25798_set_fault_status(uint16_t bits);

// What the chip holds now (after bringing the battery up to the present time).
uint8_t sim_bq25798_register(uint8_t reg);
// Input current limit, charge current limit (mA) and charge voltage limit (mV) set now.
uint32_t sim_bq25798_input_current_limit_ma();
uint32_t sim_bq25798_charge_current_limit_ma();
uint32_t sim_bq25798_charge_voltage_limit_mv();
// Current into the battery (mA, negative when it supplies the system) and from VBUS.
double sim_bq25798_battery_current_ma();
double sim_bq25798_input_current_ma();
// How often the interrupt line was pulled.
int sim_bq25798_interrupts();

#endif
