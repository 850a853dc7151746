// The simulated board as a whole: its settings (the board variant's hardware
// target) and what survives a reset.
//
// A system reset ends the run with the outcome "reset". What the chip keeps (the
// flash array and option bytes, the backup domain: RTC, backup registers, backup
// SRAM) is saved to a file and loaded into the next power-on, which is a fresh
// process like every scenario:
//
//   sim_test_scenario([&] { boot(); run(); sim_board_state_save(path); });  // outcome reset
//   sim_test_scenario([&] { sim_board_state_load(path); boot(); run(); });  // next power-on
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_BOARD_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_BOARD_H

#include <cstddef>
#include <cstdint>
#include <string>

// Hardware target number of the board variant; -1 (the default) leaves it to the
// image's build setting.
void sim_board_set_hw_target(int target);
int sim_board_hw_target();

// The retained state; load before power-on. It holds the flash array and option
// bytes, the backup domain and the 917's installed images (sim_si917.h); a file saved
// before the 917's part was added loads with none installed.
bool sim_board_state_save(const std::string& path);
bool sim_board_state_load(const std::string& path);

// A power loss, now: the run has stopped (at the harness's deadline) and the board
// loses its power there. The flash array keeps what was programmed and erased, an
// operation under way is left partly done (sim_flash_power_cut); the card keeps every
// block whose programming had finished, the block being programmed is torn and the
// ones still coming are lost (sim_sdmmc_power_cut); the 917 keeps its installed images,
// an image being received or installed is not; the backup domain keeps its contents.
// Save the state afterwards: the next power-on starts from it. The board does not run
// again in this process.
void sim_board_power_cut();

// Field helpers for the models' parts of the state.
void sim_state_put(std::string& out, const void* data, size_t size);
bool sim_state_get(const std::string& in, size_t& at, void* data, size_t size);

#endif
