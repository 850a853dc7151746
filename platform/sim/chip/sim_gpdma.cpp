/*
 * Models GPDMA1 as a register model over sim_GPDMA1, and keeps in Channel the per-channel state
 * that the registers do not show. A write to a channel's CCR enables, suspends or resets the
 * channel. An enabled channel gets a service event that moves units through bus(), which reaches
 * plain memory directly and reaches a peripheral register through that block's model.
 * Hardware-request channels advance only while their request function says asserted, and, when a
 * trigger is selected, only after a trigger hit. At block end the channel either stops with TCF or
 * loads the next list item from memory and goes on.
 */
#include "platform/sim/chip/sim_gpdma.h"

#include <array>
#include <cstring>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_memory.h"
#include "platform/sim/sim_time.h"

DMA_TypeDef sim_GPDMA1;

namespace {

// Channel n's interrupt line, looked up by channel number in update_irq.
constexpr std::array<int, kSimGpdmaChannels> kIrqLines = {
    GPDMA1_Channel0_IRQn,  GPDMA1_Channel1_IRQn,  GPDMA1_Channel2_IRQn,  GPDMA1_Channel3_IRQn,
    GPDMA1_Channel4_IRQn,  GPDMA1_Channel5_IRQn,  GPDMA1_Channel6_IRQn,  GPDMA1_Channel7_IRQn,
    GPDMA1_Channel8_IRQn,  GPDMA1_Channel9_IRQn,  GPDMA1_Channel10_IRQn, GPDMA1_Channel11_IRQn,
    GPDMA1_Channel12_IRQn, GPDMA1_Channel13_IRQn, GPDMA1_Channel14_IRQn, GPDMA1_Channel15_IRQn};
// Offsets below this are the global registers. At and above it, each DMA_Channel_TypeDef-sized
// stride is one channel.
constexpr uint32_t kFirstChannel = offsetof(DMA_TypeDef, CH);
// Only channels from this index on load CTR3 and CBR2 from a list item. Lower channels skip those
// update bits without consuming a word.
constexpr int kFirst2dChannel = 12;
// Memory to memory: one data unit per two bus cycles.
constexpr uint64_t kUnitNs = 12;
// All CLLR update bits. When any of them or LA is set, a list item follows the block. Bits 26 and
// 25 are the CTR3 and CBR2 updates, as load_item's table pairs them.
constexpr uint32_t kListUpdates = DMA_CLLR_UT1 | DMA_CLLR_UT2 | DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_UDA |
                                  (1UL << 26U) | (1UL << 25U) | DMA_CLLR_ULL;

// A register goes through its block's model with its latch, so its side effects happen as they
// would for a core access. Other memory is copied as sizeof(T) raw bytes. Writes truncate value to
// T, and reads zero-extend into it.
template <typename T>
bool bus_access(void* host, uint32_t& value, bool write) {
  if (sim_reg_is_register(host)) {
    auto* reg = static_cast<SimRegister<T>*>(host);
    if (write) {
      reg->latch = static_cast<T>(sim_reg_write(reg, static_cast<T>(value), reg->latch));
    } else {
      value = static_cast<T>(sim_reg_read(reg, reg->latch));
    }
  } else {
    T data = static_cast<T>(value);
    if (write) {
      std::memcpy(host, &data, sizeof data);
    } else {
      std::memcpy(&data, host, sizeof data);
      value = data;
    }
  }
  return true;
}

// One access of `width` bytes at a bus address; false when nothing is there.
bool bus(uint32_t address, uint32_t width, uint32_t& value, bool write) {
  // A null host pointer means nothing is mapped at the address. Widths other than 1 and 2 are done
  // as 32-bit accesses.
  void* host = sim_memory_host_pointer(address, width);
  if (host == nullptr) return false;
  switch (width) {
    case 1: return bus_access<uint8_t>(host, value, write);
    case 2: return bus_access<uint16_t>(host, value, write);
    default: return bus_access<uint32_t>(host, value, write);
  }
}

struct Channel {
  bool active = false;       // enabled and not suspended
  uint32_t block_bytes = 0;  // BNDT at the start of the block, for the half-transfer flag
  bool half_done = false;
  // trigger() sets this to 1 and never higher, and service spends one per unit moved.
  uint32_t triggers = 0;  // trigger hits not yet used by a transfer
  // The pending service event. kick schedules no second event while this one is scheduled.
  SimEventId service;
};

class GpdmaModel : public SimRegisterModel {
 public:
  GpdmaModel() {
    std::memset(static_cast<void*>(&sim_GPDMA1), 0, sizeof sim_GPDMA1);
    for (auto& ch : sim_GPDMA1.CH) ch.CSR.latch = DMA_CSR_IDLEF;
    sim_reg_attach(&sim_GPDMA1, sizeof sim_GPDMA1, this);
  }

  SimReadKind read_kind(uint32_t) override { return SimReadKind::Stable; }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    // MISR is rebuilt on each read from the live flags, so no CSR or CCR write has to update it.
    if (offset == offsetof(DMA_TypeDef, MISR)) {
      uint32_t misr = 0;
      for (int n = 0; n < kSimGpdmaChannels; ++n) misr |= raised(n) ? 1U << n : 0U;
      return misr;
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    // Of the global registers, MISR and SMISR keep their value and all others store what is
    // written.
    if (offset < kFirstChannel) {
      return offset == offsetof(DMA_TypeDef, MISR) || offset == offsetof(DMA_TypeDef, SMISR) ? latched : value;
    }
    // For example, offset kFirstChannel + 2 * sizeof(DMA_Channel_TypeDef) + offsetof(CCR) decodes
    // to channel 2, case CCR.
    const int n = static_cast<int>((offset - kFirstChannel) / sizeof(DMA_Channel_TypeDef));
    DMA_Channel_TypeDef& r = sim_GPDMA1.CH[n];
    switch ((offset - kFirstChannel) % sizeof(DMA_Channel_TypeDef)) {
      case offsetof(DMA_Channel_TypeDef, CFCR):
        // Write one to clear: only bits within DMA_CFCR_ALL clear CSR flags, and CFCR itself keeps
        // 0.
        r.CSR.latch &= ~(value & DMA_CFCR_ALL);
        update_irq(n);
        return 0;
      case offsetof(DMA_Channel_TypeDef, CSR): return latched;
      case offsetof(DMA_Channel_TypeDef, CCR): return control(n, value, latched);
      default:
        // The transfer's settings hold while the channel runs.
        return (r.CCR.latch & DMA_CCR_EN) ? latched : value;
    }
  }

  // Indexed by REQSEL. In service, an empty function counts as never asserted.
  std::array<std::function<bool()>, kSimGpdmaRequests> requests;

  void request_changed(int request) {
    // Peripherals call this on every change of their state: mostly with no channel running.
    bool any = false;
    for (const Channel& c : channels_) any = any || c.active;
    if (!any) return;
    // For a hardware request, kick schedules service with no delay, so units move from a later
    // event rather than inside this call.
    for (int n = 0; n < kSimGpdmaChannels; ++n) {
      const uint32_t ctr2 = sim_GPDMA1.CH[n].CTR2.latch;
      if (channels_[n].active && !(ctr2 & DMA_CTR2_SWREQ) && static_cast<int>(ctr2 & DMA_CTR2_REQSEL_Msk) == request &&
          (!triggered(n) || channels_[n].triggers > 0)) {
        kick(n);
      }
    }
  }

  void trigger(int trigger) {
    for (int n = 0; n < kSimGpdmaChannels; ++n) {
      const uint32_t ctr2 = sim_GPDMA1.CH[n].CTR2.latch;
      if (!channels_[n].active || !triggered(n) ||
          static_cast<int>((ctr2 & DMA_CTR2_TRIGSEL_Msk) >> DMA_CTR2_TRIGSEL_Pos) != trigger) {
        continue;
      }
      // A hit while one is still waiting is lost, as on the chip. The unit moves at once:
      // a timer's trigger is served within a few bus cycles.
      channels_[n].triggers = 1;
      // Unlike request_changed, this serves the channel inside the call. If service is already
      // scheduled, that event uses the stored hit.
      if (!sim_time_is_scheduled(channels_[n].service)) service(n);
    }
  }

 private:
  uint32_t control(int n, uint32_t value, uint32_t latched) {
    DMA_Channel_TypeDef& r = sim_GPDMA1.CH[n];
    Channel& c = channels_[n];
    if (value & DMA_CCR_RESET) {
      // Ends whatever the channel did; its settings and flags stay until rewritten.
      stop(n);
      // Reset clears RESET, SUSP and EN from the stored value, so the next write with EN is seen
      // as a fresh enable.
      r.CCR.latch = value & ~(DMA_CCR_RESET | DMA_CCR_SUSP | DMA_CCR_EN);
      update_irq(n);
      return r.CCR.latch;
    }
    const bool was_enabled = latched & DMA_CCR_EN;
    // Software cannot clear EN: the channel ends by itself, or by suspend and reset.
    r.CCR.latch = value | (latched & DMA_CCR_EN);
    if (!was_enabled && (value & DMA_CCR_EN)) {
      // On the enable edge, idle is cleared, leftover trigger hits are dropped, and BNDT is
      // captured as the half-transfer reference.
      r.CSR.latch &= ~DMA_CSR_IDLEF;
      c.triggers = 0;
      begin_block(n);
      // An empty block with a list to follow loads the list's first item first.
      if (c.block_bytes == 0 && (r.CLLR.latch & (DMA_CLLR_LA_Msk | kListUpdates)) != 0 && load_item(n)) begin_block(n);
      // If the block is still empty after a possible list load, the channel fails with USEF and is
      // left with EN cleared.
      if (c.block_bytes == 0) {
        fail(n, DMA_CSR_USEF);
        return r.CCR.latch;
      }
    }
    const bool enabled = r.CCR.latch & DMA_CCR_EN;
    const bool suspend = value & DMA_CCR_SUSP;
    // Suspend cancels the pending event but keeps BNDT and the addresses. A later CCR write with
    // EN and no SUSP resumes from there without begin_block, because no enable edge is seen again.
    if (enabled && suspend && c.active) {
      c.active = false;
      sim_time_cancel(c.service);
      r.CSR.latch |= DMA_CSR_SUSPF | DMA_CSR_IDLEF;
    } else if (enabled && !suspend && !c.active) {
      c.active = true;
      r.CSR.latch &= ~DMA_CSR_IDLEF;
      kick(n);
    }
    update_irq(n);
    return r.CCR.latch;
  }

  void begin_block(int n) {
    channels_[n].block_bytes = sim_GPDMA1.CH[n].CBR1.latch & DMA_CBR1_BNDT_Msk;
    channels_[n].half_done = false;
  }

  void stop(int n) {
    channels_[n].active = false;
    sim_time_cancel(channels_[n].service);
    sim_GPDMA1.CH[n].CCR.latch &= ~DMA_CCR_EN;
    sim_GPDMA1.CH[n].CSR.latch |= DMA_CSR_IDLEF;
  }

  void fail(int n, uint32_t flag) {
    stop(n);
    sim_GPDMA1.CH[n].CSR.latch |= flag;
    update_irq(n);
  }

  void kick(int n) {
    Channel& c = channels_[n];
    if (!c.active || sim_time_is_scheduled(c.service)) return;
    const DMA_Channel_TypeDef& r = sim_GPDMA1.CH[n];
    uint64_t delay = 0;
    // A software request moves the whole block in one event, after its total time. For example,
    // BNDT 64 with SDW_LOG2 2 is 16 units, so 16 × 12 = 192 ns. A hardware request is served with
    // zero delay.
    if (r.CTR2.latch & DMA_CTR2_SWREQ) delay = kUnitNs * ((r.CBR1.latch & DMA_CBR1_BNDT_Msk) >> source_log2(n));
    c.service = sim_time_schedule_in(delay, [this, n] { service(n); });
  }

  uint32_t source_log2(int n) const {
    return (sim_GPDMA1.CH[n].CTR1.latch & DMA_CTR1_SDW_LOG2_Msk) >> DMA_CTR1_SDW_LOG2_Pos;
  }

  // Moves units until the block is done, the channel stops, or a hardware request or trigger is
  // missing. An early return leaves BNDT where it is, and the next kick or trigger carries on from
  // there.
  void service(int n) {
    DMA_Channel_TypeDef& r = sim_GPDMA1.CH[n];
    Channel& c = channels_[n];
    const bool software = r.CTR2.latch & DMA_CTR2_SWREQ;
    while (c.active && (r.CBR1.latch & DMA_CBR1_BNDT_Msk) != 0) {
      if (!software) {
        if (triggered(n) && c.triggers == 0) return;  // the next trigger kicks it
        const auto& asserted = requests[r.CTR2.latch & DMA_CTR2_REQSEL_Msk];
        if (!asserted || !asserted()) return;  // the peripheral says when it is ready again
      }
      if (triggered(n)) --c.triggers;
      if (!move_unit(n)) return;
    }
    // A failed move has already stopped the channel, so only a finished block reaches end_block.
    if (c.active) end_block(n);
  }

  // Reads one unit at the source width and writes the same value at the destination width. If
  // either bus access fails, DTEF is set, the channel stops, and neither address advances.
  bool move_unit(int n) {
    DMA_Channel_TypeDef& r = sim_GPDMA1.CH[n];
    Channel& c = channels_[n];
    const uint32_t ctr1 = r.CTR1.latch;
    const uint32_t source_width = 1U << source_log2(n);
    const uint32_t destination_width = 1U << ((ctr1 & DMA_CTR1_DDW_LOG2_Msk) >> DMA_CTR1_DDW_LOG2_Pos);
    uint32_t value = 0;
    if (!bus(r.CSAR.latch, source_width, value, false) || !bus(r.CDAR.latch, destination_width, value, true)) {
      fail(n, DMA_CSR_DTEF);
      return false;
    }
    if (ctr1 & DMA_CTR1_SINC) r.CSAR.latch += source_width;
    if (ctr1 & DMA_CTR1_DINC) r.CDAR.latch += destination_width;
    const uint32_t left = r.CBR1.latch & DMA_CBR1_BNDT_Msk;
    // BNDT drops by the source width and is clamped at 0. For example, BNDT 3 with 4-byte units
    // leaves 0.
    const uint32_t now_left = left > source_width ? left - source_width : 0;
    r.CBR1.latch = (r.CBR1.latch & ~DMA_CBR1_BNDT_Msk) | now_left;
    // HTF is set once per block, at the first unit that leaves half or less. For a 16-byte block
    // of 4-byte units, that is the second unit (8 ≤ 8).
    if (!c.half_done && now_left <= c.block_bytes / 2) {
      c.half_done = true;
      r.CSR.latch |= DMA_CSR_HTF;
      update_irq(n);
    }
    return true;
  }

  void end_block(int n) {
    DMA_Channel_TypeDef& r = sim_GPDMA1.CH[n];
    const uint32_t link = r.CLLR.latch;
    const uint32_t tcem = (r.CTR2.latch & DMA_CTR2_TCEM_Msk) >> DMA_CTR2_TCEM_Pos;
    // When no list follows, the channel stops, goes idle with EN cleared, and sets TCF.
    if ((link & (DMA_CLLR_LA_Msk | kListUpdates)) == 0) {
      stop(n);
      r.CSR.latch |= DMA_CSR_TCF;
      update_irq(n);
      return;
    }
    // Within a list, TCEM 3 withholds TCF at item ends. The final item, which has no link, still
    // sets it through the stop path above.
    if (tcem != 3) r.CSR.latch |= DMA_CSR_TCF;
    // A failed load has already set ULEF and stopped the channel.
    if (!load_item(n)) return;
    begin_block(n);
    update_irq(n);
    kick(n);
  }

  // The next list item, from memory: the registers its update bits name, in order.
  bool load_item(int n) {
    DMA_Channel_TypeDef& r = sim_GPDMA1.CH[n];
    const uint32_t link = r.CLLR.latch;
    // The item lies in the 64 KiB region given by CLBAR's upper half, at LA's offset inside it.
    uint32_t address = (r.CLBAR.latch & 0xFFFF0000U) | (link & DMA_CLLR_LA_Msk);
    KESTRUM_REG(uint32_t)* const targets[] = {&r.CTR1, &r.CTR2, &r.CBR1, &r.CSAR, &r.CDAR, &r.CTR3, &r.CBR2, &r.CLLR};
    constexpr uint32_t kUpdates[] = {DMA_CLLR_UT1, DMA_CLLR_UT2, DMA_CLLR_UB1, DMA_CLLR_USA,
                                     DMA_CLLR_UDA, 1UL << 26U,   1UL << 25U,   DMA_CLLR_ULL};
    // Each set update bit consumes the next word, in the fixed order of targets. For example, with
    // UT1, UB1 and ULL set, the words at address, +4 and +8 go to CTR1, CBR1 and CLLR.
    for (size_t k = 0; k < std::size(targets); ++k) {
      const bool two_d_only = k == 5 || k == 6;
      if (!(link & kUpdates[k]) || (two_d_only && n < kFirst2dChannel)) continue;
      uint32_t word = 0;
      if (!bus(address, 4, word, false)) {
        fail(n, DMA_CSR_ULEF);
        return false;
      }
      targets[k]->latch = word;
      address += 4;
    }
    // Without ULL the item carries no link, so CLLR becomes 0 and the next block end stops the
    // channel.
    if (!(link & DMA_CLLR_ULL)) r.CLLR.latch = 0;
    return true;
  }

  // The channel waits for a trigger before each unit.
  bool triggered(int n) const {
    const uint32_t ctr2 = sim_GPDMA1.CH[n].CTR2.latch;
    // Any other TRIGM mode counts as untriggered, so the channel runs on its request alone.
    return (ctr2 & DMA_CTR2_TRIGPOL_Msk) != 0 && (ctr2 & DMA_CTR2_TRIGM_Msk) == DMA_CTR2_TRIGM_SINGLE;
  }

  bool raised(int n) const {
    // CSR flags and CCR enables are both masked with DMA_CFCR_ALL and ANDed, so a flag counts only
    // when the CCR bit at the same position is set.
    return (sim_GPDMA1.CH[n].CSR.latch & sim_GPDMA1.CH[n].CCR.latch & DMA_CFCR_ALL) != 0;
  }

  void update_irq(int n) {
    // Only sets the line pending and never clears it. Each call made while a flag stays raised
    // pends it again.
    if (raised(n)) sim_irq_set_pending(kIrqLines[n]);
  }

  std::array<Channel, kSimGpdmaChannels> channels_;
};

GpdmaModel& gpdma() {
  static GpdmaModel model;
  return model;
}
// Forces construction during static initialisation, so sim_GPDMA1 is zeroed and attached before
// any access.
[[maybe_unused]] GpdmaModel& g_gpdma = gpdma();

}  // namespace

void sim_gpdma_set_request(int request, std::function<bool()> asserted) {
  // at() throws std::out_of_range for a request outside 0 to 127.
  gpdma().requests.at(static_cast<size_t>(request)) = std::move(asserted);
}

void sim_gpdma_request_changed(int request) { gpdma().request_changed(request); }

void sim_gpdma_trigger(int trigger) { gpdma().trigger(trigger); }
