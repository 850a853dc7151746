// The clock tree: the core starts on its 4 MHz reset clock; the full set-up runs
// PLL1 from the 16 MHz crystal (M 1, N 10) for 160 MHz on all its outputs, in voltage
// range 1 with the EPOD booster.
#include "hal/vexo_hal_clock.h"

#include "core/check.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"

uint32_t SystemCoreClock = 4000000;

namespace {

constexpr uint32_t kResetClockHz = 4000000;
constexpr uint32_t kCoreClockHz = 160000000;
constexpr uint32_t kPll1Divr = ((10U - 1U) << RCC_PLL1DIVR_PLL1N_Pos) | (0U << RCC_PLL1DIVR_PLL1P_Pos) |
                               (0U << RCC_PLL1DIVR_PLL1Q_Pos) | (0U << RCC_PLL1DIVR_PLL1R_Pos);

void wait_for(KESTRUM_REG(uint32_t) & reg, uint32_t bits) {
    while((reg & bits) != bits) {
    }
}

}  // namespace

extern "C" {

void vexo_hal_clock_init_early(void) {
    SystemCoreClock = kResetClockHz;
    // 1 ms period, no interrupt yet: the kernel is not running.
    SysTick->LOAD = SystemCoreClock / 1000U - 1U;
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;
}

void vexo_hal_clock_deinit_early(void) { SysTick->CTRL = 0; }

void vexo_hal_clock_init(void) {
    vexo_hal_bus_enable(VexoHalBusSYSCFG);
    vexo_hal_bus_enable(VexoHalBusPWR);

    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_Msk) | FLASH_ACR_LATENCY_4WS;
    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS_Msk) | PWR_VOSR_VOS_RANGE1;
    wait_for(PWR->VOSR, PWR_VOSR_VOSRDY);

    RCC->CR |= RCC_CR_HSEON;
    wait_for(RCC->CR, RCC_CR_HSERDY);
    // A failing crystal raises the NMI (see the clock-security handlers).
    RCC->CR |= RCC_CR_CSSON;
    // LSE with low drive, also feeding the system (clock security, peripherals).
    PWR->DBPR |= PWR_DBPR_DBP;
    wait_for(PWR->DBPR, PWR_DBPR_DBP);
    RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_LSEDRV_Msk) | RCC_BDCR_LSEON;
    wait_for(RCC->BDCR, RCC_BDCR_LSERDY);
    RCC->BDCR |= RCC_BDCR_LSESYSEN;
    wait_for(RCC->BDCR, RCC_BDCR_LSESYSRDY);
    RCC->BDCR |= RCC_BDCR_LSECSSON;

    // The EPOD booster takes its clock from PLL1's source, the crystal, through its own
    // prescaler: undivided, its 16 MHz are within the booster's 4 to 16 MHz. The core may
    // pass 55 MHz only once the booster is ready.
    RCC->PLL1CFGR = RCC_PLL1CFGR_PLL1SRC_HSE | RCC_PLL1CFGR_PLL1RGE_8_16 | (0U << RCC_PLL1CFGR_PLL1M_Pos) |
                    RCC_PLL1CFGR_PLL1MBOOST_DIV1;
    PWR->VOSR |= PWR_VOSR_BOOSTEN;
    wait_for(PWR->VOSR, PWR_VOSR_BOOSTRDY);

    RCC->PLL1DIVR = kPll1Divr;
    RCC->PLL1CFGR |= RCC_PLL1CFGR_PLL1PEN | RCC_PLL1CFGR_PLL1QEN | RCC_PLL1CFGR_PLL1REN;
    RCC->CR |= RCC_CR_PLL1ON;
    wait_for(RCC->CR, RCC_CR_PLL1RDY);

    RCC->CFGR2 &= ~(RCC_CFGR2_HPRE_Msk | RCC_CFGR2_PPRE1_Msk | RCC_CFGR2_PPRE2_Msk);
    RCC->CFGR3 &= ~RCC_CFGR3_PPRE3_Msk;
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_Msk) | RCC_CFGR1_SW_PLL1;
    while((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) != RCC_CFGR1_SWS_PLL1) {
    }

    SystemCoreClock = kCoreClockHz;
    SysTick_Config(SystemCoreClock / 1000U);

    RCC->CR |= RCC_CR_HSION | RCC_CR_MSIKON;
    wait_for(RCC->CR, RCC_CR_HSIRDY | RCC_CR_MSIKRDY);
    // SD/MMC and SAI take their kernel clock from PLL1 P.
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL_Msk) | RCC_CCIPR2_SAI1SEL_PLL1P | RCC_CCIPR2_SDMMCSEL;
    VEXO_LOG_I("VexoHalClock", "Init OK");
}

uint32_t vexo_hal_clock_get_freq(VexoHalClockHw hw) {
    // Only the board's own tree is known: PLL1 from the crystal with M 1, N 10, P 1.
    vexo_check((RCC->CR & RCC_CR_PLL1RDY) && (RCC->PLL1CFGR & RCC_PLL1CFGR_PLL1SRC_Msk) == RCC_PLL1CFGR_PLL1SRC_HSE);
    vexo_check((RCC->PLL1CFGR & RCC_PLL1CFGR_PLL1M_Msk) == 0 &&
               (RCC->PLL1DIVR & (RCC_PLL1DIVR_PLL1N_Msk | RCC_PLL1DIVR_PLL1P_Msk)) == (kPll1Divr & (RCC_PLL1DIVR_PLL1N_Msk | RCC_PLL1DIVR_PLL1P_Msk)));
    switch(hw) {
    case VexoHalClockHwSdMmc12: vexo_check(RCC->CCIPR2 & RCC_CCIPR2_SDMMCSEL); return kCoreClockHz;
    case VexoHalClockHwSAI1:
        vexo_check((RCC->CCIPR2 & RCC_CCIPR2_SAI1SEL_Msk) == RCC_CCIPR2_SAI1SEL_PLL1P);
        return kCoreClockHz;
    }
    vexo_crash("Invalid parameter");
}

}  // extern "C"
