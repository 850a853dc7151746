/* SysTick_Config as CMSIS has it, over the platform's core header (SysTick block,
 * NVIC_SetPriority); each core_cm33.h includes it last. */
#ifndef KESTRUM_HAL_STM32U5_CORE_CM33_SYSTICK_H
#define KESTRUM_HAL_STM32U5_CORE_CM33_SYSTICK_H

/* SysTick with the processor clock, interrupt on: `ticks` cycles per period. */
static inline uint32_t SysTick_Config(uint32_t ticks) {
  if (ticks - 1UL > SysTick_LOAD_RELOAD_Msk) return 1UL;
  SysTick->LOAD = ticks - 1UL;
  NVIC_SetPriority(SysTick_IRQn, (1UL << __NVIC_PRIO_BITS) - 1UL);
  SysTick->VAL = 0UL;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  return 0UL;
}

#endif
