// The clock and power models refuse a core clock the chip cannot run: above 55 MHz
// without the EPOD booster ready, above what the voltage range allows, or with too few
// flash wait states; and the booster becomes ready only with its clock in range.
#include <optional>
#include <string>
#include <vector>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/sim_gtest.h"

namespace {

// A clock set-up as the board's code makes it, with the knobs the cases turn.
struct ClockSetup {
  uint32_t vos = PWR_VOSR_VOS_RANGE1;
  bool boost = true;
  uint32_t mboost = RCC_PLL1CFGR_PLL1MBOOST_DIV1;
  uint32_t flash_latency = FLASH_ACR_LATENCY_4WS;
  uint32_t pll1n = 10;  // 16 MHz x N on PLL1 R
  // Run after the switch to PLL1.
  void (*after)() = nullptr;
};

struct ClockCase {
  const char* name;
  ClockSetup setup;
  // Each expected violation's text contains the string, in order.
  std::vector<std::string> refused;
  bool switched = true;  // the core ends on PLL1
};

ClockCase g_case;

void program_clock() {
  const ClockSetup& s = g_case.setup;
  FLASH->ACR = s.flash_latency;
  RCC->CR |= RCC_CR_HSEON;
  while(!(RCC->CR & RCC_CR_HSERDY)) {
  }
  RCC->PLL1CFGR = RCC_PLL1CFGR_PLL1SRC_HSE | RCC_PLL1CFGR_PLL1RGE_8_16 | s.mboost;
  PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS_Msk) | s.vos | (s.boost ? PWR_VOSR_BOOSTEN : 0);
  // Waiting for a booster that never becomes ready would hang; the cases look at the flag.
  RCC->PLL1DIVR = (s.pll1n - 1) << RCC_PLL1DIVR_PLL1N_Pos;
  RCC->PLL1CFGR |= RCC_PLL1CFGR_PLL1REN;
  RCC->CR |= RCC_CR_PLL1ON;
  while(!(RCC->CR & RCC_CR_PLL1RDY)) {
  }
  RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_Msk) | RCC_CFGR1_SW_PLL1;
  if(s.after) s.after();
}

class ClockModel : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockModel, RefusesWhatTheChipCannotRun) {
  g_case = GetParam();
  std::optional<SimExpectViolations> refused;
  if(!g_case.refused.empty()) refused.emplace();
  const SimResult r = sim_test_run([] { program_clock(); });
  ASSERT_EQ(r.violations.size(), g_case.refused.size());
  for(size_t i = 0; i < r.violations.size(); ++i) {
    EXPECT_NE(r.violations[i].text.find(g_case.refused[i]), std::string::npos) << sim_violation_line(r.violations[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockModel,
    testing::Values(
        ClockCase{"BoosterReadyAt160MHz", {}, {}},
        ClockCase{"NoBoosterAt160MHz", {.boost = false}, {"160 MHz without the EPOD booster ready"}},
        ClockCase{"NoBoosterAt48MHz", {.boost = false, .pll1n = 3}, {}},
        ClockCase{"BoosterClockBelow4MHz",
                  {.mboost = 8U << RCC_PLL1CFGR_PLL1MBOOST_Pos},  // 16 MHz / 16
                  {"EPOD booster enabled with its clock at 1 MHz", "160 MHz without the EPOD booster ready"}},
        ClockCase{"Range2At160MHz", {.vos = 2U << PWR_VOSR_VOS_Pos}, {"voltage range 2, which allows 110 MHz"}},
        ClockCase{"ThreeWaitStatesAt160MHz", {.flash_latency = 3}, {"160 MHz with 3 flash wait states"}},
        ClockCase{"BoosterOffWhileAt160MHz",
                  {.after = [] { PWR->VOSR &= ~PWR_VOSR_BOOSTEN; }},
                  {"voltage scaling: system clock 160 MHz without the EPOD booster ready"}},
        ClockCase{"BoosterPrescalerChangedWhileEnabled",
                  {.after = [] { RCC->PLL1CFGR |= 1U << RCC_PLL1CFGR_PLL1MBOOST_Pos; }},
                  {"changed while PLL1 is on"}}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

TEST(ClockModel, BoosterIsReadyOnlyWithItsClockInRange) {
  const SimResult r = sim_test_run([] {
    RCC->CR |= RCC_CR_HSEON;
    RCC->PLL1CFGR = RCC_PLL1CFGR_PLL1SRC_HSE | (2U << RCC_PLL1CFGR_PLL1MBOOST_Pos);  // 16 MHz / 4
    PWR->VOSR |= PWR_VOSR_VOS_RANGE1 | PWR_VOSR_BOOSTEN;
    EXPECT_TRUE(PWR->VOSR & PWR_VOSR_BOOSTRDY);
    PWR->VOSR &= ~PWR_VOSR_BOOSTEN;
    EXPECT_FALSE(PWR->VOSR & PWR_VOSR_BOOSTRDY);
  });
  EXPECT_TRUE(r.violations.empty());
}

}  // namespace
