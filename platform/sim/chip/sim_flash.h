// The flash controller of the simulated STM32U5 and its flash array.
//
// The controller follows the chip: the key sequences and the lock bits, page erase
// to 0xFF, programming by 64-bit stores into the flash address range in 16-byte
// quad-words or (with BWR) 128-byte bursts, BSY and WDW following each operation in
// virtual time, the error flags (a quad-word that is not erased sets PROGERR), the
// option register with OPTSTRT and OBL_LAUNCH. The array and the option bytes are
// the chip's non-volatile state: they survive a reset (see sim_board.h).
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_FLASH_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_FLASH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/sim_harness.h"

constexpr uint32_t kSimFlashBase = 0x08000000;
constexpr uint32_t kSimFlashPageSize = 8192;
constexpr uint32_t kSimFlashSizeWordAddress = 0x0BFA07A0;

// Operation times, of the order of the chip's data sheet.
struct SimFlashTiming {
  uint64_t page_erase_ns = 1500 * kSimMicrosecond;
  uint64_t quad_word_ns = 118 * kSimMicrosecond;
  uint64_t burst_ns = 338 * kSimMicrosecond;
  uint64_t option_bytes_ns = 5 * kSimMillisecond;
};

enum class SimFlashOpKind { Erase, QuadWord, Burst, OptionBytes };

// One operation the controller started, as the harness sees it afterwards.
struct SimFlashOp {
  SimFlashOpKind kind;
  int bank;               // 1 or 2 (erase)
  uint32_t page;          // index in its bank (erase)
  uint32_t address;       // first byte (programming)
  std::vector<uint8_t> data;  // what was to be written (programming)
  uint64_t start_ns;
  uint64_t end_ns;        // kSimTimeNever while it has not ended
};

// The chip's flash-size word (KiB); 0xFFFF and 0 stand for an unprogrammed word,
// read as 4 MiB. Set it before power-on: it sizes the array (erased).
void sim_flash_set_size_word(uint16_t word);
uint16_t sim_flash_size_word();
size_t sim_flash_size();  // bytes
uint8_t* sim_flash_data();
void sim_flash_set_timing(const SimFlashTiming& timing);
const SimFlashTiming& sim_flash_timing();
// The option register as the option bytes hold it (bit 28 enables PA15's pull-up).
void sim_flash_set_option_bytes(uint32_t optr);
uint32_t sim_flash_option_bytes();

const std::vector<SimFlashOp>& sim_flash_operations();
void sim_flash_clear_operations();

// Fault injection for the next operation of `kind`: BSY never clears, or the
// operation ends with `nssr_flags` set.
void sim_flash_inject_stuck_busy(SimFlashOpKind kind);
void sim_flash_inject_error(SimFlashOpKind kind, uint32_t nssr_flags);

// The power goes now. An erase or a program under way is left partly done, never
// complete: of the page being erased, the part its elapsed time covers reads erased
// (0xFF) and the rest as it was; of the quad-word or burst being programmed, the part
// its elapsed time covers holds the new bytes. At least the last byte is left as it was.
// Call it after the board has stopped.
void sim_flash_power_cut();

// Contents as a raw image of the whole array.
bool sim_flash_load(const std::string& path);
bool sim_flash_save(const std::string& path);

// Non-volatile state for the board's save and load (sim_board.h).
void sim_flash_state_write(std::string& out);
bool sim_flash_state_read(const std::string& in, size_t& at);

#endif
