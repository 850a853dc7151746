// The front LED panel of the simulated board: 72 x 16 RGB LEDs driven by a chain of
// nine constant-current LED driver chips and a scan shift register.
//
// The chain hangs on OCTOSPI1 (clock; IO1 the shared latch line LE, IO0 the data into
// the first chip). Each chip shifts 16 bits and passes what falls out to the next; when
// LE falls the chips act on the number of clocks it was high: 1 data latch (the shift
// register into the frame memory at the write position, which then moves on one of 16
// channels, line by line, wrapping after the configured scan lines), 3 Vsync (position
// back to the start), 2/4/6/8/10 write a configuration register (only right after a
// 14-clock preactive), 12/13 outputs on/off. Chip k, counted from the processor, drives
// colour k % 3 (red, green, blue) of the 24 columns of segment k / 3; its channel c the
// row 15 - c for c < 8, else c - 8.
//
// The scan shift register takes SPI2's frames and latches them on TIM5's channel 2;
// its code selects one of 24 lines (columns x, x + 24, x + 48), any other code none.
// Each run of the grey-scale clock (TIM8) lights the selected line from the chips'
// frame memory (PWM value / 256 per colour: the duty, linear light). What a whole scan
// cycle lit is the panel's light; it is published as the picture a person sees once it
// has stayed the same for the eye's time (sim_panel_eye.h: a frame being written, 2.8 ms,
// is never in a picture). It
// is dark at once while the power-enable line (PB12) is low (after 1 ms low the chips also
// lose their state: the supply holds them up through shorter drops) or when the scan
// stops.
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_LED_PANEL_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_LED_PANEL_H

#include <cstdint>

#include "platform/sim/board/sim_panel.h"

constexpr int kSimLedPanelWidth = 72;
constexpr int kSimLedPanelHeight = 16;
constexpr int kSimLedPanelChips = 9;

// Joins the board (OCTOSPI1, SPI2, TIM5, TIM8, PB12) and its panel "front".
void sim_led_panel_attach();
void sim_led_panel_detach();
const SimPanel& sim_led_panel();

// For tests: a chip's configuration register (1 ... 5), whether its outputs are on,
// and how many commands of each length the chain has taken.
uint16_t sim_led_panel_chip_config(int chip, int reg);
bool sim_led_panel_chip_outputs_on(int chip);
uint32_t sim_led_panel_commands(int latch_clocks);

#endif
