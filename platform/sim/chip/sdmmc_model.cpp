// The SDMMC controller model: the command path (argument, command register, response
// registers, status flags) and the data path with its internal DMA, timed in virtual
// time, wired to the card model and to the controller's interrupt line.
#include "platform/sim/chip/sdmmc_model.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/sim/chip/sdmmc_regs.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_memory.h"
#include "platform/sim/sim_time.h"

SDMMC_TypeDef sim_SDMMC1;

namespace {

constexpr uint32_t kBlock = 512;
// A data time-out is noticed after this long without data.
constexpr uint64_t kDataTimeoutNs = 100 * 1000 * 1000;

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
    // The data path cannot be reprogrammed under a running transfer: writing its control
    // word, or turning the DMA off, ends the transfer where it stands.
    if (offset == offsetof(SDMMC_TypeDef, DCTRL)) abort_data();
    if (offset == offsetof(SDMMC_TypeDef, IDMACTRL) && (value & SDMMC_IDMA_IDMAEN) == 0) abort_data();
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

  uint64_t command_time() const { return card_ ? card_->config().command_latency_ns : 20000; }

  void start_command(uint32_t cmd) {
    const uint8_t index = static_cast<uint8_t>(cmd & SDMMC_CMD_CMDINDEX);
    const uint32_t arg = sim_SDMMC1.ARG.latch;
    const uint32_t wait = cmd & SDMMC_CMD_WAITRESP;
    if (cmd & SDMMC_CMD_CMDSTOP) abort_data();
    sim_SDMMC1.STA.latch |= SDMMC_STA_CPSMACT;
    SimSdDataPhase phase;
    SimSdResponse response;
    if (card_) {
      log.push_back({index, arg, last_app_});
      response = card_->command(index, arg, phase);
      last_app_ = index == 55 && response.kind != SimSdResponse::None;
      if (phase.kind == SimSdDataPhase::WriteBlocks) {
        writes.push_back(SimSdWriteOp{phase.first_block, 0, sim_time_now_ns(), kSimTimeNever});
      }
      watch_programming();
    }
    sim_time_schedule_in(command_time(), [this, index, wait, response, phase, cmd]() mutable {
      sim_SDMMC1.STA.latch &= ~SDMMC_STA_CPSMACT;
      if (wait == 0) {
        set_status(SDMMC_STA_CMDSENT);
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
    if (phase.kind == SimSdDataPhase::ReadRegister) {
      blocks = 0;
    } else {
      blocks = length / kBlock;
      const SimSdFault lasting = phase.kind == SimSdDataPhase::WriteBlocks ? write_fault : read_fault;
      if (lasting != SimSdFault::None) {
        blocks = 0;
        fail_status = lasting == SimSdFault::DataCrc ? SDMMC_STA_DCRCFAIL : SDMMC_STA_DTIMEOUT;
        fail_extra_ns = lasting == SimSdFault::DataTimeout ? kDataTimeoutNs : 0;
      } else if (fault != SimSdFault::None && fault_block >= phase.first_block &&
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
    const uint64_t bytes = phase.kind == SimSdDataPhase::ReadRegister ? length : uint64_t{blocks} * kBlock;
    const uint64_t bandwidth = card_->config().bandwidth_bytes_per_s;
    const uint64_t duration = bandwidth == 0 ? 0 : bytes * 1000000000ULL / bandwidth;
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
        std::memcpy(buffer, phase.bytes.data(), std::min<size_t>(length, phase.bytes.size()));
      } else {
        for (uint32_t n = 0; n < blocks; ++n) {
          if (phase.kind == SimSdDataPhase::ReadBlocks) {
            card_->read_block(phase.first_block + n, buffer + size_t{n} * kBlock);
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

  void finish(uint32_t status, bool) {
    data_event_ = SimEventId{};
    sim_SDMMC1.STA.latch &= ~SDMMC_STA_DPSMACT;
    set_status(status);
  }

  void abort_data() {
    if (sim_time_is_scheduled(data_event_)) {
      sim_time_cancel(data_event_);
      sim_SDMMC1.STA.latch &= ~SDMMC_STA_DPSMACT;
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

void sim_sdmmc_fault_transfers(SimSdFault reads, SimSdFault writes) {
  model().read_fault = reads;
  model().write_fault = writes;
}

const std::vector<SimSdCommand>& sim_sdmmc_command_log() { return model().log; }
void sim_sdmmc_clear_command_log() { model().log.clear(); }
SimSdmmcStats sim_sdmmc_stats() { return model().stats; }
const std::vector<SimSdWriteOp>& sim_sdmmc_write_operations() { return model().writes; }
void sim_sdmmc_power_cut() { model().power_cut(); }
