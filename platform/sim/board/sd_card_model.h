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
  // What the card's memory can deliver or take; the bus clock and width set the other
  // limit (SimSdBus::bytes_per_s), and a transfer goes at the lower of the two.
  uint64_t bandwidth_bytes_per_s = 20000000;
  // The card can be switched to high speed (SD: CMD6 function 1 of group 1, for cards of
  // version 1.10 on; MMC: HS_TIMING). Without it the card stays in default speed.
  bool high_speed = true;
  // A multiple-block read stopped after the card's last block reports OUT_OF_RANGE in
  // the stop command's response, as cards that read ahead do.
  bool out_of_range_after_last_block = true;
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

// The bus as the card sees it on its lines: the clock, how many data lines carry data,
// and whether data is clocked on both edges.
struct SimSdBus {
  uint64_t clock_hz = 0;
  uint32_t width = 1;  // 1, 4 or 8 data lines
  bool ddr = false;
  // Bus time of `blocks` data blocks of `bytes` each: the data, the CRC16 of every line
  // and the start and end bits.
  uint64_t data_ns(uint64_t blocks, uint64_t bytes) const;
};

// The card's speed mode, which sets the fastest clock it follows.
enum class SimSdSpeedMode : uint8_t { Identification, Default, High };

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
  SimSdSpeedMode speed_mode() const;
  // The fastest bus clock the card follows in its present mode.
  uint64_t clock_limit_hz() const;
  // Why the card cannot follow a command (`data` false) or a data phase on `bus`: a
  // clock above its mode's limit, or data lines or edges other than those agreed with
  // it. Empty when it can. The card then sees CRC errors, and its answer is garbled.
  std::string bus_fault(const SimSdBus& bus, bool data) const;

  // One command; `phase` says what data follows.
  SimSdResponse command(uint8_t index, uint32_t arg, SimSdDataPhase& phase);
  // The data phase of a command ended (the card leaves the data state for a register
  // or a single block; a multiple-block transfer waits for CMD12).
  void data_done(bool multiple);
  // Programming after a write (none when no block came in), and its end.
  bool programming() const;
  uint32_t programming_blocks() const { return received_blocks_; }
  void programming_done();
  // The programming under way (or the next) fails: once it ends, the card's next
  // response reports ERROR (status bit 19).
  void fail_programming() { program_fails_ = true; }

  void read_block(uint32_t block, uint8_t* out);
  // A block of the running read goes out on the bus (read_block, and the card keeps
  // count of how far the read has come).
  void send_block(uint32_t block, uint8_t* out);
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
  bool high_speed_ = false;          // SD: switched by CMD6
  bool program_fails_ = false;
  uint32_t pending_errors_ = 0;      // reported in the next response, then cleared
  uint32_t last_block_read_ = 0;     // the highest block the running read has sent
  bool read_multiple_ = false;
  SimSdResponse switch_function(uint32_t arg, SimSdDataPhase& phase);
  uint32_t data_width() const;
  bool data_ddr() const;
  std::array<uint32_t, 4> cid_{};
  std::array<uint32_t, 4> csd_{};
  std::array<uint8_t, 512> ext_csd_{};
};

#endif
