// Models of the Cortex-M33's own peripherals: SysTick, the system control block and
// the DWT cycle counter (the blocks are declared in core_cm33.h).
#ifndef KESTRUM_PLATFORM_SIM_SIM_CORE_H
#define KESTRUM_PLATFORM_SIM_SIM_CORE_H

#include <cstdint>

// Reset values, blocks attached to their models.
void sim_core_power_on();

// Tickless sleep: the next SysTick interrupt comes only after `periods` periods
// (kSimTimeNever: none at all). False when SysTick is not interrupting.
bool sim_systick_suppress(uint64_t periods);
// Back to one interrupt per period; returns the periods that ended meanwhile
// without an interrupt (one that did interrupt is pending and not counted).
uint64_t sim_systick_resume();

#endif
