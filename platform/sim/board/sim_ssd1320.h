// The SSD1320 OLED controller of the back panel (160 x 80 pixels, 16 grey levels) on
// SPI1: chip select PA6, data/command PC4 (low: command), panel supply enable PC0 (high:
// on), frame signal FR on PC5.
//
// It decodes the command stream (initialisation settings, contrast, addressing window
// and mode, display on and off, entire-display and inverse modes, re-maps, offset and
// start line, the grey-scale table) and writes the 4-bit data into its 160 x 160 memory
// at the window's pointer; a window, start line, offset or multiplex ratio outside the
// documented range is refused (a violation). While the display is on it scans at
// kSimSsd1320RefreshHz, line by line in time, FR rising at the start of each frame: the
// glass (wired to fixed common and segment outputs) shows what each line's memory row
// held when the scan took it, through the start line, offset, scan direction and segment
// re-map as the controller applies them, so settings other than the module's show the
// picture shifted or mirrored. A frame written while the scan passes shows part old and
// part new: it is published marked torn (SimPanel::torn). Each frame the glass lit is
// published as the 160 x 80 L8 panel "back" (sim_panel.h) once it has been lit for the
// eye's time (sim_panel_eye.h): each pixel's grey level through the grey-scale table and
// the contrast (the panel's light as a person sees it, so brighter contrast gives a
// brighter picture); black at once when the display or its supply goes off. Bytes it
// does not understand are counted, not guessed at.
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
  uint64_t refreshes = 0;       // frames scanned (FR rising edges)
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
