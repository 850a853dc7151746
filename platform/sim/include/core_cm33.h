/* Cortex-M33 core access for the simulated board, with the CMSIS names: intrinsics,
 * NVIC functions and the SysTick, SCB, DWT and CoreDebug blocks. Driver code written
 * against it reads as it would on the device.
 *
 * The exception and interrupt numbers are the chip's (hal/stm32u5/stm32u5xx_irqn.h),
 * shared with the device header. */
#ifndef KESTRUM_SIM_CORE_CM33_H
#define KESTRUM_SIM_CORE_CM33_H

#include <cstdint>

#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_reg.h"

#include "hal/stm32u5/stm32u5xx_irqn.h"

#define __CM33_REV 0x0004U
#define __NVIC_PRIO_BITS 4U
#define __FPU_PRESENT 1U
#define __MPU_PRESENT 1U

/* --- intrinsics ------------------------------------------------------------------- */
static inline void __disable_irq(void) { sim_irq_set_primask(1); }
static inline void __enable_irq(void) { sim_irq_set_primask(0); }
static inline uint32_t __get_PRIMASK(void) { return sim_irq_get_primask(); }
static inline void __set_PRIMASK(uint32_t value) { sim_irq_set_primask(value); }
static inline uint32_t __get_BASEPRI(void) { return sim_irq_get_basepri(); }
static inline void __set_BASEPRI(uint32_t value) { sim_irq_set_basepri(value); }
static inline void __set_BASEPRI_MAX(uint32_t value) { sim_irq_set_basepri_max(value); }
static inline uint32_t __get_IPSR(void) { return sim_irq_get_ipsr(); }
static inline uint32_t __get_CONTROL(void) { return 0; } /* privileged, main stack */
static inline void __DSB(void) {}
static inline void __ISB(void) { sim_cpu_poll(); } /* where a pended interrupt is taken */
static inline void __DMB(void) {}
static inline void __NOP(void) {}
static inline void __WFI(void) { sim_cpu_wfi(); }
static inline void __WFE(void) { sim_cpu_wfi(); }
static inline void __SEV(void) {}
static inline uint32_t __REV(uint32_t value) { return __builtin_bswap32(value); }
static inline uint32_t __REV16(uint32_t value) {
  return ((value & 0xFF00FF00U) >> 8) | ((value & 0x00FF00FFU) << 8);
}
static inline uint8_t __CLZ(uint32_t value) {
  return value == 0 ? 32U : static_cast<uint8_t>(__builtin_clz(value));
}
static inline uint32_t __RBIT(uint32_t value) {
  uint32_t result = 0;
  for (int i = 0; i < 32; ++i) result |= ((value >> i) & 1U) << (31 - i);
  return result;
}

/* --- NVIC --------------------------------------------------------------------------- */
static inline void NVIC_EnableIRQ(IRQn_Type irqn) {
  sim_irq_enable(irqn);
  sim_cpu_poll();
}
static inline void NVIC_DisableIRQ(IRQn_Type irqn) { sim_irq_disable(irqn); }
static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type irqn) { return sim_irq_is_enabled(irqn); }
static inline void NVIC_SetPendingIRQ(IRQn_Type irqn) {
  sim_irq_set_pending(irqn);
  sim_cpu_poll();
}
static inline void NVIC_ClearPendingIRQ(IRQn_Type irqn) { sim_irq_clear_pending(irqn); }
static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type irqn) { return sim_irq_is_pending(irqn); }
static inline uint32_t NVIC_GetActive(IRQn_Type irqn) { return sim_irq_is_active(irqn); }
static inline void NVIC_SetPriority(IRQn_Type irqn, uint32_t priority) {
  sim_irq_set_priority(irqn, static_cast<uint8_t>(priority << (8U - __NVIC_PRIO_BITS)));
  sim_cpu_poll();
}
static inline uint32_t NVIC_GetPriority(IRQn_Type irqn) {
  return sim_irq_get_priority(irqn) >> (8U - __NVIC_PRIO_BITS);
}
/* All four priority bits preempt (group 4 of the vendor's HAL); the grouping is kept
 * for reading back only. */
uint32_t NVIC_GetPriorityGrouping(void);
void NVIC_SetPriorityGrouping(uint32_t group);
[[noreturn]] static inline void NVIC_SystemReset(void) { sim_cpu_reset_request(); }
/* The vector table, filled by the board. */
static inline void NVIC_SetVector(IRQn_Type irqn, SimIrqHandler handler) {
  sim_irq_set_handler(irqn, handler);
}
static inline SimIrqHandler NVIC_GetVector(IRQn_Type irqn) { return sim_irq_get_handler(irqn); }
/* As the device's: the vector as an address. */
static inline void NVIC_SetVector(IRQn_Type irqn, uintptr_t vector) {
  sim_irq_set_handler(irqn, reinterpret_cast<SimIrqHandler>(vector));
}

#include "hal/stm32u5/core_cm33_regs.h"

extern SysTick_Type sim_SysTick;
extern SCB_Type sim_SCB;
extern DWT_Type sim_DWT;
extern CoreDebug_Type sim_CoreDebug;
#define SysTick (&sim_SysTick)
#define SCB (&sim_SCB)
#define DWT (&sim_DWT)
#define CoreDebug (&sim_CoreDebug)
#define DCB (&sim_CoreDebug)

#include "hal/stm32u5/core_cm33_systick.h"

#endif
