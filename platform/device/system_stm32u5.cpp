// The chip's system initialisation, run by the reset code before anything else.
#include <stdint.h>

#include "hal/stm32u5/stm32u5xx.h"

extern "C" {

extern void (*g_vectors[])(void);

// The FPU open to all code, the clock tree back at its reset state (MSIS on and
// selected: a boot loader may have left the PLL running), interrupts routed through
// the image's own table.
void SystemInit(void) {
    SCB->CPACR |= (3UL << 20U) | (3UL << 22U);  // CP10 and CP11: full access
    RCC->CR |= RCC_CR_MSISON;
    RCC->CFGR1 = 0U;
    RCC->CFGR2 = 0U;
    RCC->CFGR3 = 0U;
    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLL1ON | RCC_CR_HSION | RCC_CR_HSI48ON);
    RCC->CIER = 0U;
    SCB->VTOR = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_vectors));
    __DSB();
    __ISB();
}

}  // extern "C"
