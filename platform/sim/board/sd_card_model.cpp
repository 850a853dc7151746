/*
 * Emulates an SD or MMC card whose blocks live in a card-image file. The constructor opens the
 * image and builds the CID, CSD and extended CSD from its size. command() then steps the card
 * state machine (Idle, Ready, Identification, Standby, Transfer, Sending or Receiving,
 * Programming) and returns an R1, R2 or OCR response plus a data-phase request. For each block the
 * data path calls send_block or write_block, then data_done when the phase ends and
 * programming_done when programming ends. Writes go to the file or to an in-memory overlay that
 * read_block checks first.
 */
#include "platform/sim/board/sd_card_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// The image size is divided by this to get the block count, and standard-capacity byte addresses
// are divided by it to get block numbers.
constexpr uint32_t kBlock = 512;
// Status bits of the card (R1).
constexpr uint32_t kOutOfRange = 1U << 31;
constexpr uint32_t kBlockLenError = 1U << 29;
constexpr uint32_t kLocked = 1U << 25;
constexpr uint32_t kIllegalCommand = 1U << 22;
constexpr uint32_t kGeneralError = 1U << 19;
constexpr uint32_t kReadyForData = 1U << 8;
constexpr uint32_t kSwitchError = 1U << 7;
constexpr uint32_t kAppCmd = 1U << 5;
// Polls of CMD1 / ACMD41 before the card leaves its power-up.
constexpr int kBusyPolls = 2;
// Bus clock limits (SD physical layer; MMC in brackets): identification 400 kHz,
// default speed 25 (26) MHz, high speed 50 (52) MHz.
constexpr uint64_t kIdentificationClockHz = 400000;
constexpr uint64_t kSdDefaultClockHz = 25000000;
constexpr uint64_t kSdHighClockHz = 50000000;
constexpr uint64_t kMmcDefaultClockHz = 26000000;
constexpr uint64_t kMmcHighClockHz = 52000000;
// Extended CSD bytes of an MMC.
constexpr int kExtCsdBusWidth = 183;
constexpr int kExtCsdHsTiming = 185;
constexpr int kExtCsdPowerClass = 187;
constexpr int kExtCsdDeviceType = 196;
constexpr uint8_t kDeviceTypeDdr52 = 0x04;

// Bits hi..lo of a 128-bit register; words[0] holds bits 127..96.
void set_bits(std::array<uint32_t, 4>& reg, int hi, int lo, uint64_t value) {
  // Copies the bits of value to positions lo..hi, lowest bit first; value bits above hi - lo + 1
  // are dropped. Example: bit 100 goes to reg[3 - 3], which is reg[0], at bit 100 % 32 = 4.
  for (int bit = lo; bit <= hi; ++bit, value >>= 1) {
    uint32_t& word = reg[3 - bit / 32];
    const uint32_t mask = 1U << (bit % 32);
    word = (value & 1) ? (word | mask) : (word & ~mask);
  }
}

}  // namespace

uint64_t SimSdBus::data_ns(uint64_t blocks, uint64_t bytes) const {
  // A zero clock or an empty transfer costs no time, which also avoids dividing by zero.
  if (clock_hz == 0 || blocks == 0) return 0;
  // A width of 0 is counted as one line.
  const uint64_t lines = std::max<uint32_t>(width, 1);
  // Per line: a start bit, the data bits (two per clock on both edges), CRC16 (one per
  // edge in DDR, so 16 clocks either way) and an end bit.
  const uint64_t data_clocks = bytes * 8 / lines / (ddr ? 2 : 1);
  // Example: one 512-byte block on 4 lines without DDR at 25 MHz takes 512*8/4 = 1024 data clocks
  // plus 18, so 1042 clocks, and 1042 * 1e9 / 25e6 = 41680 ns.
  return blocks * (data_clocks + 16 + 2) * 1000000000ULL / clock_hz;
}

SimSdCard::SimSdCard(const SimSdCardConfig& config) : config_(config) {
  // An empty slot opens no file, so fd_ stays -1 and blocks_ stays 0.
  if (config_.kind == SimSdCardKind::None) return;
  // The file is opened read-only when write_through is off, because writes then only go to
  // overlay_.
  fd_ = ::open(config_.image.c_str(), config_.write_through ? O_RDWR : O_RDONLY);
  if (fd_ < 0) throw std::runtime_error("cannot open card image " + config_.image);
  try {
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0) throw std::runtime_error("cannot read the size of card image " + config_.image);
    // A partial block at the end of the file is dropped by the integer division.
    build_registers(static_cast<uint64_t>(size) / kBlock);
  } catch (...) {
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor is closed here
    // before the exception is rethrown.
    throw;
  }
}

// fd_ is -1 for an empty slot or a failed open.
SimSdCard::~SimSdCard() {
  if (fd_ >= 0) ::close(fd_);
}

bool SimSdCard::is_sd() const {
  return config_.kind == SimSdCardKind::SdV2HighCapacity || config_.kind == SimSdCardKind::SdV1StandardCapacity;
}

// High-capacity cards take block numbers as addresses; the others take byte addresses (see
// block_address_ok).
bool SimSdCard::is_high_capacity() const {
  return config_.kind == SimSdCardKind::SdV2HighCapacity || config_.kind == SimSdCardKind::MmcHighCapacity;
}

// The card's size comes from outside (the image file): what a card of its kind cannot
// describe is refused.
void SimSdCard::build_registers(uint64_t image_blocks) {
  const auto refuse = [this](const char* why) {
    throw std::runtime_error("card image " + config_.image + " " + why);
  };
  // refuse throws, so blocks_ is never set from a count that does not fit 32 bits.
  if (image_blocks > UINT32_MAX) refuse("is too large: a card has fewer than 2^32 blocks of 512 bytes");
  blocks_ = static_cast<uint32_t>(image_blocks);

  // CID: manufacturer, OEM "KS", product "KSTRM", revision 2.1, serial, made 2024-03.
  set_bits(cid_, 127, 120, 0x1B);
  set_bits(cid_, 119, 104, ('K' << 8) | 'S');
  const char* name = "KSTRM";
  // Each of the five characters takes one byte, going down from bits 103..96 to 71..64.
  for (int i = 0; i < 5; ++i) set_bits(cid_, 103 - 8 * i, 96 - 8 * i, static_cast<uint8_t>(name[i]));
  set_bits(cid_, 63, 56, 0x21);
  set_bits(cid_, 55, 24, 0x4B455354);
  set_bits(cid_, 19, 12, 24);
  set_bits(cid_, 11, 8, 3);
  // Bit 0 of the register is always 1.
  set_bits(cid_, 0, 0, 1);

  set_bits(csd_, 119, 112, 0x0E);  // TAAC
  set_bits(csd_, 103, 96, 0x32);   // TRAN_SPEED 25 MHz
  set_bits(csd_, 95, 84, 0x5B5);   // CCC
  // 9 means 2^9 = 512-byte write blocks.
  set_bits(csd_, 25, 22, 9);       // WRITE_BL_LEN
  set_bits(csd_, 0, 0, 1);
  switch (config_.kind) {
    case SimSdCardKind::SdV2HighCapacity:
      // C_SIZE counts units of 1024 blocks, so the size is rounded down to one: 3000 blocks become
      // 2048, with C_SIZE 1.
      blocks_ -= blocks_ % 1024;
      if (blocks_ == 0) refuse("is too small for a high-capacity card (at least 512 KiB)");
      set_bits(csd_, 127, 126, 1);
      set_bits(csd_, 83, 80, 9);
      // The override changes only the reported C_SIZE; blocks_, which bounds the addresses, keeps
      // the real size.
      set_bits(csd_, 69, 48, config_.csd_c_size.value_or(blocks_ / 1024 - 1));
      break;
    case SimSdCardKind::MmcHighCapacity:
      if (blocks_ == 0) refuse("is empty");
      set_bits(csd_, 127, 126, 3);
      set_bits(csd_, 125, 122, 4);  // MMC v4
      set_bits(csd_, 83, 80, 9);
      // Full-scale C_SIZE; the real size of this kind is SEC_COUNT in the extended CSD, written
      // below.
      set_bits(csd_, 73, 62, 0xFFF);
      set_bits(csd_, 49, 47, 7);
      break;
    default: {
      // Version 1 layout: blocks = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN / 512.
      uint32_t read_bl_len = 9;
      while ((blocks_ >> (read_bl_len)) > 4096 && read_bl_len < 11) ++read_bl_len;
      // Before this, READ_BL_LEN rises from 9 to at most 11 until the size fits 4096 C_SIZE steps.
      // With C_SIZE_MULT 7, one step is 2^9 * 2^READ_BL_LEN / 512 = 2^READ_BL_LEN blocks. Example:
      // 2,000,000 blocks keeps 9, so a unit is 512 blocks.
      const uint32_t unit = 1U << read_bl_len;  // blocks per C_SIZE step with C_SIZE_MULT 7
      if (blocks_ / unit == 0) refuse("is too small");
      // Following that example, 2,000,000 / 512 = 3906 gives C_SIZE 3905. Larger images are capped
      // at 4096 units of 2048 blocks.
      const uint32_t c_size = std::min<uint32_t>(blocks_ / unit, 4096) - 1;
      // The card shrinks to what the CSD can express (1,999,872 blocks in the example), so the
      // tail of the image is never addressed.
      blocks_ = (c_size + 1) * unit;
      // Only SdV1StandardCapacity and MmcLowCapacity reach this case, because an empty slot never
      // builds registers.
      set_bits(csd_, 127, 126, config_.kind == SimSdCardKind::SdV1StandardCapacity ? 0 : 2);
      set_bits(csd_, 83, 80, read_bl_len);
      set_bits(csd_, 73, 62, config_.csd_c_size.value_or(c_size));
      set_bits(csd_, 49, 47, 7);
      break;
    }
  }
  // The extended CSD is built for every kind, but only an MMC serves it (CMD8 in Transfer).
  ext_csd_.fill(0);
  ext_csd_[192] = 7;     // EXT_CSD_REV
  // DEVICE_TYPE: high speed at 26 and 52 MHz, DDR at 52 MHz.
  ext_csd_[kExtCsdDeviceType] = config_.high_speed ? 0x07 : 0x00;
  if (config_.kind == SimSdCardKind::MmcHighCapacity) {
    // SEC_COUNT, stored least significant byte first in bytes 212..215.
    for (int i = 0; i < 4; ++i) ext_csd_[212 + i] = static_cast<uint8_t>(blocks_ >> (8 * i));
  }
}

uint32_t SimSdCard::status(uint32_t errors) const {
  // The state enum values 0..8 land in status bits 12..9.
  uint32_t word = (static_cast<uint32_t>(state_) << 9) | errors;
  if (state_ == SimSdCardState::Transfer) word |= kReadyForData;
  if (app_command_) word |= kAppCmd;
  if (config_.locked) word |= kLocked;
  return word;
}

SimSdResponse SimSdCard::r1(uint32_t errors) {
  SimSdResponse response;
  response.kind = SimSdResponse::Short;
  // Errors held from a failed programming go into the first R1 after it and are then cleared,
  // which is why r1 is not const.
  response.words[0] = status(errors | pending_errors_);
  pending_errors_ = 0;
  return response;
}

// words[0] carries bits 127..96, as set_bits lays them out.
SimSdResponse SimSdCard::r2(const std::array<uint32_t, 4>& reg) const {
  SimSdResponse response;
  response.kind = SimSdResponse::Long;
  response.words = reg;
  return response;
}

// Example: byte address 1024 on a standard-capacity card is block 2; a high-capacity card takes
// the argument as the block number.
bool SimSdCard::block_address_ok(uint32_t arg, uint32_t* block) const {
  *block = is_high_capacity() ? arg : arg / kBlock;
  return *block < blocks_;
}

SimSdResponse SimSdCard::command(uint8_t index, uint32_t arg, SimSdDataPhase& phase) {
  phase = SimSdDataPhase{};
  // The flag is consumed by whatever command comes next, so only the command right after CMD55 is
  // taken as an application command.
  const bool app = app_command_;
  app_command_ = false;
  const bool sd = is_sd();
  const bool selected = state_ == SimSdCardState::Transfer;
  SimSdResponse none;

  if (app && index != 55) {  // CMD55 twice is still CMD55
    // An MMC gives no response to application commands.
    if (!sd) return none;
    switch (index) {
      case 41: {  // SD_SEND_OP_COND
        // ACMD41 is answered only in Idle; once the card reaches Ready it falls silent.
        if (state_ != SimSdCardState::Idle) return none;
        SimSdResponse response;
        response.kind = SimSdResponse::Short;
        uint32_t ocr = 0x00FF8000;
        // The first two polls answer with bit 31 clear (still busy); the third sets it and moves
        // to Ready.
        if (++busy_polls_ > kBusyPolls) {
          ocr |= 1U << 31;
          // The capacity bit is set only for a v2 card when the host set bit 30 and CMD8 came
          // before.
          if (config_.kind == SimSdCardKind::SdV2HighCapacity && (arg & (1U << 30)) && cmd8_seen_) ocr |= 1U << 30;
          state_ = SimSdCardState::Ready;
        }
        response.words[0] = ocr;
        return response;
      }
      case 6:  // SET_BUS_WIDTH
        if (!selected) return r1(kIllegalCommand);
        // Argument 2 selects the 4-bit bus; any other value selects 1 bit.
        wide_bus_ = (arg & 3) == 2;
        return r1();
      case 13: {  // SD_STATUS
        if (!selected) return r1(kIllegalCommand);
        // Every register read leaves the card in Sending until data_done.
        state_ = SimSdCardState::Sending;
        phase.kind = SimSdDataPhase::ReadRegister;
        phase.bytes.assign(64, 0);
        phase.bytes[0] = wide_bus_ ? 0x80 : 0x00;
        phase.bytes[8] = 4;         // speed class 10
        phase.bytes[10] = 9 << 4;   // AU 4 MiB
        phase.bytes[12] = 0x10;     // erase size
        phase.bytes[13] = 0x05 << 2;
        if (config_.kind == SimSdCardKind::SdV2HighCapacity) phase.bytes[14] = (1 << 4) | 9;  // UHS grade 1
        return r1();
      }
      case 51:  // SEND_SCR: 1- and 4-bit bus
        if (!selected) return r1(kIllegalCommand);
        state_ = SimSdCardState::Sending;
        phase.kind = SimSdDataPhase::ReadRegister;
        // SD_SPEC 2 (version 2.00), or 0 for a version 1.0 card, which knows no CMD6.
        phase.bytes = {static_cast<uint8_t>(config_.kind == SimSdCardKind::SdV1StandardCapacity ? 0x00 : 0x02), 0x35,
                       0x80, 0x00, 0, 0, 0, 0};
        return r1();
      default: return r1(kIllegalCommand);
    }
  }

  switch (index) {
    case 0:
      state_ = SimSdCardState::Idle;
      busy_polls_ = 0;
      cmd8_seen_ = false;
      rca_ = 0;
      block_length_ = kBlock;
      wide_bus_ = false;
      high_speed_ = false;
      if (!sd) {
        ext_csd_[kExtCsdBusWidth] = 0;
        ext_csd_[kExtCsdHsTiming] = 0;
      }
      return none;
    case 1: {  // SEND_OP_COND, MMC only
      // SD cards ignore CMD1; an MMC answers it only in Idle.
      if (sd || state_ != SimSdCardState::Idle) return none;
      SimSdResponse response;
      response.kind = SimSdResponse::Short;
      uint32_t ocr = 0x00FF8080;
      if (++busy_polls_ > kBusyPolls) {
        // A high-capacity MMC reports sector addressing (bit 30) together with ready (bit 31).
        ocr |= (config_.kind == SimSdCardKind::MmcHighCapacity ? 0xC0000000U : 0x80000000U);
        state_ = SimSdCardState::Ready;
      }
      response.words[0] = ocr;
      return response;
    }
    case 2:
      if (state_ != SimSdCardState::Ready) return none;
      state_ = SimSdCardState::Identification;
      return r2(cid_);
    case 3:
      // CMD3 is also accepted in Standby, so the host can ask again for the address.
      if (state_ != SimSdCardState::Identification && state_ != SimSdCardState::Standby) return none;
      state_ = SimSdCardState::Standby;
      // An SD card publishes a fixed RCA in an R6 response, which carries the RCA in place of the
      // upper status bits. An MMC instead takes the RCA the host puts in arg bits 31..16.
      if (sd) {
        rca_ = 0xB368;
        SimSdResponse response;
        response.kind = SimSdResponse::Short;
        response.words[0] = (uint32_t{rca_} << 16) | (static_cast<uint32_t>(state_) << 9) | kReadyForData;
        return response;
      }
      rca_ = static_cast<uint16_t>(arg >> 16);
      return r1();
    case 6: {
      if (sd) return switch_function(arg, phase);
      // MMC SWITCH: write one byte of the extended CSD.
      if (!selected) return r1(kIllegalCommand);
      // The argument holds the access mode in bits 25..24, the byte index in 23..16 and the value
      // in 15..8; only mode 3 (write byte) is handled.
      const uint32_t access = (arg >> 24) & 3;
      const uint32_t field = (arg >> 16) & 0xFF;
      const uint32_t value = (arg >> 8) & 0xFF;
      SimSdResponse response = r1();
      if (access != 3) return r1(kSwitchError);
      bool valid = false;
      if (field == kExtCsdBusWidth) {
        // 1, 4, 8 bits; 4 and 8 bits DDR only in high speed on a card that has DDR.
        const bool ddr_ok = ext_csd_[kExtCsdHsTiming] == 1 && (ext_csd_[kExtCsdDeviceType] & kDeviceTypeDdr52);
        // Values 0, 1 and 2 select 1, 4 and 8 lines. Values 5 and 6 select 4 and 8 lines in DDR,
        // accepted only after HS_TIMING 1 on a card whose DEVICE_TYPE has DDR52.
        valid = value <= 2 || ((value == 5 || value == 6) && ddr_ok);
      } else if (field == kExtCsdHsTiming) {
        valid = value == 0 || (value == 1 && config_.high_speed);
      } else if (field == kExtCsdPowerClass) {
        valid = true;
      }
      if (!valid) return r1(kSwitchError);
      // Only the three fields checked above can reach this write; POWER_CLASS accepts any value.
      ext_csd_[field] = static_cast<uint8_t>(value);
      return response;
    }
    case 7:
      // The R1 is taken before the state changes, so it shows the state the card had when the
      // command arrived.
      if ((arg >> 16) == rca_ && (state_ == SimSdCardState::Standby || state_ == SimSdCardState::Transfer)) {
        SimSdResponse response = r1();
        state_ = SimSdCardState::Transfer;
        return response;
      }
      if ((arg >> 16) == rca_ && state_ == SimSdCardState::Disconnected) {
        SimSdResponse response = r1();
        state_ = SimSdCardState::Programming;
        return response;
      }
      // A CMD7 with another address deselects the card: Transfer goes to Standby and Programming
      // to Disconnected, with no response.
      if (state_ == SimSdCardState::Transfer) state_ = SimSdCardState::Standby;
      if (state_ == SimSdCardState::Programming) state_ = SimSdCardState::Disconnected;
      return none;
    case 8:
      if (sd) {  // SEND_IF_COND: version 2 cards echo the check pattern
        // A v1 card stays silent. A v2 card echoes the voltage and check-pattern bits and records
        // cmd8_seen_, which ACMD41 needs before it grants high capacity.
        if (config_.kind != SimSdCardKind::SdV2HighCapacity || state_ != SimSdCardState::Idle) return none;
        cmd8_seen_ = true;
        SimSdResponse response;
        response.kind = SimSdResponse::Short;
        response.words[0] = arg & 0xFFF;
        return response;
      }
      // On an MMC, CMD8 sends the 512-byte extended CSD.
      if (!selected) return none;  // SEND_EXT_CSD
      state_ = SimSdCardState::Sending;
      phase.kind = SimSdDataPhase::ReadRegister;
      phase.bytes.assign(ext_csd_.begin(), ext_csd_.end());
      return r1();
    case 9:
      // The CSD is only sent in Standby, to the card's own RCA.
      if ((arg >> 16) != rca_ || state_ != SimSdCardState::Standby) return none;
      return r2(csd_);
    case 12:
      if (state_ == SimSdCardState::Sending || state_ == SimSdCardState::Receiving) {
        // Example: on a 2048-block card, a multiple read that has sent block 2047 reports
        // OUT_OF_RANGE when it is stopped.
        const bool read_ahead_past_end = state_ == SimSdCardState::Sending && read_multiple_ &&
                                         config_.out_of_range_after_last_block && last_block_read_ + 1 == blocks_;
        SimSdResponse response = r1(read_ahead_past_end ? kOutOfRange : 0);
        // Stopping a write leaves the card programming; stopping a read returns it to Transfer.
        state_ = state_ == SimSdCardState::Receiving ? SimSdCardState::Programming : SimSdCardState::Transfer;
        return response;
      }
      return r1(kIllegalCommand);
    case 13:
      // CMD13 is answered in any state, but only for the card's own RCA.
      if ((arg >> 16) != rca_) return none;
      return r1();
    case 16:
      if (!selected) return r1(kIllegalCommand);
      // Block lengths from 1 to 512 are accepted.
      if (arg == 0 || arg > kBlock) return r1(kBlockLenError);
      block_length_ = arg;
      return r1();
    case 17:
    case 18:
    case 24:
    case 25: {
      if (!selected) return r1(kIllegalCommand);
      uint32_t block = 0;
      // A start past the end gets OUT_OF_RANGE with no data phase and no change of state.
      if (!block_address_ok(arg, &block)) return r1(kOutOfRange);
      SimSdResponse response = r1();
      const bool read = index == 17 || index == 18;
      phase.kind = read ? SimSdDataPhase::ReadBlocks : SimSdDataPhase::WriteBlocks;
      phase.first_block = block;
      phase.multiple = index == 18 || index == 25;
      state_ = read ? SimSdCardState::Sending : SimSdCardState::Receiving;
      received_blocks_ = 0;
      read_multiple_ = index == 18;
      // last_block_read_ starts at the first block and is moved forward by send_block.
      last_block_read_ = block;
      return response;
    }
    case 55:
      if (!sd) return none;
      // Before an RCA is assigned (rca_ 0), CMD55 is accepted with any address.
      if (rca_ != 0 && (arg >> 16) != rca_) return none;
      app_command_ = true;
      return r1();
    // In Idle an SD card ignores unknown commands; in every other case they get ILLEGAL_COMMAND.
    default: return sd && state_ == SimSdCardState::Idle ? none : r1(kIllegalCommand);
  }
}

void SimSdCard::data_done(bool multiple) {
  // A multiple-block transfer keeps its data state until CMD12.
  if (multiple) return;
  if (state_ == SimSdCardState::Sending) state_ = SimSdCardState::Transfer;
  if (state_ == SimSdCardState::Receiving) state_ = SimSdCardState::Programming;
}

bool SimSdCard::programming() const {
  return state_ == SimSdCardState::Programming || state_ == SimSdCardState::Disconnected;
}

void SimSdCard::programming_done() {
  // A failure marked by fail_programming shows up as ERROR in the next R1.
  if (program_fails_) pending_errors_ |= kGeneralError;
  program_fails_ = false;
  // With the journal cleared, a later power_cut leaves the programmed block alone.
  journal_block_.reset();
  if (state_ == SimSdCardState::Programming) state_ = SimSdCardState::Transfer;
  if (state_ == SimSdCardState::Disconnected) state_ = SimSdCardState::Standby;
}

// Blocks in the overlay take precedence over the file.
void SimSdCard::read_block(uint32_t block, uint8_t* out) {
  auto found = overlay_.find(block);
  if (found != overlay_.end()) {
    std::memcpy(out, found->second.data(), kBlock);
    return;
  }
  const ssize_t got = ::pread(fd_, out, kBlock, static_cast<off_t>(block) * kBlock);
  // A short read, such as past the end of the file, gives a block of zeros.
  if (got != static_cast<ssize_t>(kBlock)) std::memset(out, 0, kBlock);
}

void SimSdCard::send_block(uint32_t block, uint8_t* out) {
  last_block_read_ = block;
  read_block(block, out);
}

void SimSdCard::write_block(uint32_t block, const uint8_t* in) {
  ++received_blocks_;
  // The block before is programmed by now; this one is until the next comes or the
  // programming ends.
  journal_block_ = block;
  // The old contents are saved before the new block is stored, so power_cut can restore them.
  read_block(block, journal_old_.data());
  store_block(block, in);
}

void SimSdCard::store_block(uint32_t block, const uint8_t* in) {
  if (!config_.write_through) {
    // operator[] creates the overlay entry on the first write to that block.
    std::memcpy(overlay_[block].data(), in, kBlock);
    return;
  }
  if (::pwrite(fd_, in, kBlock, static_cast<off_t>(block) * kBlock) != static_cast<ssize_t>(kBlock)) {
    throw std::runtime_error("card image write failed");
  }
}

// Example: fraction 0.5 keeps bytes 0..255 new and restores 256..511. Fraction 0 restores the
// whole block. Fraction 1 keeps bytes 0..510 new and only the last byte old.
void SimSdCard::power_cut(double fraction) {
  if (!journal_block_) return;
  const uint32_t block = *journal_block_;
  journal_block_.reset();
  std::array<uint8_t, kBlock> torn{};
  read_block(block, torn.data());
  const auto kept = static_cast<size_t>(std::clamp(fraction, 0.0, 1.0) * kBlock);
  // Never silently complete: at least the last byte is as it was.
  const size_t new_bytes = std::min<size_t>(kept, kBlock - 1);
  // Restores the old contents from the first byte that is not kept up to the end of the block.
  std::memcpy(torn.data() + new_bytes, journal_old_.data() + new_bytes, kBlock - new_bytes);
  store_block(block, torn.data());
}

// SWITCH_FUNC (SD): mode 0 asks what the card could switch to, mode 1 switches; the
// 64-byte status follows on the data lines either way. Only the access mode (group 1)
// is known here: function 0 default speed, 1 high speed.
SimSdResponse SimSdCard::switch_function(uint32_t arg, SimSdDataPhase& phase) {
  // SD CMD6 needs the Transfer state and a card newer than version 1.0.
  if (state_ != SimSdCardState::Transfer || config_.kind == SimSdCardKind::SdV1StandardCapacity) {
    return r1(kIllegalCommand);
  }
  const bool set = (arg >> 31) != 0;
  const uint32_t wanted = arg & 0xF;
  const bool supported = wanted == 0 || (wanted == 1 && config_.high_speed);
  const uint32_t current = high_speed_ ? 1 : 0;
  // 0xF in the request means no change, so the current function is reported. An unsupported
  // request reports 0xF; for example, function 1 on a card without high_speed gives 0xF.
  const uint32_t result = wanted == 0xF ? current : supported ? wanted : 0xF;
  SimSdResponse response = r1();
  state_ = SimSdCardState::Sending;
  phase.kind = SimSdDataPhase::ReadRegister;
  phase.bytes.assign(64, 0);
  phase.bytes[1] = 100;                                        // 100 mA at most
  phase.bytes[13] = static_cast<uint8_t>(config_.high_speed ? 0x03 : 0x01);  // group 1 functions
  phase.bytes[16] = static_cast<uint8_t>(result);              // group 1 selection
  phase.bytes[17] = 1;                                         // status version 1
  // Only mode 1 with an accepted function changes high_speed_; mode 0 only reports.
  if (set && result != 0xF) high_speed_ = result == 1;
  return response;
}

// While the card is being identified it follows only the identification clock, even if it could
// run high speed later.
SimSdSpeedMode SimSdCard::speed_mode() const {
  switch (state_) {
    case SimSdCardState::Idle:
    case SimSdCardState::Ready:
    case SimSdCardState::Identification: return SimSdSpeedMode::Identification;
    default: break;
  }
  // An SD card uses the CMD6 selection; an MMC uses its HS_TIMING byte.
  const bool high = is_sd() ? high_speed_ : ext_csd_[kExtCsdHsTiming] == 1;
  return high ? SimSdSpeedMode::High : SimSdSpeedMode::Default;
}

uint64_t SimSdCard::clock_limit_hz() const {
  switch (speed_mode()) {
    case SimSdSpeedMode::Identification: return kIdentificationClockHz;
    case SimSdSpeedMode::Default: return is_sd() ? kSdDefaultClockHz : kMmcDefaultClockHz;
    case SimSdSpeedMode::High: return is_sd() ? kSdHighClockHz : kMmcHighClockHz;
  }
  return kIdentificationClockHz;
}

uint32_t SimSdCard::data_width() const {
  if (is_sd()) return wide_bus_ ? 4 : 1;
  // BUS_WIDTH values 1 and 5 give 4 lines, 2 and 6 give 8, and anything else gives 1.
  switch (ext_csd_[kExtCsdBusWidth]) {
    case 1:
    case 5: return 4;
    case 2:
    case 6: return 8;
    default: return 1;
  }
}

// Only an MMC switched to a DDR bus width (5 or 6) expects data on both edges.
bool SimSdCard::data_ddr() const { return !is_sd() && ext_csd_[kExtCsdBusWidth] >= 5; }

std::string SimSdCard::bus_fault(const SimSdBus& bus, bool data) const {
  // The order of the names matches SimSdSpeedMode, which indexes them.
  static const char* const kModeNames[] = {"identification", "default speed", "high speed"};
  char text[160];
  const uint64_t limit = clock_limit_hz();
  // The clock is checked first and applies to both commands and data.
  if (bus.clock_hz > limit) {
    std::snprintf(text, sizeof text, "bus clock %.3f MHz in %s, above the card's %.3f MHz",
                  static_cast<double>(bus.clock_hz) / 1e6, kModeNames[static_cast<int>(speed_mode())],
                  static_cast<double>(limit) / 1e6);
    return text;
  }
  // A command uses only the command line, so its width and edges are not checked.
  if (!data) return "";
  // A register read in the middle of the identification (the extended CSD of an MMC,
  // the SCR and the SD status of an SD card) goes on the lines the card uses now.
  if (bus.width != data_width()) {
    std::snprintf(text, sizeof text, "data on %u lines, the card sends and takes them on %u",
                  static_cast<unsigned>(bus.width), static_cast<unsigned>(data_width()));
    return text;
  }
  // The clocking edges must match the DDR setting the card was switched to.
  if (bus.ddr != data_ddr()) {
    return bus.ddr ? "data clocked on both edges, the card was not switched to a DDR bus width"
                   : "data clocked on one edge, the card was switched to a DDR bus width";
  }
  return "";
}
