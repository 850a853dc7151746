// The random number generator of the simulated STM32U5: deterministic numbers from
// a seed the harness may set, and the chip's clock and seed errors on request.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_RNG_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_RNG_H

#include <cstdint>

void sim_rng_seed(uint64_t seed);
// The next read finds a seed error (SECS, SEIS) or a clock error (CECS, CEIS);
// clearing the interrupt flag clears the error.
void sim_rng_inject_seed_error();
void sim_rng_inject_clock_error();
// Values read from DR so far.
uint32_t sim_rng_reads();

#endif
