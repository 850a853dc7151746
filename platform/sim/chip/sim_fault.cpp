/*
 * Models the MPU's register block and turns refused accesses, or faults the harness asks for, into
 * the SCB's fault state. MpuModel is attached to sim_MPU, so reads and writes of RBAR, RLAR and
 * their aliases go to its own per-region arrays, chosen through RNR, while other registers keep
 * their latched values. allows() judges an address against those arrays and CTRL. sim_cpu_access
 * raises a memory-management fault on a refusal. Each raise function sets CFSR bits and, given an
 * address, the fault address register, then take() pends the fault's own handler or HardFault and
 * polls the CPU.
 */
#include "platform/sim/chip/sim_fault.h"

#include <cstring>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_irq.h"

MPU_Type sim_MPU;

namespace {

constexpr uint32_t kRegions = 8;

// The Armv8-M MPU: eight regions of [base, limit | 31] selected through RNR.
class MpuModel : public SimRegisterModel {
 public:
  MpuModel() {
    std::memset(static_cast<void*>(&sim_MPU), 0, sizeof sim_MPU);
    // DREGION sits in bits 8-15, so TYPE reports eight regions; reads of TYPE return this latched
    // value.
    sim_MPU.TYPE.latch = kRegions << 8;
    sim_reg_attach(&sim_MPU, sizeof sim_MPU, this);
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    if (const int n = alias(offset); n >= 0) {
      // Each alias is 8 bytes further on and adds one to RNR, wrapping at eight: with RNR 6,
      // RBAR_A2 selects region (6 + 2) % 8 = 0.
      const uint32_t region = (sim_MPU.RNR.latch + static_cast<uint32_t>(n)) % kRegions;
      return is_limit(offset) ? rlar_[region] : rbar_[region];
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    if (const int n = alias(offset); n >= 0) {
      const uint32_t region = (sim_MPU.RNR.latch + static_cast<uint32_t>(n)) % kRegions;
      (is_limit(offset) ? rlar_ : rbar_)[region] = value;
      // The latch stays unchanged; the region's value lives only in rbar_ or rlar_.
      return latched;
    }
    // RNR is kept within range: writing 9 selects region 1.
    if (offset == offsetof(MPU_Type, RNR)) return value % kRegions;
    if (offset == offsetof(MPU_Type, TYPE)) return latched;
    return value;
  }

  bool allows(uint32_t address, SimAccess access) const {
    const uint32_t ctrl = sim_MPU.CTRL.latch;
    if (!(ctrl & MPU_CTRL_ENABLE_Msk)) return true;
    // The highest-numbered matching region decides.
    for (int r = kRegions - 1; r >= 0; --r) {
      if (!(rlar_[r] & MPU_RLAR_EN_Msk)) continue;
      const uint32_t base = rbar_[r] & MPU_RBAR_BASE_Msk;
      // The low five bits are forced on, so the limit covers the whole last 32-byte granule: RLAR
      // 0x20001000 matches up to 0x2000101F.
      const uint32_t limit = (rlar_[r] & MPU_RLAR_LIMIT_Msk) | 0x1F;
      if (address < base || address > limit) continue;
      const uint32_t ap = (rbar_[r] >> MPU_RBAR_AP_Pos) & 3;
      if (access == SimAccess::Write && (ap == KESTRUM_MPU_AP_RO_PRIV || ap == KESTRUM_MPU_AP_RO_ANY)) return false;
      if (access == SimAccess::Execute && (rbar_[r] & MPU_RBAR_XN_Msk)) return false;
      return true;
    }
    // No enabled region matched: only the default map, when PRIVDEFENA is set, lets the access
    // through.
    return (ctrl & MPU_CTRL_PRIVDEFENA_Msk) != 0;
  }

 private:
  // RBAR/RLAR and their aliases: the region offset from RNR, or -1.
  static int alias(uint32_t offset) {
    // Offsets from RBAR through RLAR_A3 are the four RBAR/RLAR pairs; the pair number is the
    // alias.
    if (offset < offsetof(MPU_Type, RBAR) || offset > offsetof(MPU_Type, RLAR_A3)) return -1;
    return static_cast<int>((offset - offsetof(MPU_Type, RBAR)) / 8);
  }
  static bool is_limit(uint32_t offset) { return (offset - offsetof(MPU_Type, RBAR)) % 8 == 4; }

  uint32_t rbar_[kRegions] = {};
  uint32_t rlar_[kRegions] = {};
};

MpuModel& mpu() {
  static MpuModel model;
  return model;
}
// Builds the model during static initialization, so sim_MPU is zeroed and attached before any
// access.
[[maybe_unused]] MpuModel& g_boot = mpu();

// A precise fault is taken at once: by its own handler when enabled, else escalated.
void take(int irqn, uint32_t enable_bit) {
  if (sim_SCB.SHCSR.latch & enable_bit) {
    sim_irq_set_pending(irqn);
  } else {
    // FORCED records that a configurable fault was escalated because its handler was disabled.
    sim_SCB.HFSR.latch |= SCB_HFSR_FORCED_Msk;
    sim_irq_set_pending(HardFault_IRQn);
  }
  // The exception is taken before the faulting code goes on, as a precise fault is.
  sim_cpu_poll();
}

}  // namespace

bool sim_mpu_allows(uint32_t address, SimAccess access) { return mpu().allows(address, access); }

void sim_cpu_access(uint32_t address, SimAccess access) {
  if (mpu().allows(address, access)) return;
  if (access == SimAccess::Execute) {
    // An instruction fetch sets no fault address.
    sim_fault_raise_mem(SCB_CFSR_IACCVIOL);
  } else {
    sim_fault_raise_mem(SCB_CFSR_DACCVIOL, true, address);
  }
}

void sim_fault_raise_mem(uint32_t mmfsr_bits, bool address_valid, uint32_t address) {
  // Only MMFSR's byte is taken from the bits; MMARVALID is set only when an address comes with
  // them.
  sim_SCB.CFSR.latch |= (mmfsr_bits & 0xFF) | (address_valid ? SCB_CFSR_MMARVALID : 0U);
  if (address_valid) sim_SCB.MMFAR.latch = address;
  take(MemoryManagement_IRQn, SCB_SHCSR_MEMFAULTENA_Msk);
}

void sim_fault_raise_bus(uint32_t bfsr_bits, bool address_valid, uint32_t address) {
  sim_SCB.CFSR.latch |= (bfsr_bits & 0xFF00) | (address_valid ? SCB_CFSR_BFARVALID : 0U);
  if (address_valid) sim_SCB.BFAR.latch = address;
  take(BusFault_IRQn, SCB_SHCSR_BUSFAULTENA_Msk);
}

void sim_fault_raise_usage(uint32_t ufsr_bits) {
  sim_SCB.CFSR.latch |= ufsr_bits & 0xFFFF0000;
  take(UsageFault_IRQn, SCB_SHCSR_USGFAULTENA_Msk);
}
