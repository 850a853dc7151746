// SPI1 and SPI2 of the simulated STM32U5 as bus masters, register-level: the
// configuration in CFG1/CFG2 (frame size, prescaler, clock polarity and phase, bit
// order, communication mode), SPE and CSTART in CR1, the FIFOs behind TXDR and RXDR,
// TXP, RXP, TXC and OVR in SR. Each frame takes its bits at the kernel clock divided by
// the prescaler; SCK, MOSI and MISO go into signal traces (sim_vcd.h).
//
// Devices attach with their chip-select and data/command lines (wiring/sim_spi_bus.h).
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_SPI_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_SPI_H

#include "platform/sim/wiring/sim_spi_bus.h"

#endif
