// OCTOSPI1 and the OCTOSPI I/O manager of the simulated STM32U5 in indirect write mode,
// as the front panel drives its LED driver chain: a 32-byte FIFO behind the byte data
// register, filled by software or by GPDMA on request 40, clocked out at the kernel
// clock over the prescaler on the lines the data phase names (two lines: four clocks a
// byte, the higher bit of each pair on IO1). With an undefined data length the clock
// stops when the FIFO runs dry; the data lines then rest low. Port 1 of the I/O
// manager must route the clock and the low I/O lines for anything to leave.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_OCTOSPI_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_OCTOSPI_H

#include "platform/sim/wiring/sim_octospi_bus.h"

#endif
