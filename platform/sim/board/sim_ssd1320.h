// The SSD1320 OLED controller of the back panel (160 x 80 pixels, 16 grey levels) on
// SPI1: chip select PA6, data/command PC4 (low: command), panel supply enable PC0 (high:
// on), frame signal FR on PC5.
//
// It decodes the command stream (initialisation settings, contrast, addressing window
// and mode, display on and off, entire-display and inverse modes, re-maps, offset and
// start line, the grey-scale table) and writes the 4-bit data into its 160-row memory
// at the window's pointer. While the display is on it refreshes at kSimSsd1320RefreshHz:
// FR rises at the start of each refresh, and the panel then lights the memory's
// picture, published as the 160 x 80 L8 panel "back" (sim_panel.h): each pixel's grey
// level through the grey-scale table and the contrast (the panel's light as a person
// sees it, so brighter contrast gives a brighter picture), black while the display is
// off or its supply is off. Bytes it does not understand are counted, not guessed at.
//
//   sim_ssd1320_attach();   // before power-on
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_SSD1320_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_SSD1320_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/board/sim_panel.h"

constexpr uint64_t kSimSsd1320RefreshHz = 100;
constexpr int kSimSsd1320Width = 160;
constexpr int kSimSsd1320Height = 80;

// What the controller was told, for tests.
struct SimSsd1320State {
  bool display_on = false;    // AF (true) or AE
  bool supply_on = false;     // PC0
  uint8_t contrast = 0x7F;
  uint8_t grey_scale[16] = {};  // pulse width of each level (level 0 is always dark)
  uint64_t refreshes = 0;       // FR rising edges
  uint64_t frames_written = 0;  // data bursts that ended with the chip select going high
  uint64_t unknown_bytes = 0;   // command bytes it could not decode
  std::vector<uint8_t> commands;  // every command byte in order (parameters included)
};

// Connects the model to SPI1 and its pins, replacing any earlier one.
void sim_ssd1320_attach();
void sim_ssd1320_detach();
bool sim_ssd1320_attached();
const SimSsd1320State& sim_ssd1320_state();
// The panel it lights (null while detached).
const SimPanel* sim_ssd1320_panel();

#endif
