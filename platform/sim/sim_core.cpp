/*
 * Models the Cortex-M33 core blocks that the kernel touches: SysTick, the SCB and the DWT cycle
 * counter, plus a CoreDebug block that is only cleared. sim_core_power_on resets each model and
 * then hands its block to sim_reg_attach, after which register accesses reach the model's read and
 * write hooks along with the latched value. Counters are worked out from the simulated clock when
 * read, and only SysTick's interrupt uses scheduled events. sim_systick_suppress and
 * sim_systick_resume let an idle period skip SysTick interrupts and report how many passed. The
 * priority grouping that AIRCR writes is shared with the NVIC grouping calls.
 */
#include "platform/sim/sim_core.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core_cm33.h"
#include "platform/sim/sim_time.h"

SysTick_Type sim_SysTick;
SCB_Type sim_SCB;
DWT_Type sim_DWT;
CoreDebug_Type sim_CoreDebug;

namespace {

uint32_t g_priority_grouping = 0;

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Power-on state of a block, without going through its registers.
template <typename Block>
void clear(Block& block) {
  std::memset(static_cast<void*>(&block), 0, sizeof block);
}

// SysTick counts core cycles down from LOAD; period j (j >= 1 since it was
// started) ends at start + j * (LOAD + 1) cycles. Only the interrupt needs events:
// the counter and COUNTFLAG are worked out from the clock when read.
class SysTickModel : public SimRegisterModel {
 public:
  void power_on() {
    // Drops any pending tick event; the counter stays stopped with every register zero.
    sim_time_cancel(event_);
    clear(sim_SysTick);
    suppressed_ = false;
  }

  // Reading CTRL clears COUNTFLAG; VAL counts with the clock.
  SimReadKind read_kind(uint32_t offset) override {
    if (offset == offsetof(SysTick_Type, CTRL)) return SimReadKind::Effect;
    return offset == offsetof(SysTick_Type, VAL) ? SimReadKind::Clock : SimReadKind::Stable;
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    if (offset == offsetof(SysTick_Type, CTRL)) {
      // The flag is folded in first so that periods ended since the last read show up. The latch
      // is then cleared, and the returned value carries the flag as it stood before this read.
      fold_countflag();
      sim_SysTick.CTRL.latch &= ~static_cast<uint32_t>(SysTick_CTRL_COUNTFLAG_Msk);  // read clears it
      return (latched & ~static_cast<uint32_t>(SysTick_CTRL_COUNTFLAG_Msk)) |
             (flag_ ? static_cast<uint32_t>(SysTick_CTRL_COUNTFLAG_Msk) : 0U);
    }
    if (offset == offsetof(SysTick_Type, VAL)) {
      if (!running()) return latched;
      // The clock gives 4/25 cycles per ns (160 MHz). With LOAD 159999, 250 ns after the start is
      // 40 cycles, so VAL reads 159959.
      uint64_t cycles = (sim_time_now_ns() - start_ns_) * 4 / 25;
      return static_cast<uint32_t>(period_ - 1 - cycles % period_);
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    if (offset == offsetof(SysTick_Type, CTRL)) {
      fold_countflag();
      (void)latched;
      // Only bits 0 to 2 (ENABLE, TICKINT, CLKSOURCE) are taken from the write. COUNTFLAG survives
      // because the fold above has already counted periods that ended under the old settings,
      // before restart resets seen_.
      sim_SysTick.CTRL.latch = (value & 7U) | (sim_SysTick.CTRL.latch & SysTick_CTRL_COUNTFLAG_Msk);
      restart();
      return sim_SysTick.CTRL.latch;
    }
    if (offset == offsetof(SysTick_Type, LOAD)) {
      // A new reload takes effect at once: counting restarts from now with the new period.
      sim_SysTick.LOAD.latch = value & SysTick_LOAD_RELOAD_Msk;
      restart();
      return sim_SysTick.LOAD.latch;
    }
    if (offset == offsetof(SysTick_Type, VAL)) {
      // Writing VAL clears COUNTFLAG and restarts the period from now; VAL keeps no value of its
      // own.
      sim_SysTick.CTRL.latch &= ~static_cast<uint32_t>(SysTick_CTRL_COUNTFLAG_Msk);
      restart();
      return 0;
    }
    return latched;
  }

  bool suppress(uint64_t periods) {
    // There is nothing to hold back unless the tick interrupts, and zero periods means no sleep.
    if (!interrupting() || periods == 0) return false;
    suppressed_ = true;
    suppressed_from_ = next_;
    // The periods from suppressed_from_ to wake_period_ end silently except the last, which
    // interrupts. With next_ 5 and 3 periods, the only event is at the end of period 7;
    // kSimTimeNever schedules none.
    wake_period_ = periods == kSimTimeNever ? kSimTimeNever : suppressed_from_ + periods - 1;
    fired_ = 0;
    sim_time_cancel(event_);
    if (wake_period_ != kSimTimeNever) schedule(wake_period_);
    return true;
  }

  uint64_t resume() {
    if (!suppressed_) return 0;
    suppressed_ = false;
    // After the wake event alone, fired_ is the wake period. For periods 5 to 7 this returns 2,
    // the silent periods, and the interrupt for 7 is already pending.
    if (fired_ != 0) return fired_ - suppressed_from_;
    // Woken by something else: the periods that ended by now pass silently, except
    // the one the sleep was for, which still interrupts (a task wakes on it).
    uint64_t ended = std::min(completed(), wake_period_ - 1);
    uint64_t skipped = ended >= suppressed_from_ ? ended - suppressed_from_ + 1 : 0;
    sim_time_cancel(event_);
    schedule(suppressed_from_ + skipped);
    return skipped;
  }

 private:
  bool running() const { return (sim_SysTick.CTRL.latch & SysTick_CTRL_ENABLE_Msk) != 0; }
  bool interrupting() const { return running() && (sim_SysTick.CTRL.latch & SysTick_CTRL_TICKINT_Msk); }

  uint64_t end_of(uint64_t j) const { return start_ns_ + ceil_div(j * period_ * 25, 4); }
  uint64_t completed() const {
    return running() ? 4 * (sim_time_now_ns() - start_ns_) / (25 * period_) : 0;
  }

  // COUNTFLAG: set when a period ended since CTRL was last read.
  void fold_countflag() {
    uint64_t done = completed();
    // The flag stays set until a CTRL read clears the latch. seen_ moves forward so that each
    // ended period sets it only once.
    flag_ = (sim_SysTick.CTRL.latch & SysTick_CTRL_COUNTFLAG_Msk) || done > seen_;
    if (flag_) sim_SysTick.CTRL.latch |= SysTick_CTRL_COUNTFLAG_Msk;
    seen_ = done;
  }

  void restart() {
    // Any write to CTRL, LOAD or VAL restarts counting from now and ends a suppression in
    // progress. Without ENABLE there is no period and no event.
    sim_time_cancel(event_);
    suppressed_ = false;
    seen_ = 0;
    if (!running()) return;
    start_ns_ = sim_time_now_ns();
    period_ = uint64_t{sim_SysTick.LOAD.latch} + 1;
    if (interrupting()) schedule(1);
  }

  void schedule(uint64_t j) {
    next_ = j;
    event_ = sim_time_schedule_at(end_of(j), [this] { wrap(); });
  }

  void wrap() {
    event_ = SimEventId{};
    // Pends the SysTick exception and schedules the next period's event. During a suppression it
    // records which period fired, so resume knows the sleep ended on the tick.
    sim_irq_set_pending(kSimIrqSysTick);
    if (suppressed_) fired_ = next_;
    schedule(next_ + 1);
  }

  SimEventId event_;
  uint64_t start_ns_ = 0;
  uint64_t period_ = 1;
  uint64_t next_ = 1;  // period whose end the event marks
  uint64_t seen_ = 0;  // periods completed when CTRL was last read
  bool flag_ = false;
  bool suppressed_ = false;
  // First period whose interrupt the current suppression holds back.
  uint64_t suppressed_from_ = 0;
  // Period whose end still interrupts to end the sleep, or kSimTimeNever.
  uint64_t wake_period_ = 0;
  // Last period whose end fired during the suppression; 0 when none has.
  uint64_t fired_ = 0;
};

// Exception number n has its priority byte at SHPR[n - 4].
constexpr int kShprFirstIrqn = 4 - 16;

class ScbModel : public SimRegisterModel {
 public:
  void power_on() {
    clear(sim_SCB);
    sim_SCB.CPUID.latch = 0x410FD214;  // Cortex-M33 r0p4
    sim_SCB.CCR.latch = 0x00000201;
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    if (offset == offsetof(SCB_Type, ICSR)) {
      // ICSR is built from the interrupt model on every read, not from the latch: the active
      // vector, the pending vector, and the PendSV and SysTick pending bits.
      uint32_t value = sim_irq_get_ipsr() & SCB_ICSR_VECTACTIVE_Msk;
      value |= (sim_irq_get_vectpending() << SCB_ICSR_VECTPENDING_Pos) & SCB_ICSR_VECTPENDING_Msk;
      if (sim_irq_get_vectpending() != 0) value |= SCB_ICSR_ISRPENDING_Msk;
      if (sim_irq_is_pending(kSimIrqPendSV)) value |= SCB_ICSR_PENDSVSET_Msk;
      if (sim_irq_is_pending(kSimIrqSysTick)) value |= SCB_ICSR_PENDSTSET_Msk;
      return value;
    }
    // The upper half reads 0xFA05 whatever was written; the lower half is what the last accepted
    // write returned.
    if (offset == offsetof(SCB_Type, AIRCR)) return 0xFA050000U | (latched & 0xFFFFU);
    if (is_shpr(offset)) return sim_irq_get_priority(shpr_irqn(offset));
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    if (offset == offsetof(SCB_Type, ICSR)) {
      // Set and clear bits act only on the interrupt model.
      if (value & SCB_ICSR_PENDSVSET_Msk) sim_irq_set_pending(kSimIrqPendSV);
      if (value & SCB_ICSR_PENDSVCLR_Msk) sim_irq_clear_pending(kSimIrqPendSV);
      if (value & SCB_ICSR_PENDSTSET_Msk) sim_irq_set_pending(kSimIrqSysTick);
      if (value & SCB_ICSR_PENDSTCLR_Msk) sim_irq_clear_pending(kSimIrqSysTick);
      return 0;
    }
    if (offset == offsetof(SCB_Type, AIRCR)) {
      // A write without 0x05FA in the key field is ignored. An accepted write returns only
      // PRIGROUP, which NVIC_GetPriorityGrouping also reports.
      if ((value >> SCB_AIRCR_VECTKEY_Pos) != 0x05FA) return latched;
      if (value & SCB_AIRCR_SYSRESETREQ_Msk) sim_cpu_reset_request();
      g_priority_grouping = (value & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
      return value & SCB_AIRCR_PRIGROUP_Msk;
    }
    if (is_shpr(offset)) {
      // The priority byte is stored through the interrupt model and read back from it.
      sim_irq_set_priority(shpr_irqn(offset), static_cast<uint8_t>(value));
      return sim_irq_get_priority(shpr_irqn(offset));
    }
    return value;
  }

 private:
  static bool is_shpr(uint32_t offset) {
    // SHPR spans from its own offset up to SHCSR, one priority byte per exception.
    return offset >= offsetof(SCB_Type, SHPR) && offset < offsetof(SCB_Type, SHCSR);
  }
  static int shpr_irqn(uint32_t offset) {
    // Byte 11 maps to -12 + 11 = -1 and byte 10 to -2, the IRQn numbers for exceptions 15 and 14.
    return kShprFirstIrqn + static_cast<int>(offset - offsetof(SCB_Type, SHPR));
  }
};

// CYCCNT runs with CTRL.CYCCNTENA; it wraps at 32 bits as on the chip.
class DwtModel : public SimRegisterModel {
 public:
  void power_on() {
    clear(sim_DWT);
    clear(sim_CoreDebug);
    base_ = 0;
    since_ = 0;
  }

  SimReadKind read_kind(uint32_t offset) override {
    return offset == offsetof(DWT_Type, CYCCNT) ? SimReadKind::Clock : SimReadKind::Stable;
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    if (offset == offsetof(DWT_Type, CYCCNT)) return count();
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    if (offset == offsetof(DWT_Type, CYCCNT)) {
      // The count continues from the written value.
      base_ = value;
      since_ = sim_time_cycles();
      return value;
    }
    if (offset == offsetof(DWT_Type, CTRL)) {
      bool was = counting(latched), now = counting(value);
      // On a change of CYCCNTENA, base_ takes the count under the old CTRL, so disabling freezes
      // the count and enabling continues from it.
      if (was != now) {
        base_ = count(latched);
        since_ = sim_time_cycles();
      }
      // NOCYCCNT is cleared in what the write returns, so the block reports a cycle counter as
      // present.
      return value & ~static_cast<uint32_t>(DWT_CTRL_NOCYCCNT_Msk);
    }
    return value;
  }

 private:
  static bool counting(uint32_t ctrl) { return (ctrl & DWT_CTRL_CYCCNTENA_Msk) != 0; }
  uint32_t count() const { return count(sim_DWT.CTRL.latch); }
  uint32_t count(uint32_t ctrl) const {
    if (!counting(ctrl)) return base_;
    return static_cast<uint32_t>(base_ + (sim_time_cycles() - since_));
  }

  // base_ is the count at cycle time since_.
  uint32_t base_ = 0;
  uint64_t since_ = 0;
};

SysTickModel g_systick;
ScbModel g_scb;
DwtModel g_dwt;

}  // namespace

void sim_core_power_on() {
  // Each model is reset before its block is attached.
  g_systick.power_on();
  g_scb.power_on();
  g_dwt.power_on();
  g_priority_grouping = 0;
  sim_reg_attach(&sim_SysTick, sizeof sim_SysTick, &g_systick);
  sim_reg_attach(&sim_SCB, sizeof sim_SCB, &g_scb);
  sim_reg_attach(&sim_DWT, sizeof sim_DWT, &g_dwt);
}

// Returns false, with nothing suppressed, when SysTick is not interrupting or `periods` is 0.
bool sim_systick_suppress(uint64_t periods) { return g_systick.suppress(periods); }

uint64_t sim_systick_resume() { return g_systick.resume(); }

uint32_t NVIC_GetPriorityGrouping(void) { return g_priority_grouping; }

// Keeps the low 3 bits, the width of PRIGROUP.
void NVIC_SetPriorityGrouping(uint32_t group) { g_priority_grouping = group & 7U; }
