// The SDMMC1 controller of the simulated board and the card in its slot, as the
// harness and tests see them: which card is inserted, faults on request, and the log
// of the commands the card received.
//
//   SimSdCardConfig card;
//   card.image = "card.img";
//   sim_sdmmc_insert_card(card);   // before boot, or at any time
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SDMMC_MODEL_H
#define KESTRUM_PLATFORM_SIM_CHIP_SDMMC_MODEL_H

#include <cstdint>
#include <vector>

#include "platform/sim/board/sd_card_model.h"

void sim_sdmmc_insert_card(const SimSdCardConfig& config);
// Takes the card out: commands go unanswered, a running transfer times out.
void sim_sdmmc_remove_card();

// ProgramError: the block comes in well but the card fails to program it, and says so
// (ERROR) in its next response once the programming has ended.
enum class SimSdFault { None, DataCrc, DataTimeout, ProgramError };
// The next transfer that reaches `block` fails there with `fault` (once).
void sim_sdmmc_fault_at_block(SimSdFault fault, uint32_t block);
// The next response to command `index` (not an application command) comes back
// garbled, with a CRC error, though the card took the command and acts on it (once).
void sim_sdmmc_fault_response(uint8_t index);
// Every read (or write) transfer from now on fails at its first block with `reads`
// (`writes`), until set back to None: a card that went bad.
void sim_sdmmc_fault_transfers(SimSdFault reads, SimSdFault writes);

// The bus as CLKCR and the kernel clock make it now, and the speed mode of the card in
// the slot (Identification without a card).
SimSdBus sim_sdmmc_bus();
SimSdSpeedMode sim_sdmmc_card_speed_mode();

struct SimSdCommand {
  uint8_t index;
  uint32_t arg;
  bool app;  // an application command (after CMD55)
};
const std::vector<SimSdCommand>& sim_sdmmc_command_log();
void sim_sdmmc_clear_command_log();

// Bytes moved by the data path, and the virtual time it was busy.
struct SimSdmmcStats {
  uint64_t bytes = 0;
  uint64_t busy_ns = 0;
};
SimSdmmcStats sim_sdmmc_stats();

// The card's write operations (CMD24, CMD25): from the command to the end of the
// programming that follows its data (kSimTimeNever while under way).
struct SimSdWriteOp {
  uint32_t first_block;
  uint32_t blocks;  // that came in
  uint64_t start_ns;
  uint64_t end_ns;
};
const std::vector<SimSdWriteOp>& sim_sdmmc_write_operations();

// The power goes now: blocks whose programming had ended are on the card; of a
// multiple-block write, the blocks that had come in are programmed but the last, which
// is torn (sd_card_model.h: SimSdCard::power_cut); the blocks still on their way are
// lost. The card image keeps that. Call it after the board has stopped.
void sim_sdmmc_power_cut();

#endif
