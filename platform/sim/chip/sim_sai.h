// SAI1 of the simulated STM32U5: its registers hold what the set-up writes, and a
// block's enable bit reads back cleared once it is switched off (at once, unless a
// fault keeps it running). Nothing is played; the amplifier's enable line is a GPIO pin.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_SAI_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_SAI_H

// Fault injection: block A's enable bit stays set when cleared (the block never stops).
void sim_sai_hold_enable(bool hold);

#endif
