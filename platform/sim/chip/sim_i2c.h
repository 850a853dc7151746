// I2C1 of the simulated STM32U5 as a bus master, register-level: CR2 starts a transfer
// with address, direction, NBYTES, RELOAD and AUTOEND; ISR shows TXIS, RXNE, TC, TCR,
// NACKF, STOPF and BUSY; TIMINGR sets the clock, so every byte takes its nine SCL
// periods. SCL and SDA go into signal traces (sim_vcd.h) with start, stop and the
// acknowledge bits.
//
// Devices attach to the bus by their 7-bit address (wiring/sim_i2c_bus.h).
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_I2C_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_I2C_H

#include <string>

#include "platform/sim/wiring/sim_i2c_bus.h"


// The I2C1 bus as a line of words: "S" start, "Sr" repeated start, "6B+W" or "6B+R" an
// address, two hex digits a data byte, each followed by "A" or "N" (acknowledged or
// not), "reload" where the master waited for the next NBYTES, "hold" where the device
// holds the clock, "P" stop.
std::string sim_i2c_trace();
void sim_i2c_trace_clear();

#endif
