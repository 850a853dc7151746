// The card in the SD slot of the simulated board: an SD or MMC card whose blocks are
// those of a card-image file. It answers the bus commands the way a card does (states,
// registers, responses) and serves 512-byte blocks; the SDMMC controller model moves
// the bytes and the time.
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SD_CARD_MODEL_H
#define KESTRUM_PLATFORM_SIM_BOARD_SD_CARD_MODEL_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class SimSdCardKind {
  SdV2HighCapacity,      // the default
  SdV1StandardCapacity,  // no answer to CMD8, byte addresses
  MmcHighCapacity,       // sector count in the extended CSD
  MmcLowCapacity,
  None,                  // empty slot
};

struct SimSdCardConfig {
  SimSdCardKind kind = SimSdCardKind::SdV2HighCapacity;
  std::string image;               // card-image file; its size is the card's size
  bool write_through = true;       // false: writes stay in memory, the file is left alone
  uint64_t command_latency_ns = 20000;
  uint64_t bandwidth_bytes_per_s = 20000000;
  // A write keeps the card programming (state PRG, D0 held busy) this long after its
  // last block (single block) or its stop command (several): blocks before the last are
  // programmed while the next ones arrive, at the bandwidth above.
  uint64_t program_ns = 1000000;
  bool locked = false;             // the card reports itself locked
  // C_SIZE as the CSD reports it, in place of the one the image's size gives (a card
  // that misreports its capacity); SD and low-capacity MMC cards.
  std::optional<uint32_t> csd_c_size;
};

enum class SimSdCardState : uint8_t {
  Idle = 0, Ready = 1, Identification = 2, Standby = 3, Transfer = 4, Sending = 5, Receiving = 6,
  Programming = 7, Disconnected = 8,
};

struct SimSdResponse {
  enum Kind { None, Short, Long } kind = None;
  std::array<uint32_t, 4> words{};  // Short: words[0]
};

// What a data command asks of the data path.
struct SimSdDataPhase {
  enum Kind { NoData, ReadRegister, ReadBlocks, WriteBlocks } kind = NoData;
  std::vector<uint8_t> bytes;  // ReadRegister: the register's bytes as sent
  uint32_t first_block = 0;    // blocks: first block number
  bool multiple = false;
};

class SimSdCard {
 public:
  explicit SimSdCard(const SimSdCardConfig& config);
  ~SimSdCard();
  SimSdCard(const SimSdCard&) = delete;
  SimSdCard& operator=(const SimSdCard&) = delete;

  const SimSdCardConfig& config() const { return config_; }
  uint32_t block_count() const { return blocks_; }
  bool is_sd() const;
  bool is_high_capacity() const;
  SimSdCardState state() const { return state_; }

  // One command; `phase` says what data follows.
  SimSdResponse command(uint8_t index, uint32_t arg, SimSdDataPhase& phase);
  // The data phase of a command ended (the card leaves the data state for a register
  // or a single block; a multiple-block transfer waits for CMD12).
  void data_done(bool multiple);
  // Programming after a write (none when no block came in), and its end.
  bool programming() const;
  uint32_t programming_blocks() const { return received_blocks_; }
  void programming_done();

  void read_block(uint32_t block, uint8_t* out);
  // A block has come in. It goes into the image at once, but the card is still
  // programming it until the next block of the transfer comes in or the programming
  // ends (programming_done); until then a power cut can take it back.
  void write_block(uint32_t block, const uint8_t* in);
  // The power goes: the block still being programmed keeps its first `fraction` (0 to 1,
  // the part of its programming time that had passed) new and the rest as it was, so a
  // cut at the start of the programming loses it and one later tears it.
  void power_cut(double fraction);
  bool block_in_programming() const { return journal_block_.has_value(); }

 private:
  uint32_t status(uint32_t errors = 0) const;
  SimSdResponse r1(uint32_t errors = 0);
  SimSdResponse r2(const std::array<uint32_t, 4>& reg) const;
  bool block_address_ok(uint32_t arg, uint32_t* block) const;
  void build_registers(uint64_t image_blocks);

  SimSdCardConfig config_;
  int fd_ = -1;
  uint32_t blocks_ = 0;
  std::map<uint32_t, std::array<uint8_t, 512>> overlay_;
  void store_block(uint32_t block, const uint8_t* in);
  std::optional<uint32_t> journal_block_;      // the block being programmed
  std::array<uint8_t, 512> journal_old_{};     // what it held before
  SimSdCardState state_ = SimSdCardState::Idle;
  bool app_command_ = false;
  bool cmd8_seen_ = false;
  int busy_polls_ = 0;
  uint32_t received_blocks_ = 0;  // of the write in progress or being programmed
  uint16_t rca_ = 0;
  uint32_t block_length_ = 512;
  bool wide_bus_ = false;
  std::array<uint32_t, 4> cid_{};
  std::array<uint32_t, 4> csd_{};
  std::array<uint8_t, 512> ext_csd_{};
};

#endif
