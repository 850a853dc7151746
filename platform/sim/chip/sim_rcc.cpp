#include "platform/sim/chip/sim_rcc.h"

#include <cstring>
#include <string>
#include <vector>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_rtc.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_violation.h"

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

// The clock tree as far as the board uses it. The crystal on this board is 16 MHz;
// MSIS runs at its reset range of 4 MHz.
constexpr uint32_t kMhz = 1000000;
constexpr uint32_t kMsisHz = 4 * kMhz;
constexpr uint32_t kHsi16Hz = 16 * kMhz;
constexpr uint32_t kHseHz = 16 * kMhz;
// Above this system clock the core needs the EPOD booster, enabled and ready.
constexpr uint32_t kBoostlessMaxHz = 55 * kMhz;
// The booster's own clock must lie in this range.
constexpr uint32_t kBoosterMinHz = 4 * kMhz;
constexpr uint32_t kBoosterMaxHz = 16 * kMhz;

// Highest system clock of each voltage range, by VOS (0: range 4 ... 3: range 1).
constexpr uint32_t kRangeMaxHz[] = {25 * kMhz, 55 * kMhz, 110 * kMhz, 160 * kMhz};
constexpr int kRangeNumber[] = {4, 3, 2, 1};

std::string mhz(uint32_t hz) {
  // Appended piece by piece: GCC 12 at -O3 flags the inlined copies of a chain of
  // string sums as overlapping (a false -Wrestrict), which breaks the release build.
  std::string text = std::to_string(hz / kMhz);
  if (hz % kMhz != 0) {
    text += '.';
    text += std::to_string(hz % kMhz / 100000);
  }
  text += " MHz";
  return text;
}

uint32_t pll1_source_hz(uint32_t pll1cfgr) {
  switch (pll1cfgr & RCC_PLL1CFGR_PLL1SRC_Msk) {
    case RCC_PLL1CFGR_PLL1SRC_MSIS: return (sim_RCC.CR.latch & RCC_CR_MSISRDY) ? kMsisHz : 0;
    case RCC_PLL1CFGR_PLL1SRC_HSI16: return (sim_RCC.CR.latch & RCC_CR_HSIRDY) ? kHsi16Hz : 0;
    case RCC_PLL1CFGR_PLL1SRC_HSE: return (sim_RCC.CR.latch & RCC_CR_HSERDY) ? kHseHz : 0;
    default: return 0;
  }
}

// The booster's clock: the PLL1 source through PLL1MBOOST (/1, /2, /4 ... /16); 0 for
// the reserved prescaler values.
uint32_t booster_clock_hz(uint32_t pll1cfgr) {
  const uint32_t field = (pll1cfgr & RCC_PLL1CFGR_PLL1MBOOST_Msk) >> RCC_PLL1CFGR_PLL1MBOOST_Pos;
  if (field > 8) return 0;
  return pll1_source_hz(pll1cfgr) / (field == 0 ? 1 : 2 * field);
}

uint32_t pll1_r_hz() {
  const uint32_t cfgr = sim_RCC.PLL1CFGR.latch;
  const uint32_t divr = sim_RCC.PLL1DIVR.latch;
  const uint64_t m = ((cfgr & RCC_PLL1CFGR_PLL1M_Msk) >> RCC_PLL1CFGR_PLL1M_Pos) + 1;
  const uint64_t n = ((divr & RCC_PLL1DIVR_PLL1N_Msk) >> RCC_PLL1DIVR_PLL1N_Pos) + 1;
  const uint64_t r = ((divr & RCC_PLL1DIVR_PLL1R_Msk) >> RCC_PLL1DIVR_PLL1R_Pos) + 1;
  return static_cast<uint32_t>(pll1_source_hz(cfgr) / m * n / r);
}

// The clock a system-clock switch selects, 0 while that source is not ready.
uint32_t system_source_hz(uint32_t sw) {
  switch (sw) {
    case RCC_CFGR1_SW_MSIS: return (sim_RCC.CR.latch & RCC_CR_MSISRDY) ? kMsisHz : 0;
    case RCC_CFGR1_SW_HSI16: return (sim_RCC.CR.latch & RCC_CR_HSIRDY) ? kHsi16Hz : 0;
    case RCC_CFGR1_SW_HSE: return (sim_RCC.CR.latch & RCC_CR_HSERDY) ? kHseHz : 0;
    default: return (sim_RCC.CR.latch & RCC_CR_PLL1RDY) ? pll1_r_hz() : 0;
  }
}

uint32_t system_clock_hz() {
  return system_source_hz((sim_RCC.CFGR1.latch & RCC_CFGR1_SWS_Msk) >> RCC_CFGR1_SWS_Pos);
}

// What the chip needs to run its core at `hz` with the power settings `vosr`: the
// voltage range must allow the clock, above 55 MHz the booster must be ready, and in
// range 1 the flash needs a wait state for every 32 MHz. The core would run out of its
// specification, so the run is failed rather than carried on as if it were sound.
void check_system_clock(uint32_t hz, uint32_t vosr, const char* what) {
  const uint32_t vos = (vosr & PWR_VOSR_VOS_Msk) >> PWR_VOSR_VOS_Pos;
  if (hz > kBoostlessMaxHz && !(vosr & PWR_VOSR_BOOSTRDY)) {
    sim_violation("stm32u5 power", std::string(what) + ": system clock " + mhz(hz) +
                                       " without the EPOD booster ready (PWR_VOSR.BOOSTRDY), needed above 55 MHz");
  }
  if (hz > kRangeMaxHz[vos]) {
    sim_violation("stm32u5 power", std::string(what) + ": system clock " + mhz(hz) + " in voltage range " +
                                       std::to_string(kRangeNumber[vos]) + ", which allows " + mhz(kRangeMaxHz[vos]));
  }
  const uint32_t latency = (sim_FLASH.ACR.latch & FLASH_ACR_LATENCY_Msk) >> FLASH_ACR_LATENCY_Pos;
  if (vos == 3 && hz > (latency + 1) * 32 * kMhz) {
    sim_violation("stm32u5 flash", std::string(what) + ": system clock " + mhz(hz) + " with " +
                                       std::to_string(latency) + " flash wait states");
  }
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
      case offsetof(RCC_TypeDef, CFGR1): return switch_system_clock(value, latched);
      case offsetof(RCC_TypeDef, PLL1CFGR): return pll1_configuration(value, latched);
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
  // The switch takes effect once its source is ready (the status follows).
  static uint32_t switch_system_clock(uint32_t value, uint32_t latched) {
    const uint32_t sw = value & RCC_CFGR1_SW_Msk;
    const uint32_t hz = system_source_hz(sw);
    uint32_t status = latched & RCC_CFGR1_SWS_Msk;
    if (hz != 0 && (status >> RCC_CFGR1_SWS_Pos) != sw) {
      check_system_clock(hz, sim_PWR.VOSR.latch, "clock switch");
      status = sw << RCC_CFGR1_SWS_Pos;
    }
    return (value & ~RCC_CFGR1_SWS_Msk) | status;
  }

  // The PLL1 source and the booster prescaler can be written only while PLL1 is off
  // and the booster disabled; the chip keeps the old values otherwise.
  static uint32_t pll1_configuration(uint32_t value, uint32_t latched) {
    constexpr uint32_t kLocked = RCC_PLL1CFGR_PLL1SRC_Msk | RCC_PLL1CFGR_PLL1MBOOST_Msk | RCC_PLL1CFGR_PLL1M_Msk;
    if (((value ^ latched) & kLocked) == 0) return value;
    const bool pll_on = (sim_RCC.CR.latch & (RCC_CR_PLL1ON | RCC_CR_PLL1RDY)) != 0;
    const bool boost_on = (sim_PWR.VOSR.latch & PWR_VOSR_BOOSTEN) != 0;
    if (!pll_on && !boost_on) return value;
    sim_violation("stm32u5 rcc", std::string("RCC_PLL1CFGR source or prescalers changed while ") +
                                     (pll_on ? "PLL1 is on" : "the EPOD booster is enabled"));
    return (value & ~kLocked) | (latched & kLocked);
  }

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
    if (offset == offsetof(PWR_TypeDef, VOSR)) return voltage_scaling(value);
    return value;
  }

 private:
  // The regulator settles at once. The booster is ready once enabled with its clock
  // (the PLL1 source through PLL1MBOOST) between 4 and 16 MHz; outside that range it
  // never becomes ready. A change that leaves the running system clock without what it
  // needs is refused like a switch to that clock.
  static uint32_t voltage_scaling(uint32_t value) {
    uint32_t next = (value | PWR_VOSR_VOSRDY) & ~PWR_VOSR_BOOSTRDY;
    if (value & PWR_VOSR_BOOSTEN) {
      const uint32_t booster_hz = booster_clock_hz(sim_RCC.PLL1CFGR.latch);
      if (booster_hz >= kBoosterMinHz && booster_hz <= kBoosterMaxHz) {
        next |= PWR_VOSR_BOOSTRDY;
      } else {
        sim_violation("stm32u5 power", "EPOD booster enabled with its clock at " + mhz(booster_hz) +
                                           ", outside 4 to 16 MHz (RCC_PLL1CFGR PLL1SRC, PLL1MBOOST)");
      }
    }
    check_system_clock(system_clock_hz(), next, "voltage scaling");
    return next;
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
