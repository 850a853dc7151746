/* Cortex-M33 core access on the chip, with the CMSIS names: intrinsics, NVIC
 * functions, the SysTick, SCB, DWT and debug blocks at their architectural addresses.
 * Only what the image uses; the register layouts are shared with the simulated board
 * (hal/stm32u5/core_cm33_regs.h).
 *
 * The exception and interrupt numbers are the chip's (hal/stm32u5/stm32u5xx_irqn.h),
 * shared with the device header. */
#ifndef KESTRUM_DEVICE_CORE_CM33_H
#define KESTRUM_DEVICE_CORE_CM33_H

#include <stdint.h>

#include "hal/stm32u5/stm32u5xx_irqn.h"

#define __CM33_REV 0x0004U
/* Four implemented priority bits give 16 levels, held in the top four bits of each priority byte. */
#define __NVIC_PRIO_BITS 4U
#define __FPU_PRESENT 1U
#define __MPU_PRESENT 1U

#define KESTRUM_REG(type) volatile type

/* --- intrinsics ------------------------------------------------------------------- */
#define KESTRUM_CORE_INLINE static inline __attribute__((always_inline))

/* The memory clobber stops the compiler from moving memory accesses across the change of PRIMASK. */
KESTRUM_CORE_INLINE void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
KESTRUM_CORE_INLINE void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
/* Reading PRIMASK first lets a caller restore the earlier state with __set_PRIMASK, rather than
   unconditionally enabling interrupts after __disable_irq. */
KESTRUM_CORE_INLINE uint32_t __get_PRIMASK(void) {
  uint32_t value;
  __asm volatile("mrs %0, primask" : "=r"(value)::"memory");
  return value;
}
KESTRUM_CORE_INLINE void __set_PRIMASK(uint32_t value) { __asm volatile("msr primask, %0" ::"r"(value) : "memory"); }
KESTRUM_CORE_INLINE uint32_t __get_BASEPRI(void) {
  uint32_t value;
  __asm volatile("mrs %0, basepri" : "=r"(value)::"memory");
  return value;
}
KESTRUM_CORE_INLINE void __set_BASEPRI(uint32_t value) { __asm volatile("msr basepri, %0" ::"r"(value) : "memory"); }
/* Unlike __set_BASEPRI, the processor applies this write only when it raises the masking: a
   nonzero value below the current one, or any nonzero value while BASEPRI is 0. */
KESTRUM_CORE_INLINE void __set_BASEPRI_MAX(uint32_t value) {
  __asm volatile("msr basepri_max, %0" ::"r"(value) : "memory");
}
/* 0 in thread mode; in a handler, the number of the active exception. */
KESTRUM_CORE_INLINE uint32_t __get_IPSR(void) {
  uint32_t value;
  __asm volatile("mrs %0, ipsr" : "=r"(value));
  return value;
}
KESTRUM_CORE_INLINE uint32_t __get_CONTROL(void) {
  uint32_t value;
  __asm volatile("mrs %0, control" : "=r"(value));
  return value;
}
/* Option 0xF is the full-system barrier. */
KESTRUM_CORE_INLINE void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
KESTRUM_CORE_INLINE void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
KESTRUM_CORE_INLINE void __DMB(void) { __asm volatile("dmb 0xF" ::: "memory"); }
KESTRUM_CORE_INLINE void __NOP(void) { __asm volatile("nop"); }
KESTRUM_CORE_INLINE void __WFI(void) { __asm volatile("wfi" ::: "memory"); }
KESTRUM_CORE_INLINE void __WFE(void) { __asm volatile("wfe" ::: "memory"); }
KESTRUM_CORE_INLINE void __SEV(void) { __asm volatile("sev"); }
KESTRUM_CORE_INLINE uint32_t __REV(uint32_t value) { return __builtin_bswap32(value); }
KESTRUM_CORE_INLINE uint32_t __REV16(uint32_t value) {
  uint32_t result;
  __asm("rev16 %0, %1" : "=r"(result) : "r"(value));
  return result;
}
/* __builtin_clz is undefined for 0, so that case is answered as 32 directly. */
KESTRUM_CORE_INLINE uint8_t __CLZ(uint32_t value) { return value == 0 ? 32U : (uint8_t)__builtin_clz(value); }
KESTRUM_CORE_INLINE uint32_t __RBIT(uint32_t value) {
  uint32_t result;
  __asm("rbit %0, %1" : "=r"(result) : "r"(value));
  return result;
}

#include "hal/stm32u5/core_cm33_regs.h"

/* --- NVIC --------------------------------------------------------------------------- */
struct NVIC_Type {
  /* Each enable, pending and active group holds 16 words, one bit per interrupt, followed by a
     reserved gap of the same size, which gives the offsets shown. */
  volatile uint32_t ISER[16]; /* 0x000 */
  uint32_t RESERVED0[16];
  volatile uint32_t ICER[16]; /* 0x080 */
  uint32_t RESERVED1[16];
  volatile uint32_t ISPR[16]; /* 0x100 */
  uint32_t RESERVED2[16];
  volatile uint32_t ICPR[16]; /* 0x180 */
  uint32_t RESERVED3[16];
  volatile uint32_t IABR[16]; /* 0x200 */
  uint32_t RESERVED4[16];
  volatile uint32_t ITNS[16]; /* 0x280 */
  uint32_t RESERVED5[16];
  /* One byte per interrupt, starting at offset 0x300 from the NVIC base. */
  volatile uint8_t IPR[496]; /* 0x300 */
};

#define SCS_BASE 0xE000E000UL
#define SysTick ((SysTick_Type*)(SCS_BASE + 0x0010UL))
#define NVIC ((NVIC_Type*)(SCS_BASE + 0x0100UL))
#define SCB ((SCB_Type*)(SCS_BASE + 0x0D00UL))
#define CoreDebug ((CoreDebug_Type*)(SCS_BASE + 0x0DF0UL))
/* CoreDebug and DCB are two names for the same debug block. */
#define DCB ((DCB_Type*)(SCS_BASE + 0x0DF0UL))
#define DWT ((DWT_Type*)0xE0001000UL)

/* The first 16 vector table entries are the stack pointer and the core exceptions, so device
   interrupt n sits at entry n + 16. */
#define NVIC_USER_IRQ_OFFSET 16

KESTRUM_CORE_INLINE void NVIC_EnableIRQ(IRQn_Type irqn) {
  /* Uses word irqn / 32 and bit irqn % 32, so interrupt 37 sets bit 5 of ISER[1]. Writing 1 sets
     only that bit and zero bits change nothing, so no read-modify-write is needed. Negative
     numbers, the core exceptions, are ignored. */
  if ((int32_t)irqn >= 0) NVIC->ISER[(uint32_t)irqn >> 5U] = 1UL << ((uint32_t)irqn & 0x1FUL);
}
KESTRUM_CORE_INLINE void NVIC_DisableIRQ(IRQn_Type irqn) {
  if ((int32_t)irqn >= 0) {
    NVIC->ICER[(uint32_t)irqn >> 5U] = 1UL << ((uint32_t)irqn & 0x1FUL);
    /* The barriers make the disable take effect before the caller goes on, so the interrupt cannot
       be taken after return. */
    __DSB();
    __ISB();
  }
}
KESTRUM_CORE_INLINE uint32_t NVIC_GetEnableIRQ(IRQn_Type irqn) {
  return (int32_t)irqn >= 0 ? (NVIC->ISER[(uint32_t)irqn >> 5U] >> ((uint32_t)irqn & 0x1FUL)) & 1UL : 0UL;
}
KESTRUM_CORE_INLINE void NVIC_SetPendingIRQ(IRQn_Type irqn) {
  if ((int32_t)irqn >= 0) NVIC->ISPR[(uint32_t)irqn >> 5U] = 1UL << ((uint32_t)irqn & 0x1FUL);
}
KESTRUM_CORE_INLINE void NVIC_ClearPendingIRQ(IRQn_Type irqn) {
  if ((int32_t)irqn >= 0) NVIC->ICPR[(uint32_t)irqn >> 5U] = 1UL << ((uint32_t)irqn & 0x1FUL);
}
KESTRUM_CORE_INLINE uint32_t NVIC_GetPendingIRQ(IRQn_Type irqn) {
  return (int32_t)irqn >= 0 ? (NVIC->ISPR[(uint32_t)irqn >> 5U] >> ((uint32_t)irqn & 0x1FUL)) & 1UL : 0UL;
}
KESTRUM_CORE_INLINE uint32_t NVIC_GetActive(IRQn_Type irqn) {
  return (int32_t)irqn >= 0 ? (NVIC->IABR[(uint32_t)irqn >> 5U] >> ((uint32_t)irqn & 0x1FUL)) & 1UL : 0UL;
}
/* Priorities live in the top __NVIC_PRIO_BITS of each byte; the core's own exceptions
 * in the system handler priority registers. */
KESTRUM_CORE_INLINE void NVIC_SetPriority(IRQn_Type irqn, uint32_t priority) {
  /* For example, priority 5 is stored as 0x50; bits above the fourth are shifted out. */
  const uint8_t value = (uint8_t)((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFUL);
  if ((int32_t)irqn >= 0) {
    NVIC->IPR[(uint32_t)irqn] = value;
  } else {
    /* A negative number selects a system handler priority byte: -1 gives (0xF & 0xF) - 4 = index
       11. */
    SCB->SHPR[((uint32_t)irqn & 0xFUL) - 4UL] = value;
  }
}
KESTRUM_CORE_INLINE uint32_t NVIC_GetPriority(IRQn_Type irqn) {
  const uint32_t value = (int32_t)irqn >= 0 ? NVIC->IPR[(uint32_t)irqn] : SCB->SHPR[((uint32_t)irqn & 0xFUL) - 4UL];
  return value >> (8U - __NVIC_PRIO_BITS);
}
KESTRUM_CORE_INLINE void NVIC_SetPriorityGrouping(uint32_t group) {
  /* AIRCR ignores writes without 0x5FA in its key field; the key bits read back are cleared first
     so they cannot mix with it. */
  const uint32_t aircr = SCB->AIRCR & ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
  SCB->AIRCR = aircr | (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | ((group & 7UL) << SCB_AIRCR_PRIGROUP_Pos);
}
KESTRUM_CORE_INLINE uint32_t NVIC_GetPriorityGrouping(void) {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}
__attribute__((noreturn)) KESTRUM_CORE_INLINE void NVIC_SystemReset(void) {
  __DSB();
  /* The priority grouping is written back unchanged alongside the reset request. */
  SCB->AIRCR = (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) | SCB_AIRCR_SYSRESETREQ_Msk;
  __DSB();
  /* The reset is not instantaneous, so the function spins until it happens and never returns. */
  for (;;) __NOP();
}
/* The vector table is in RAM (the image's first words); VTOR points at it. */
KESTRUM_CORE_INLINE void NVIC_SetVector(IRQn_Type irqn, uint32_t vector) {
  uint32_t* vectors = (uint32_t*)SCB->VTOR;
  /* Indexes by irqn + 16, so negative numbers reach the core exception entries; the DSB completes
     the write before the new handler can be fetched. */
  vectors[(int32_t)irqn + NVIC_USER_IRQ_OFFSET] = vector;
  __DSB();
}
KESTRUM_CORE_INLINE uint32_t NVIC_GetVector(IRQn_Type irqn) {
  const uint32_t* vectors = (const uint32_t*)SCB->VTOR;
  return vectors[(int32_t)irqn + NVIC_USER_IRQ_OFFSET];
}

#include "hal/stm32u5/core_cm33_systick.h"

#endif
