// The SDMMC controller model: the command path (argument, command register, response
// registers, status flags) and the data path with its internal DMA, timed in virtual
// time, wired to the card model and to the controller's interrupt line.
#include "platform/sim/chip/sdmmc_model.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/sim/chip/sdmmc_lines.h"
#include "platform/sim/chip/sdmmc_regs.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_memory.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_violation.h"

SDMMC_TypeDef sim_SDMMC1;

namespace {

constexpr uint32_t kBlock = 512;
// A data time-out is noticed after this long without data.
constexpr uint64_t kDataTimeoutNs = 100 * 1000 * 1000;
constexpr uint64_t kHseHz = 16000000;  // the board's crystal
constexpr uint64_t kHsi48Hz = 48000000;
// Bits of a command on the CMD line, and of its response (short, long).
constexpr uint64_t kCommandBits = 48;
constexpr uint64_t kShortResponseBits = 48;
constexpr uint64_t kLongResponseBits = 136;
// The data path's set-up, which the reference manual allows to be written only while
// the data path is idle (DPSMACT clear).
constexpr size_t kDataPathRegisters[] = {offsetof(SDMMC_TypeDef, DTIMER), offsetof(SDMMC_TypeDef, DLEN),
                                         offsetof(SDMMC_TypeDef, DCTRL), offsetof(SDMMC_TypeDef, IDMACTRL),
                                         offsetof(SDMMC_TypeDef, IDMABASE0)};

const char* data_register_name(uint32_t offset) {
  switch (offset) {
    case offsetof(SDMMC_TypeDef, DTIMER): return "DTIMER";
    case offsetof(SDMMC_TypeDef, DLEN): return "DLEN";
    case offsetof(SDMMC_TypeDef, DCTRL): return "DCTRL";
    case offsetof(SDMMC_TypeDef, IDMACTRL): return "IDMACTRL";
    default: return "IDMABASE0";
  }
}

// SDMMC_CK's source: PLL1 P when SDMMCSEL is set, else ICLK (taken to be HSI48, the
// board never selects another). 0 while the source does not run.
uint64_t kernel_clock_hz() {
  const uint32_t cr = sim_RCC.CR.latch;
  if ((sim_RCC.CCIPR2.latch & RCC_CCIPR2_SDMMCSEL) == 0) return (cr & RCC_CR_HSI48RDY) ? kHsi48Hz : 0;
  const uint32_t cfgr = sim_RCC.PLL1CFGR.latch;
  if ((cr & RCC_CR_PLL1RDY) == 0 || (cfgr & RCC_PLL1CFGR_PLL1PEN) == 0) return 0;
  uint64_t input = 0;
  switch (cfgr & RCC_PLL1CFGR_PLL1SRC_Msk) {
    case 1: input = 4000000; break;   // MSIS at its reset rate
    case 2: input = 16000000; break;  // HSI16
    case 3: input = kHseHz; break;
    default: return 0;
  }
  const uint32_t divr = sim_RCC.PLL1DIVR.latch;
  const uint64_t m = ((cfgr & RCC_PLL1CFGR_PLL1M_Msk) >> RCC_PLL1CFGR_PLL1M_Pos) + 1;
  const uint64_t n = ((divr & RCC_PLL1DIVR_PLL1N_Msk) >> RCC_PLL1DIVR_PLL1N_Pos) + 1;
  const uint64_t p = ((divr & RCC_PLL1DIVR_PLL1P_Msk) >> RCC_PLL1DIVR_PLL1P_Pos) + 1;
  return input / m * n / p;
}

// The bus as CLKCR makes it: SDMMC_CK = kernel / (2 x CLKDIV), undivided for CLKDIV 0.
SimSdBus bus_now() {
  const uint32_t clkcr = sim_SDMMC1.CLKCR.latch;
  const uint64_t kernel = kernel_clock_hz();
  const uint32_t div = clkcr & SDMMC_CLKCR_CLKDIV;
  SimSdBus bus;
  bus.clock_hz = div == 0 ? kernel : kernel / (2ULL * div);
  const uint32_t widbus = clkcr & SDMMC_CLKCR_WIDBUS;
  bus.width = widbus == SDMMC_CLKCR_WIDBUS_0 ? 4 : widbus == SDMMC_CLKCR_WIDBUS_1 ? 8 : 1;
  bus.ddr = (clkcr & SDMMC_CLKCR_DDR) != 0;
  return bus;
}

class SdmmcModel : public SimRegisterModel {
 public:
  SdmmcModel() { sim_reg_attach(&sim_SDMMC1, sizeof sim_SDMMC1, this); }

  // Every register reads its latch, which the model's events and the code's writes set.
  SimReadKind read_kind(uint32_t) override { return SimReadKind::Stable; }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    if (offset == offsetof(SDMMC_TypeDef, ICR)) {
      sim_SDMMC1.STA.latch &= ~value;
      update_irq();
      return 0;
    }
    if (offset == offsetof(SDMMC_TypeDef, STA)) return latched;  // read-only
    if (offset == offsetof(SDMMC_TypeDef, MASK)) {
      sim_SDMMC1.MASK.latch = value;
      update_irq();
      return value;
    }
    if (offset == offsetof(SDMMC_TypeDef, CMD) && (value & SDMMC_CMD_CPSMEN)) {
      start_command(value);
      return value & ~SDMMC_CMD_CPSMEN;
    }
    // A running transfer ends by a stop command (CMDSTOP), not by rewriting the data
    // path under it: the write is refused and the transfer goes on.
    if ((sim_SDMMC1.STA.latch & SDMMC_STA_DPSMACT) &&
        std::find(std::begin(kDataPathRegisters), std::end(kDataPathRegisters), offset) !=
            std::end(kDataPathRegisters)) {
      sim_violation("sdmmc", std::string(data_register_name(offset)) +
                                 " written while the data path is active; a transfer is stopped with CMDSTOP");
      return latched;
    }
    return value;
  }

  void insert(const SimSdCardConfig& config) {
    abort_data();
    end_programming();
    card_ = config.kind == SimSdCardKind::None ? nullptr : std::make_unique<SimSdCard>(config);
  }
  void remove() {
    end_programming();
    removed_card_ = std::move(card_);
  }

  std::vector<SimSdCommand> log;
  SimSdFault fault = SimSdFault::None;
  uint32_t fault_block = 0;
  SimSdFault read_fault = SimSdFault::None;   // every read transfer, until cleared
  SimSdFault write_fault = SimSdFault::None;  // every write transfer, until cleared
  SimSdmmcStats stats;

 private:
  void set_status(uint32_t bits) {
    sim_SDMMC1.STA.latch |= bits;
    update_irq();
  }
  void update_irq() {
    if (sim_SDMMC1.STA.latch & sim_SDMMC1.MASK.latch) sim_irq_set_pending(kSimSdmmc1IrqLine);
  }

  // The card's latency, and the command and its response on the CMD line with the
  // clocks around them (the card's turn-around, the pause before the next command).
  uint64_t command_time(uint32_t wait, const SimSdBus& bus) const {
    const uint64_t latency = card_ ? card_->config().command_latency_ns : 20000;
    if (bus.clock_hz == 0) return latency;
    const uint64_t response = wait == 0 ? 0 : wait == SDMMC_CMD_WAITRESP ? kLongResponseBits : kShortResponseBits;
    const uint64_t clocks = kCommandBits + SimSdmmcLines::kIdleAfterCommand + response +
                            (wait == 0 ? 0 : SimSdmmcLines::kIdleAfterResponse);
    return latency + clocks * (1000000000ULL / bus.clock_hz);
  }

  // The card cannot follow the bus: its view of it is reported once per kind of fault.
  bool card_follows(const SimSdBus& bus, bool data) {
    const std::string fault = card_->bus_fault(bus, data);
    if (fault.empty()) return true;
    if (reported_faults_.insert(fault).second) sim_violation("sd card", fault + ": CRC errors");
    return false;
  }

  // The command and the card's answer on the CMD line; the answer ends as the command
  // completes.
  void trace_command(uint8_t index, uint32_t arg, uint32_t wait, const SimSdBus& bus, const SimSdResponse& response,
                     bool garbled) {
    const uint64_t now = sim_time_now_ns();
    const uint64_t latency = card_ ? card_->config().command_latency_ns : 20000;
    const uint64_t command_end = lines_.command(now, bus.clock_hz, index, arg);
    if (wait == 0 || response.kind == SimSdResponse::None || garbled) return;
    const bool long_response = wait == SDMMC_CMD_WAITRESP;
    lines_.response(command_end + latency, bus.clock_hz, response, index, long_response,
                    wait != SDMMC_CMD_WAITRESP_1);
  }

  void start_command(uint32_t cmd) {
    const uint8_t index = static_cast<uint8_t>(cmd & SDMMC_CMD_CMDINDEX);
    const uint32_t arg = sim_SDMMC1.ARG.latch;
    const uint32_t wait = cmd & SDMMC_CMD_WAITRESP;
    // The stop command ends the data path as it goes out, answered or not.
    if (cmd & SDMMC_CMD_CMDSTOP) abort_data();
    sim_SDMMC1.STA.latch |= SDMMC_STA_CPSMACT;
    const SimSdBus bus = bus_now();
    SimSdDataPhase phase;
    SimSdResponse response;
    bool garbled = false;
    if (card_ && bus.clock_hz == 0) {
      sim_violation("sdmmc", "command sent without a kernel clock");
    } else if (card_ && !card_follows(bus, false)) {
      // The card sees a command with a bad CRC and ignores it; what comes back is noise.
      garbled = true;
      log.push_back({index, arg, last_app_});
    } else if (card_) {
      log.push_back({index, arg, last_app_});
      response = card_->command(index, arg, phase);
      if (garble_response_ && *garble_response_ == index && !last_app_) {
        garbled = true;
        garble_response_.reset();
      }
      last_app_ = index == 55 && response.kind != SimSdResponse::None;
      if (phase.kind == SimSdDataPhase::WriteBlocks) {
        writes.push_back(SimSdWriteOp{phase.first_block, 0, sim_time_now_ns(), kSimTimeNever});
      }
      watch_programming();
    }
    if (bus.clock_hz != 0 && lines_.recorded()) trace_command(index, arg, wait, bus, response, garbled);
    sim_time_schedule_in(command_time(wait, bus), [this, index, wait, response, phase, cmd, garbled]() mutable {
      sim_SDMMC1.STA.latch &= ~SDMMC_STA_CPSMACT;
      if (wait == 0) {
        set_status(SDMMC_STA_CMDSENT);
        return;
      }
      if (garbled && card_) {
        set_status(SDMMC_STA_CCRCFAIL);
        return;
      }
      if (response.kind == SimSdResponse::None || !card_) {
        set_status(SDMMC_STA_CTIMEOUT);
        return;
      }
      sim_SDMMC1.RESPCMD.latch = index;
      sim_SDMMC1.RESP1.latch = response.words[0];
      sim_SDMMC1.RESP2.latch = response.words[1];
      sim_SDMMC1.RESP3.latch = response.words[2];
      sim_SDMMC1.RESP4.latch = response.words[3];
      set_status(SDMMC_STA_CMDREND);
      if ((cmd & SDMMC_CMD_CMDTRANS) && phase.kind != SimSdDataPhase::NoData) start_data(std::move(phase));
    });
  }

  void start_data(SimSdDataPhase phase) {
    const uint32_t length = sim_SDMMC1.DLEN.latch;
    // Every byte the transfer would touch must be memory, not only the first.
    auto* buffer = static_cast<uint8_t*>(sim_memory_host_pointer(sim_SDMMC1.IDMABASE0.latch, length));
    const bool dma = (sim_SDMMC1.IDMACTRL.latch & SDMMC_IDMA_IDMAEN) != 0;
    sim_SDMMC1.STA.latch |= SDMMC_STA_DPSMACT;
    if (!dma || buffer == nullptr) {
      data_event_ = sim_time_schedule_in(0, [this] { finish(SDMMC_STA_IDMATE, false); });
      return;
    }
    uint32_t blocks = 0;
    uint32_t fail_status = 0;
    uint64_t fail_extra_ns = 0;
    const SimSdBus bus = bus_now();
    const bool garbled = !card_follows(bus, true);
    if (phase.kind == SimSdDataPhase::ReadRegister) {
      blocks = 0;
    } else if (garbled) {
      // Every block fails its CRC: none is read correctly, none is written.
      blocks = 0;
    } else {
      blocks = length / kBlock;
      const SimSdFault lasting = phase.kind == SimSdDataPhase::WriteBlocks ? write_fault : read_fault;
      if (lasting != SimSdFault::None) {
        blocks = 0;
        fail_status = lasting == SimSdFault::DataCrc ? SDMMC_STA_DCRCFAIL : SDMMC_STA_DTIMEOUT;
        fail_extra_ns = lasting == SimSdFault::DataTimeout ? kDataTimeoutNs : 0;
      } else if (fault == SimSdFault::ProgramError && phase.kind == SimSdDataPhase::WriteBlocks &&
                 fault_block >= phase.first_block && fault_block < phase.first_block + blocks) {
        card_->fail_programming();
        fault = SimSdFault::None;
      } else if ((fault == SimSdFault::DataCrc || fault == SimSdFault::DataTimeout) && fault_block >= phase.first_block &&
                 fault_block < phase.first_block + blocks) {
        blocks = fault_block - phase.first_block;
        fail_status = fault == SimSdFault::DataCrc ? SDMMC_STA_DCRCFAIL : SDMMC_STA_DTIMEOUT;
        fail_extra_ns = fault == SimSdFault::DataTimeout ? kDataTimeoutNs : 0;
        fault = SimSdFault::None;
      } else if (phase.first_block + blocks > card_->block_count()) {
        blocks = card_->block_count() - phase.first_block;
        fail_status = SDMMC_STA_DTIMEOUT;
        fail_extra_ns = kDataTimeoutNs;
      }
    }
    if (garbled) fail_status = SDMMC_STA_DCRCFAIL;
    const bool register_read = phase.kind == SimSdDataPhase::ReadRegister;
    const uint64_t bytes = register_read ? length : uint64_t{blocks} * kBlock;
    // The lower of the bus's rate and the card's own; a garbled transfer takes its bus time too.
    const uint64_t bus_ns = register_read ? bus.data_ns(1, length)
                                          : bus.data_ns(garbled ? length / kBlock : blocks, kBlock);
    const uint64_t bandwidth = card_->config().bandwidth_bytes_per_s;
    const uint64_t card_ns = bandwidth == 0 ? 0 : bytes * 1000000000ULL / bandwidth;
    const uint64_t duration = std::max(bus_ns, card_ns);
    if (lines_.recorded() && bus.clock_hz != 0) trace_data(phase, buffer, bytes, bus);
    // What a power cut during the transfer needs to know.
    data_write_ = phase.kind == SimSdDataPhase::WriteBlocks;
    data_first_block_ = phase.first_block;
    data_blocks_ = blocks;
    data_buffer_ = buffer;
    data_start_ns_ = sim_time_now_ns();
    data_duration_ns_ = duration;
    data_event_ = sim_time_schedule_in(duration + fail_extra_ns,
                                       [this, phase = std::move(phase), buffer, length, blocks, fail_status, bytes, duration] {
      if (!card_) {
        finish(SDMMC_STA_DTIMEOUT, false);
        return;
      }
      if (phase.kind == SimSdDataPhase::ReadRegister) {
        if (fail_status == 0) std::memcpy(buffer, phase.bytes.data(), std::min<size_t>(length, phase.bytes.size()));
      } else {
        for (uint32_t n = 0; n < blocks; ++n) {
          if (phase.kind == SimSdDataPhase::ReadBlocks) {
            card_->send_block(phase.first_block + n, buffer + size_t{n} * kBlock);
          } else {
            card_->write_block(phase.first_block + n, buffer + size_t{n} * kBlock);
            if (!writes.empty()) writes.back().blocks++;
          }
        }
      }
      stats.bytes += bytes;
      stats.busy_ns += duration;
      if (fail_status == 0) card_->data_done(phase.multiple);
      watch_programming();
      finish(fail_status == 0 ? SDMMC_STA_DATAEND : fail_status, true);
    });
  }

  void trace_data(const SimSdDataPhase& phase, const uint8_t* buffer, uint64_t bytes, const SimSdBus& bus) {
    std::vector<uint8_t> data(bytes);
    if (phase.kind == SimSdDataPhase::ReadRegister) {
      std::copy_n(phase.bytes.begin(), std::min<size_t>(bytes, phase.bytes.size()), data.begin());
    } else if (phase.kind == SimSdDataPhase::ReadBlocks) {
      for (uint64_t n = 0; n < bytes / kBlock; ++n) card_->read_block(phase.first_block + n, data.data() + n * kBlock);
    } else {
      std::copy_n(buffer, bytes, data.begin());
    }
    const uint64_t block = phase.kind == SimSdDataPhase::ReadRegister ? bytes : kBlock;
    lines_.data(sim_time_now_ns(), bus.clock_hz, bus.width, data.data(), bytes, block);
  }

  // The data path is idle again after its end (DATAEND). After an error it stays
  // active until a stop command ends it: the reference manual stops a failed transfer
  // with CMDSTOP, and where it leaves the rest open this model takes the stricter reading.
  void finish(uint32_t status, bool) {
    data_event_ = SimEventId{};
    if (status == SDMMC_STA_DATAEND) sim_SDMMC1.STA.latch &= ~SDMMC_STA_DPSMACT;
    set_status(status);
  }

  // A stop command (CMDSTOP) ends the data path wherever it is: DABORT when it was active.
  void abort_data() {
    if (sim_time_is_scheduled(data_event_)) sim_time_cancel(data_event_);
    data_event_ = SimEventId{};
    if (sim_SDMMC1.STA.latch & SDMMC_STA_DPSMACT) {
      sim_SDMMC1.STA.latch &= ~SDMMC_STA_DPSMACT;
      set_status(SDMMC_STA_DABORT);
    }
  }

  // A card that started programming holds D0 busy until it is done.
  void watch_programming() {
    if (!card_ || !card_->programming() || sim_time_is_scheduled(program_event_)) return;
    sim_SDMMC1.STA.latch |= SDMMC_STA_BUSYD0;
    const uint64_t duration = card_->programming_blocks() == 0 ? 0 : card_->config().program_ns;
    program_start_ns_ = sim_time_now_ns();
    program_duration_ns_ = duration;
    program_event_ = sim_time_schedule_in(duration, [this] {
      sim_SDMMC1.STA.latch &= ~SDMMC_STA_BUSYD0;
      if (card_) card_->programming_done();
      if (!writes.empty() && writes.back().end_ns == kSimTimeNever) writes.back().end_ns = sim_time_now_ns();
    });
  }

 public:
  void power_cut() {
    if (!card_) return;
    const uint64_t now = sim_time_now_ns();
    if (sim_time_is_scheduled(data_event_) && data_write_ && data_blocks_ != 0) {
      // Blocks come in one after the other; each is programmed while the next comes.
      const uint64_t block_ns = std::max<uint64_t>(data_duration_ns_ / data_blocks_, 1);
      const uint64_t elapsed = now - data_start_ns_;
      const uint32_t arrived = static_cast<uint32_t>(std::min<uint64_t>(elapsed / block_ns, data_blocks_));
      for (uint32_t n = 0; n < arrived; ++n) {
        card_->write_block(data_first_block_ + n, data_buffer_ + size_t{n} * kBlock);
      }
      card_->power_cut(arrived == 0 ? 0.0 : static_cast<double>(elapsed - arrived * block_ns) / block_ns);
      sim_time_cancel(data_event_);
    } else if (sim_time_is_scheduled(program_event_) && program_duration_ns_ != 0) {
      card_->power_cut(static_cast<double>(now - program_start_ns_) / program_duration_ns_);
    } else {
      card_->power_cut(0.0);
    }
    end_programming();
  }

  std::vector<SimSdWriteOp> writes;
  SimSdSpeedMode card_speed_mode() const { return card_ ? card_->speed_mode() : SimSdSpeedMode::Identification; }

 private:

  void end_programming() {
    if (sim_time_is_scheduled(program_event_)) sim_time_cancel(program_event_);
    sim_SDMMC1.STA.latch &= ~SDMMC_STA_BUSYD0;
  }

  std::unique_ptr<SimSdCard> card_;
  std::unique_ptr<SimSdCard> removed_card_;
  bool data_write_ = false;
  uint32_t data_first_block_ = 0;
  uint32_t data_blocks_ = 0;
  const uint8_t* data_buffer_ = nullptr;
  uint64_t data_start_ns_ = 0;
  uint64_t data_duration_ns_ = 0;
  uint64_t program_start_ns_ = 0;
  uint64_t program_duration_ns_ = 0;
  SimEventId data_event_;
  SimEventId program_event_;
  bool last_app_ = false;
  std::set<std::string> reported_faults_;
  SimSdmmcLines lines_;

 public:
  std::optional<uint8_t> garble_response_;
};

SdmmcModel& model() {
  static SdmmcModel instance;
  return instance;
}

[[maybe_unused]] const bool g_attached = (model(), true);

}  // namespace

void sim_sdmmc_insert_card(const SimSdCardConfig& config) { model().insert(config); }
void sim_sdmmc_remove_card() { model().remove(); }

void sim_sdmmc_fault_at_block(SimSdFault fault, uint32_t block) {
  model().fault = fault;
  model().fault_block = block;
}

SimSdBus sim_sdmmc_bus() { return bus_now(); }
SimSdSpeedMode sim_sdmmc_card_speed_mode() { return model().card_speed_mode(); }

void sim_sdmmc_fault_response(uint8_t index) { model().garble_response_ = index; }

void sim_sdmmc_fault_transfers(SimSdFault reads, SimSdFault writes) {
  model().read_fault = reads;
  model().write_fault = writes;
}

const std::vector<SimSdCommand>& sim_sdmmc_command_log() { return model().log; }
void sim_sdmmc_clear_command_log() { model().log.clear(); }
SimSdmmcStats sim_sdmmc_stats() { return model().stats; }
const std::vector<SimSdWriteOp>& sim_sdmmc_write_operations() { return model().writes; }
void sim_sdmmc_power_cut() { model().power_cut(); }
