/* Register blocks of the Cortex-M33 core that the image programs (SysTick, system
 * control block, cycle counter, debug control), with the CMSIS names. One layout for
 * both builds: each platform's core_cm33.h defines KESTRUM_REG and says where the
 * blocks are. */
#ifndef KESTRUM_HAL_STM32U5_CORE_CM33_REGS_H
#define KESTRUM_HAL_STM32U5_CORE_CM33_REGS_H

#include <stdint.h>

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
#define CoreDebug_DHCSR_C_DEBUGEN_Msk (1UL << 0U)
#define CoreDebug_DEMCR_TRCENA_Msk (1UL << 24U)
#define DCB_DEMCR_TRCENA_Msk (1UL << 24U)

#endif
