#include "platform/sim/chip/sim_rcc.h"

#include <cstring>
#include <vector>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_rtc.h"
#include "platform/sim/sim_irq.h"

RCC_TypeDef sim_RCC;
PWR_TypeDef sim_PWR;
SYSCFG_TypeDef sim_SYSCFG;
ICACHE_TypeDef sim_ICACHE;
DBGMCU_TypeDef sim_DBGMCU;

namespace {

template <typename Block>
void clear(Block& block) {
  std::memset(static_cast<void*>(&block), 0, sizeof block);
}

// Pairs of (enable, ready) bits of RCC_CR.
constexpr uint32_t kOscillators[][2] = {
    {RCC_CR_MSISON, RCC_CR_MSISRDY}, {RCC_CR_MSIKON, RCC_CR_MSIKRDY}, {RCC_CR_HSION, RCC_CR_HSIRDY},
    {RCC_CR_HSI48ON, RCC_CR_HSI48RDY}, {RCC_CR_HSEON, RCC_CR_HSERDY}, {RCC_CR_PLL1ON, RCC_CR_PLL1RDY},
};

class RccModel : public SimRegisterModel {
 public:
  RccModel() {
    clear(sim_RCC);
    sim_RCC.CR.latch = RCC_CR_MSISON | RCC_CR_MSISRDY;  // the core starts on MSIS at 4 MHz
    sim_reg_attach(&sim_RCC, sizeof sim_RCC, this);
  }

  // The ready flags follow the code's writes (and events).
  SimReadKind read_kind(uint32_t) override { return SimReadKind::Stable; }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    switch (offset) {
      case offsetof(RCC_TypeDef, CR): {
        uint32_t next = value;
        for (const auto& osc : kOscillators) {
          next &= ~osc[1];
          if ((value & osc[0]) && !(osc[0] == RCC_CR_HSEON && hse_failed_)) next |= osc[1];
        }
        return next;
      }
      case offsetof(RCC_TypeDef, CFGR1):
        return (value & ~RCC_CFGR1_SWS_Msk) | ((value & RCC_CFGR1_SW_Msk) << RCC_CFGR1_SWS_Pos);
      case offsetof(RCC_TypeDef, CIFR): return latched;
      case offsetof(RCC_TypeDef, CICR):
        sim_RCC.CIFR.latch &= ~(value & RCC_CICR_HSECSSC);
        return 0;
      case offsetof(RCC_TypeDef, BDCR): return backup_control(value, latched);
      case offsetof(RCC_TypeDef, AHB1RSTR):
      case offsetof(RCC_TypeDef, AHB2RSTR1):
      case offsetof(RCC_TypeDef, AHB2RSTR2):
      case offsetof(RCC_TypeDef, AHB3RSTR):
      case offsetof(RCC_TypeDef, APB1RSTR1):
      case offsetof(RCC_TypeDef, APB1RSTR2):
      case offsetof(RCC_TypeDef, APB2RSTR):
      case offsetof(RCC_TypeDef, APB3RSTR):
        for (const ResetHook& hook : reset_hooks) {
          if (hook.offset == offset && (value & ~latched & hook.bit)) hook.reset();
        }
        return value;
      default: return value;
    }
  }

  bool hse_failed_ = false;

  struct ResetHook {
    uint32_t offset;
    uint32_t bit;
    std::function<void()> reset;
  };
  std::vector<ResetHook> reset_hooks;

 private:
  uint32_t backup_control(uint32_t value, uint32_t latched) {
    if (!sim_pwr_backup_writable()) return latched;
    if (value & RCC_BDCR_BDRST) {
      // Resetting the backup domain stops the LSE and the RTC and clears the RTC
      // and the backup registers (backup SRAM keeps its contents).
      sim_rtc_backup_domain_reset();
      return RCC_BDCR_BDRST;
    }
    uint32_t next = value & ~(RCC_BDCR_LSERDY | RCC_BDCR_LSESYSRDY | RCC_BDCR_LSECSSD);
    next |= latched & RCC_BDCR_LSECSSD;
    if (value & RCC_BDCR_LSEON) {
      // A failed LSE stays down until it is switched off and on again.
      if (!(latched & RCC_BDCR_LSEON) || (latched & RCC_BDCR_LSERDY)) next |= RCC_BDCR_LSERDY;
      if (value & RCC_BDCR_LSESYSEN) next |= RCC_BDCR_LSESYSRDY;
    }
    // The RTC clock source can only be chosen once per backup-domain reset.
    if ((latched & RCC_BDCR_RTCSEL_Msk) != 0) next = (next & ~RCC_BDCR_RTCSEL_Msk) | (latched & RCC_BDCR_RTCSEL_Msk);
    return next;
  }
};

class PwrModel : public SimRegisterModel {
 public:
  PwrModel() {
    clear(sim_PWR);
    sim_PWR.VOSR.latch = PWR_VOSR_VOSRDY;
    sim_reg_attach(&sim_PWR, sizeof sim_PWR, this);
  }

  SimReadKind read_kind(uint32_t) override { return SimReadKind::Stable; }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t) override {
    if (offset == offsetof(PWR_TypeDef, VOSR)) return value | PWR_VOSR_VOSRDY;  // the regulator settles at once
    return value;
  }
};

RccModel& rcc() {
  static RccModel model;
  return model;
}
PwrModel& pwr() {
  static PwrModel model;
  return model;
}
[[maybe_unused]] RccModel& g_rcc = rcc();
[[maybe_unused]] PwrModel& g_pwr = pwr();

}  // namespace

void sim_rcc_inject_hse_failure() {
  rcc().hse_failed_ = true;
  sim_RCC.CR.latch &= ~RCC_CR_HSERDY;
  if (sim_RCC.CR.latch & RCC_CR_CSSON) {
    sim_RCC.CIFR.latch |= RCC_CIFR_HSECSSF;
    sim_irq_set_pending(NonMaskableInt_IRQn);
  }
}

void sim_rcc_inject_lse_failure(bool lse_recovers) {
  if (!lse_recovers) sim_RCC.BDCR.latch &= ~(RCC_BDCR_LSERDY | RCC_BDCR_LSESYSRDY);
  if (sim_RCC.BDCR.latch & RCC_BDCR_LSECSSON) {
    sim_RCC.BDCR.latch |= RCC_BDCR_LSECSSD;
    sim_irq_set_pending(TAMP_IRQn);
  }
}

bool sim_pwr_backup_writable() { return (sim_PWR.DBPR.latch & PWR_DBPR_DBP) != 0; }

uint32_t sim_rcc_backup_control() { return sim_RCC.BDCR.latch; }

void sim_rcc_set_backup_control(uint32_t bdcr) {
  rcc();
  sim_RCC.BDCR.latch = bdcr;
}

void sim_rcc_on_reset(uint32_t offset, uint32_t bit, std::function<void()> reset) {
  rcc().reset_hooks.push_back({offset, bit, std::move(reset)});
}
