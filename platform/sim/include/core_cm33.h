/* Cortex-M33 core access for the simulated board, with the CMSIS names: intrinsics,
 * NVIC functions and the SysTick, SCB, DWT and CoreDebug blocks. Driver code written
 * against it reads as it would on the device.
 *
 * IRQn_Type belongs to the device header, which defines the chip's lines, defines
 * KESTRUM_DEVICE_IRQN and then includes this file (as CMSIS does). Without one, only
 * the core exceptions are known. */
#ifndef KESTRUM_SIM_CORE_CM33_H
#define KESTRUM_SIM_CORE_CM33_H

#include <cstdint>

#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_reg.h"

#ifndef KESTRUM_DEVICE_IRQN
typedef enum IRQn {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SecureFault_IRQn = -9,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
} IRQn_Type;
#endif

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

/* --- SysTick -------------------------------------------------------------------------- */
struct SysTick_Type {
  KESTRUM_REG(uint32_t) CTRL;  /* 0x000 */
  KESTRUM_REG(uint32_t) LOAD;  /* 0x004 */
  KESTRUM_REG(uint32_t) VAL;   /* 0x008 */
  KESTRUM_REG(uint32_t) CALIB; /* 0x00C */
};
#define SysTick_CTRL_COUNTFLAG_Msk (1UL << 16U)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2U)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1U)
#define SysTick_CTRL_ENABLE_Msk (1UL << 0U)
#define SysTick_LOAD_RELOAD_Msk (0xFFFFFFUL)
#define SysTick_VAL_CURRENT_Msk (0xFFFFFFUL)

/* --- System control block ------------------------------------------------------------ */
struct SCB_Type {
  KESTRUM_REG(uint32_t) CPUID;      /* 0x000 */
  KESTRUM_REG(uint32_t) ICSR;       /* 0x004 */
  KESTRUM_REG(uint32_t) VTOR;       /* 0x008 */
  KESTRUM_REG(uint32_t) AIRCR;      /* 0x00C */
  KESTRUM_REG(uint32_t) SCR;        /* 0x010 */
  KESTRUM_REG(uint32_t) CCR;        /* 0x014 */
  KESTRUM_REG(uint8_t) SHPR[12];    /* 0x018 */
  KESTRUM_REG(uint32_t) SHCSR;      /* 0x024 */
  KESTRUM_REG(uint32_t) CFSR;       /* 0x028 */
  KESTRUM_REG(uint32_t) HFSR;       /* 0x02C */
  KESTRUM_REG(uint32_t) DFSR;       /* 0x030 */
  KESTRUM_REG(uint32_t) MMFAR;      /* 0x034 */
  KESTRUM_REG(uint32_t) BFAR;       /* 0x038 */
  KESTRUM_REG(uint32_t) AFSR;       /* 0x03C */
  KESTRUM_REG(uint32_t) ID_PFR[2];  /* 0x040 */
  KESTRUM_REG(uint32_t) ID_DFR;     /* 0x048 */
  KESTRUM_REG(uint32_t) ID_ADR;     /* 0x04C */
  KESTRUM_REG(uint32_t) ID_MMFR[4]; /* 0x050 */
  KESTRUM_REG(uint32_t) ID_ISAR[6]; /* 0x060 */
  KESTRUM_REG(uint32_t) CLIDR;      /* 0x078 */
  KESTRUM_REG(uint32_t) CTR;        /* 0x07C */
  KESTRUM_REG(uint32_t) CCSIDR;     /* 0x080 */
  KESTRUM_REG(uint32_t) CSSELR;     /* 0x084 */
  KESTRUM_REG(uint32_t) CPACR;      /* 0x088 */
  KESTRUM_REG(uint32_t) NSACR;      /* 0x08C */
};
#define SCB_ICSR_PENDNMISET_Msk (1UL << 31U)
#define SCB_ICSR_PENDSVSET_Msk (1UL << 28U)
#define SCB_ICSR_PENDSVCLR_Msk (1UL << 27U)
#define SCB_ICSR_PENDSTSET_Msk (1UL << 26U)
#define SCB_ICSR_PENDSTCLR_Msk (1UL << 25U)
#define SCB_ICSR_ISRPENDING_Msk (1UL << 22U)
#define SCB_ICSR_VECTPENDING_Pos 12U
#define SCB_ICSR_VECTPENDING_Msk (0x1FFUL << 12U)
#define SCB_ICSR_RETTOBASE_Msk (1UL << 11U)
#define SCB_ICSR_VECTACTIVE_Msk (0x1FFUL)
#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFUL << 16U)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7UL << 8U)
#define SCB_AIRCR_SYSRESETREQ_Msk (1UL << 2U)
#define SCB_SCR_SEVONPEND_Msk (1UL << 4U)
#define SCB_SCR_SLEEPDEEP_Msk (1UL << 2U)
#define SCB_SCR_SLEEPONEXIT_Msk (1UL << 1U)
#define SCB_CCR_DIV_0_TRP_Msk (1UL << 4U)
#define SCB_CCR_UNALIGN_TRP_Msk (1UL << 3U)
#define SCB_SHCSR_SECUREFAULTENA_Msk (1UL << 19U)
#define SCB_SHCSR_USGFAULTENA_Msk (1UL << 18U)
#define SCB_SHCSR_BUSFAULTENA_Msk (1UL << 17U)
#define SCB_SHCSR_MEMFAULTENA_Msk (1UL << 16U)
#define SCB_HFSR_FORCED_Msk (1UL << 30U)
#define SCB_HFSR_VECTTBL_Msk (1UL << 1U)
#define SCB_CFSR_MMFARVALID_Msk (1UL << 7U)
#define SCB_CFSR_BFARVALID_Msk (1UL << 15U)

/* --- Data watchpoint and trace: the cycle counter ------------------------------------- */
struct DWT_Type {
  KESTRUM_REG(uint32_t) CTRL;     /* 0x000 */
  KESTRUM_REG(uint32_t) CYCCNT;   /* 0x004: core cycles at 160 MHz of virtual time */
  KESTRUM_REG(uint32_t) CPICNT;   /* 0x008 */
  KESTRUM_REG(uint32_t) EXCCNT;   /* 0x00C */
  KESTRUM_REG(uint32_t) SLEEPCNT; /* 0x010 */
  KESTRUM_REG(uint32_t) LSUCNT;   /* 0x014 */
  KESTRUM_REG(uint32_t) FOLDCNT;  /* 0x018 */
  KESTRUM_REG(uint32_t) PCSR;     /* 0x01C */
};
#define DWT_CTRL_NOCYCCNT_Msk (1UL << 25U)
#define DWT_CTRL_CYCCNTENA_Msk (1UL << 0U)

struct CoreDebug_Type {
  KESTRUM_REG(uint32_t) DHCSR; /* 0x000 */
  KESTRUM_REG(uint32_t) DCRSR; /* 0x004 */
  KESTRUM_REG(uint32_t) DCRDR; /* 0x008 */
  KESTRUM_REG(uint32_t) DEMCR; /* 0x00C */
};
typedef CoreDebug_Type DCB_Type;
#define CoreDebug_DEMCR_TRCENA_Msk (1UL << 24U)
#define DCB_DEMCR_TRCENA_Msk (1UL << 24U)

extern SysTick_Type sim_SysTick;
extern SCB_Type sim_SCB;
extern DWT_Type sim_DWT;
extern CoreDebug_Type sim_CoreDebug;
#define SysTick (&sim_SysTick)
#define SCB (&sim_SCB)
#define DWT (&sim_DWT)
#define CoreDebug (&sim_CoreDebug)
#define DCB (&sim_CoreDebug)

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
