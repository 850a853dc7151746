/*
 * Keeps the board-wide hardware target setting, and saves and reloads the state that outlives a
 * reset. The state is an eight-byte magic followed by the flash, RTC and 917 sections, which each
 * model appends in turn. Loading reads the sections back in the same order through one shared
 * cursor that sim_state_get advances. A power cut is passed on to the flash and card models.
 */
#include "platform/sim/board/sim_board.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/sim/chip/sdmmc_model.h"
#include "platform/sim/chip/sim_flash.h"
#include "platform/sim/chip/sim_rtc.h"
#include "platform/sim/board/sim_si917.h"

namespace {

int g_hw_target = -1;
// Two magics tell whether a file carries the 917 section; both are eight bytes, so the cursor
// starts at the same offset either way.
constexpr char kStateMagic[8] = {'K', 'S', 'T', 'R', 'S', 'T', '0', '2'};
constexpr char kStateMagicWithout917[8] = {'K', 'S', 'T', 'R', 'S', 'T', '0', '1'};

}  // namespace

void sim_board_set_hw_target(int target) { g_hw_target = target; }
int sim_board_hw_target() { return g_hw_target; }

void sim_state_put(std::string& out, const void* data, size_t size) {
  out.append(static_cast<const char*>(data), size);
}

// Fails without moving `at` when too few bytes remain, so a short file ends the load with false.
bool sim_state_get(const std::string& in, size_t& at, void* data, size_t size) {
  if (in.size() - at < size) return false;
  std::memcpy(data, in.data() + at, size);
  at += size;
  return true;
}

bool sim_board_state_save(const std::string& path) {
  std::string state(kStateMagic, sizeof kStateMagic);
  // The order of these writers must match the order of the readers in sim_board_state_load.
  sim_flash_state_write(state);
  sim_rtc_state_write(state);
  sim_si917_state_write(state);
  std::ofstream out(path, std::ios::binary);
  out.write(state.data(), static_cast<std::streamsize>(state.size()));
  return static_cast<bool>(out);
}

bool sim_board_state_load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string state((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool with_917 = state.compare(0, sizeof kStateMagic, std::string(kStateMagic, sizeof kStateMagic)) == 0;
  if (!with_917 &&
      state.compare(0, sizeof kStateMagicWithout917, std::string(kStateMagicWithout917, sizeof kStateMagic)) != 0) {
    return false;
  }
  size_t at = sizeof kStateMagic;
  // The && chain stops at the first section that fails; an older file skips the 917 read.
  return sim_flash_state_read(state, at) && sim_rtc_state_read(state, at) &&
         (!with_917 || sim_si917_state_read(state, at));
}

void sim_board_power_cut() {
  sim_flash_power_cut();
  sim_sdmmc_power_cut();
  // The 917 installs an image only when its install completes (sim_si917.h), and the
  // backup domain is battery-backed: nothing more to do for them.
}
