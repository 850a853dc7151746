/* The STM32U5 as the board layer programs it: interrupt lines, the register blocks
 * of the peripherals the board layer touches, and their bits, with the names of the
 * chip's reference manual.
 *
 * The blocks are declared once. A register is KESTRUM_REG(type): a volatile word at
 * its address on the device; a SimRegister routed to the block's model on the
 * simulated board (platform/sim/sim_reg.h), where the block pointers name the
 * models' block objects instead of addresses.
 *
 * As CMSIS does, this header defines IRQn_Type (stm32u5xx_irqn.h) and then includes the
 * core header. */
#ifndef KESTRUM_HAL_STM32U5_STM32U5XX_H
#define KESTRUM_HAL_STM32U5_STM32U5XX_H

#include <stddef.h>
#include <stdint.h>

#include "hal/stm32u5/stm32u5xx_irqn.h"

#include <core_cm33.h>

#ifdef KESTRUM_SIM_CORE_CM33_H
/* Set only when the core header included above turned out to be the simulated one, judged by its
   include guard. This branch defines no KESTRUM_REG of its own, so every register struct below
   takes KESTRUM_REG as it stands once that header has been read. */
#define KESTRUM_DEVICE_SIM 1
#else
#ifndef KESTRUM_REG
/* Device build: volatile makes each register access a real load or store that the compiler may not
   merge, reorder against other volatile accesses, or drop. The #ifndef lets an earlier definition
   of KESTRUM_REG take precedence over this one. */
#define KESTRUM_REG(type) volatile type
#endif
#endif

/* --- memory map ---------------------------------------------------------------------- */
#define FLASH_BASE_NS 0x08000000UL
#define SRAM1_BASE_NS 0x20000000UL
#define SYSTEM_MEMORY_BASE 0x0BF90000UL
/* Read as a 16-bit halfword, through kestrum_bus_read16, not as a 32-bit word. A value of 2048
   read here would mean 2048 KiB of flash, that is 2 MiB. */
#define FLASHSIZE_BASE 0x0BFA07A0UL /* 16-bit flash size in KiB */
/* 2048 bytes. It also sizes sim_BKPSRAM in the simulated build, so a backup SRAM loop bounded by
   this constant fits the model's array as well as the device. */
#define BKPSRAM_SIZE 0x800UL

/* --- FLASH: the non-secure flash interface ------------------------------------------ */
struct FLASH_TypeDef {
    /* The offsets in these comments hold where KESTRUM_REG(uint32_t) is a 4-byte word, as on the
       device. The plain uint32_t RESERVED members are never accessed; they only push the next
       register to its offset. */
    KESTRUM_REG(uint32_t) ACR;         /* 0x00 */
    uint32_t RESERVED0;                /* 0x04 */
    KESTRUM_REG(uint32_t) NSKEYR;      /* 0x08 */
    KESTRUM_REG(uint32_t) SECKEYR;     /* 0x0C */
    KESTRUM_REG(uint32_t) OPTKEYR;     /* 0x10 */
    uint32_t RESERVED1;                /* 0x14 */
    KESTRUM_REG(uint32_t) PDKEY1R;     /* 0x18 */
    KESTRUM_REG(uint32_t) PDKEY2R;     /* 0x1C */
    KESTRUM_REG(uint32_t) NSSR;        /* 0x20 */
    KESTRUM_REG(uint32_t) SECSR;       /* 0x24 */
    KESTRUM_REG(uint32_t) NSCR;        /* 0x28 */
    KESTRUM_REG(uint32_t) SECCR;       /* 0x2C */
    KESTRUM_REG(uint32_t) ECCR;        /* 0x30 */
    KESTRUM_REG(uint32_t) OPSR;        /* 0x34 */
    /* Two words, at 0x38 and 0x3C, so that OPTR lands at 0x40. */
    uint32_t RESERVED2[2];             /* 0x38 */
    KESTRUM_REG(uint32_t) OPTR;        /* 0x40 */
    KESTRUM_REG(uint32_t) NSBOOTADD0R; /* 0x44 */
    KESTRUM_REG(uint32_t) NSBOOTADD1R; /* 0x48 */
};
/* LATENCY is a 4-bit field at bit 0. To change it, clear the field with the mask and then OR in
   the new count: (ACR & ~0xF) | FLASH_ACR_LATENCY_4WS leaves 4 in bits 0 to 3 and keeps PRFTEN
   (bit 8) as it was. */
#define FLASH_ACR_LATENCY_Pos 0U
#define FLASH_ACR_LATENCY_Msk (0xFUL << FLASH_ACR_LATENCY_Pos)
#define FLASH_ACR_LATENCY_4WS (4UL << FLASH_ACR_LATENCY_Pos)
#define FLASH_ACR_PRFTEN (1UL << 8U)
#define FLASH_NSSR_EOP (1UL << 0U)
/* OPERR through OPTWERR are the error flags of NSSR and can be ORed into one mask that is tested
   after an operation. BSY (bit 16) and WDW (bit 17) are progress bits, not errors, and stay out of
   such a mask. */
#define FLASH_NSSR_OPERR (1UL << 1U)
#define FLASH_NSSR_PROGERR (1UL << 3U)
#define FLASH_NSSR_WRPERR (1UL << 4U)
#define FLASH_NSSR_PGAERR (1UL << 5U)
#define FLASH_NSSR_SIZERR (1UL << 6U)
#define FLASH_NSSR_PGSERR (1UL << 7U)
#define FLASH_NSSR_OPTWERR (1UL << 13U)
#define FLASH_NSSR_BSY (1UL << 16U)
#define FLASH_NSSR_WDW (1UL << 17U)
#define FLASH_NSCR_PG (1UL << 0U)
#define FLASH_NSCR_PER (1UL << 1U)
#define FLASH_NSCR_MER1 (1UL << 2U)
/* PNB is an 8-bit page number at bit 3. Page 5 goes in as (5 << 3) = 0x28. A number above 255
   loses its high bits once it is ANDed with the mask. */
#define FLASH_NSCR_PNB_Pos 3U
#define FLASH_NSCR_PNB_Msk (0xFFUL << FLASH_NSCR_PNB_Pos)
#define FLASH_NSCR_BKER (1UL << 11U)
#define FLASH_NSCR_BWR (1UL << 14U)
#define FLASH_NSCR_MER2 (1UL << 15U)
/* STRT (bit 16) starts the operation that PER, MER1, MER2 or BKER describe, so the operation bits
   are written before this one, or in the same store. */
#define FLASH_NSCR_STRT (1UL << 16U)
#define FLASH_NSCR_OPTSTRT (1UL << 17U)
#define FLASH_NSCR_EOPIE (1UL << 24U)
#define FLASH_NSCR_ERRIE (1UL << 25U)
#define FLASH_NSCR_OBL_LAUNCH (1UL << 27U)
#define FLASH_NSCR_OPTLOCK (1UL << 30U)
/* 1UL << 31 is 0x80000000. It is written with the UL suffix so that the shift stays unsigned and
   does not overflow a signed int. */
#define FLASH_NSCR_LOCK (1UL << 31U)
#define FLASH_OPTR_PA15_PUPEN (1UL << 28U)
#define FLASH_KEY1 0x45670123UL
#define FLASH_KEY2 0xCDEF89ABUL
#define FLASH_OPTKEY1 0x08192A3BUL
#define FLASH_OPTKEY2 0x4C5D6E7FUL

/* --- RCC ------------------------------------------------------------------------------- */
struct RCC_TypeDef {
    /* The RCC layout repeats one pattern: four registers and then a reserved word for each of the
       reset, enable and sleep-mode-enable groups. Each ENR register sits 0x28 after its RSTR
       register, and each SMENR register 0x28 after its ENR register. For example, AHB1RSTR is at
       0x60, AHB1ENR at 0x88 and AHB1SMENR at 0xB0. */
    KESTRUM_REG(uint32_t) CR;         /* 0x00 */
    uint32_t RESERVED0;               /* 0x04 */
    KESTRUM_REG(uint32_t) ICSCR1;     /* 0x08 */
    KESTRUM_REG(uint32_t) ICSCR2;     /* 0x0C */
    KESTRUM_REG(uint32_t) ICSCR3;     /* 0x10 */
    KESTRUM_REG(uint32_t) CRRCR;      /* 0x14 */
    uint32_t RESERVED1;               /* 0x18 */
    KESTRUM_REG(uint32_t) CFGR1;      /* 0x1C */
    KESTRUM_REG(uint32_t) CFGR2;      /* 0x20 */
    KESTRUM_REG(uint32_t) CFGR3;      /* 0x24 */
    KESTRUM_REG(uint32_t) PLL1CFGR;   /* 0x28 */
    KESTRUM_REG(uint32_t) PLL2CFGR;   /* 0x2C */
    KESTRUM_REG(uint32_t) PLL3CFGR;   /* 0x30 */
    KESTRUM_REG(uint32_t) PLL1DIVR;   /* 0x34 */
    KESTRUM_REG(uint32_t) PLL1FRACR;  /* 0x38 */
    KESTRUM_REG(uint32_t) PLL2DIVR;   /* 0x3C */
    KESTRUM_REG(uint32_t) PLL2FRACR;  /* 0x40 */
    KESTRUM_REG(uint32_t) PLL3DIVR;   /* 0x44 */
    KESTRUM_REG(uint32_t) PLL3FRACR;  /* 0x48 */
    uint32_t RESERVED2;               /* 0x4C */
    KESTRUM_REG(uint32_t) CIER;       /* 0x50 */
    KESTRUM_REG(uint32_t) CIFR;       /* 0x54 */
    KESTRUM_REG(uint32_t) CICR;       /* 0x58 */
    uint32_t RESERVED3;               /* 0x5C */
    /* The reset group runs from AHB1RSTR (0x60) to APB3RSTR (0x80), with the reserved word at 0x70
       separating the AHB registers from the APB registers. */
    KESTRUM_REG(uint32_t) AHB1RSTR;   /* 0x60 */
    KESTRUM_REG(uint32_t) AHB2RSTR1;  /* 0x64 */
    KESTRUM_REG(uint32_t) AHB2RSTR2;  /* 0x68 */
    KESTRUM_REG(uint32_t) AHB3RSTR;   /* 0x6C */
    uint32_t RESERVED4;               /* 0x70 */
    KESTRUM_REG(uint32_t) APB1RSTR1;  /* 0x74 */
    KESTRUM_REG(uint32_t) APB1RSTR2;  /* 0x78 */
    KESTRUM_REG(uint32_t) APB2RSTR;   /* 0x7C */
    KESTRUM_REG(uint32_t) APB3RSTR;   /* 0x80 */
    uint32_t RESERVED5;               /* 0x84 */
    /* The clock-enable group, at the same relative positions as the reset group. The bits named
       below for AHB3ENR and APB3ENR are ORed into these registers. */
    KESTRUM_REG(uint32_t) AHB1ENR;    /* 0x88 */
    KESTRUM_REG(uint32_t) AHB2ENR1;   /* 0x8C */
    KESTRUM_REG(uint32_t) AHB2ENR2;   /* 0x90 */
    KESTRUM_REG(uint32_t) AHB3ENR;    /* 0x94 */
    uint32_t RESERVED6;               /* 0x98 */
    KESTRUM_REG(uint32_t) APB1ENR1;   /* 0x9C */
    KESTRUM_REG(uint32_t) APB1ENR2;   /* 0xA0 */
    KESTRUM_REG(uint32_t) APB2ENR;    /* 0xA4 */
    KESTRUM_REG(uint32_t) APB3ENR;    /* 0xA8 */
    uint32_t RESERVED7;               /* 0xAC */
    KESTRUM_REG(uint32_t) AHB1SMENR;  /* 0xB0 */
    KESTRUM_REG(uint32_t) AHB2SMENR1; /* 0xB4 */
    KESTRUM_REG(uint32_t) AHB2SMENR2; /* 0xB8 */
    KESTRUM_REG(uint32_t) AHB3SMENR;  /* 0xBC */
    uint32_t RESERVED8;               /* 0xC0 */
    KESTRUM_REG(uint32_t) APB1SMENR1; /* 0xC4 */
    KESTRUM_REG(uint32_t) APB1SMENR2; /* 0xC8 */
    KESTRUM_REG(uint32_t) APB2SMENR;  /* 0xCC */
    KESTRUM_REG(uint32_t) APB3SMENR;  /* 0xD0 */
    uint32_t RESERVED9;               /* 0xD4 */
    KESTRUM_REG(uint32_t) SRDAMR;     /* 0xD8 */
    uint32_t RESERVED10;              /* 0xDC */
    KESTRUM_REG(uint32_t) CCIPR1;     /* 0xE0 */
    KESTRUM_REG(uint32_t) CCIPR2;     /* 0xE4 */
    KESTRUM_REG(uint32_t) CCIPR3;     /* 0xE8 */
    uint32_t RESERVED11;              /* 0xEC */
    /* BDCR and CSR close the block at 0xF0 and 0xF4. No reserved word follows them, so the struct
       ends at 0xF8. */
    KESTRUM_REG(uint32_t) BDCR;       /* 0xF0 */
    KESTRUM_REG(uint32_t) CSR;        /* 0xF4 */
};
/* Each oscillator has an ON bit and a RDY bit. The ON bit is the request and the RDY bit is the
   status that is polled after it, for example MSISON at bit 0 with MSISRDY at bit 2, HSEON at bit
   16 with HSERDY at bit 17, and PLL1ON at bit 24 with PLL1RDY at bit 25. */
#define RCC_CR_MSISON (1UL << 0U)
#define RCC_CR_MSISRDY (1UL << 2U)
#define RCC_CR_MSIKON (1UL << 4U)
#define RCC_CR_MSIKRDY (1UL << 5U)
#define RCC_CR_HSION (1UL << 8U)
#define RCC_CR_HSIRDY (1UL << 10U)
#define RCC_CR_HSI48ON (1UL << 12U)
#define RCC_CR_HSI48RDY (1UL << 13U)
#define RCC_CR_HSEON (1UL << 16U)
#define RCC_CR_HSERDY (1UL << 17U)
#define RCC_CR_CSSON (1UL << 19U)
#define RCC_CR_PLL1ON (1UL << 24U)
#define RCC_CR_PLL1RDY (1UL << 25U)
/* SW is a 2-bit selector at bit 0 with the codes MSIS = 0, HSI16 = 1, HSE = 2 and PLL1 = 3. It is
   written with (CFGR1 & ~SW_Msk) | code. */
#define RCC_CFGR1_SW_Pos 0U
#define RCC_CFGR1_SW_Msk (3UL << RCC_CFGR1_SW_Pos)
#define RCC_CFGR1_SW_MSIS (0UL << RCC_CFGR1_SW_Pos)
#define RCC_CFGR1_SW_HSI16 (1UL << RCC_CFGR1_SW_Pos)
#define RCC_CFGR1_SW_HSE (2UL << RCC_CFGR1_SW_Pos)
#define RCC_CFGR1_SW_PLL1 (3UL << RCC_CFGR1_SW_Pos)
/* SWS sits two bits above SW and reports the source that is actually in use. After PLL1 (3) is
   written to SW, the switch is complete once (CFGR1 & SWS_Msk) equals SWS_PLL1, which is 3 << 2 =
   0xC. */
#define RCC_CFGR1_SWS_Pos 2U
#define RCC_CFGR1_SWS_Msk (3UL << RCC_CFGR1_SWS_Pos)
#define RCC_CFGR1_SWS_PLL1 (3UL << RCC_CFGR1_SWS_Pos)
/* HPRE takes bits 0 to 3 of CFGR2, PPRE1 bits 4 to 6 and PPRE2 bits 8 to 10. PPRE3 is in CFGR3, at
   bits 4 to 6. */
#define RCC_CFGR2_HPRE_Msk (0xFUL << 0U)
#define RCC_CFGR2_PPRE1_Msk (0x7UL << 4U)
#define RCC_CFGR2_PPRE2_Msk (0x7UL << 8U)
#define RCC_CFGR3_PPRE3_Msk (0x7UL << 4U)
/* PLL1SRC is a 2-bit field at bit 0 with MSIS = 1, HSI16 = 2 and HSE = 3. These codes differ from
   the SW codes above (there HSE is 2), so a value cannot be copied from one field to the other. */
#define RCC_PLL1CFGR_PLL1SRC_Msk (3UL << 0U)
#define RCC_PLL1CFGR_PLL1SRC_MSIS (1UL << 0U)
#define RCC_PLL1CFGR_PLL1SRC_HSI16 (2UL << 0U)
#define RCC_PLL1CFGR_PLL1SRC_HSE (3UL << 0U)
/* RGE is 2 bits at bit 2. RGE_8_16 sets both bits, so it equals the mask. */
#define RCC_PLL1CFGR_PLL1RGE_Msk (3UL << 2U)
#define RCC_PLL1CFGR_PLL1RGE_8_16 (3UL << 2U)
/* PLL1M is 4 bits at bit 8, so a divider setting goes in as (m << 8) & PLL1M_Msk. */
#define RCC_PLL1CFGR_PLL1M_Pos 8U
#define RCC_PLL1CFGR_PLL1M_Msk (0xFUL << RCC_PLL1CFGR_PLL1M_Pos)
/* Prescaler of the EPOD booster's clock (from the PLL1 source): 0 /1, 1 /2, n /2n up to 8 /16. */
#define RCC_PLL1CFGR_PLL1MBOOST_Pos 12U
/* Writing DIV1 means clearing the field: (PLL1CFGR & ~MBOOST_Msk) | DIV1 leaves bits 12 to 15 at
   zero. */
#define RCC_PLL1CFGR_PLL1MBOOST_Msk (0xFUL << RCC_PLL1CFGR_PLL1MBOOST_Pos)
#define RCC_PLL1CFGR_PLL1MBOOST_DIV1 (0UL << RCC_PLL1CFGR_PLL1MBOOST_Pos)
/* These enable the P, Q and R outputs one by one, at bits 16, 17 and 18. An output whose bit is
   left clear is not enabled, whatever divider PLL1DIVR holds for it. */
#define RCC_PLL1CFGR_PLL1PEN (1UL << 16U)
#define RCC_PLL1CFGR_PLL1QEN (1UL << 17U)
#define RCC_PLL1CFGR_PLL1REN (1UL << 18U)
/* PLL1DIVR packs four fields without overlap: N takes 9 bits (0 to 8), P takes 7 bits (9 to 15), Q
   takes 7 bits (16 to 22) and R takes 7 bits (24 to 30). Bits 23 and 31 are outside every mask. */
#define RCC_PLL1DIVR_PLL1N_Pos 0U
#define RCC_PLL1DIVR_PLL1N_Msk (0x1FFUL << RCC_PLL1DIVR_PLL1N_Pos)
#define RCC_PLL1DIVR_PLL1P_Pos 9U
#define RCC_PLL1DIVR_PLL1P_Msk (0x7FUL << RCC_PLL1DIVR_PLL1P_Pos)
#define RCC_PLL1DIVR_PLL1Q_Pos 16U
#define RCC_PLL1DIVR_PLL1Q_Msk (0x7FUL << RCC_PLL1DIVR_PLL1Q_Pos)
#define RCC_PLL1DIVR_PLL1R_Pos 24U
#define RCC_PLL1DIVR_PLL1R_Msk (0x7FUL << RCC_PLL1DIVR_PLL1R_Pos)
/* The flag in CIFR and its clear bit in CICR share bit 10. The flag is cleared by writing HSECSSC
   to CICR, not by writing CIFR. */
#define RCC_CIFR_HSECSSF (1UL << 10U)
#define RCC_CICR_HSECSSC (1UL << 10U)
/* SAI1SEL is 3 bits at bit 5. PLL1P is code 2, so the field reads 2 << 5 = 0x40. */
#define RCC_CCIPR2_SAI1SEL_Pos 5U
#define RCC_CCIPR2_SAI1SEL_Msk (7UL << RCC_CCIPR2_SAI1SEL_Pos)
#define RCC_CCIPR2_SAI1SEL_PLL1P (2UL << RCC_CCIPR2_SAI1SEL_Pos)
/* RNGSEL is a 2-bit field at bit 12. SDMMCSEL, right above it at bit 14, is a single bit. */
#define RCC_CCIPR2_RNGSEL_Msk (3UL << 12U)
#define RCC_CCIPR2_SDMMCSEL (1UL << 14U) /* 1: PLL1 P */
/* 3UL << 30 is 0xC0000000, which still fits an unsigned 32-bit value. Clearing the field selects
   code 0. */
#define RCC_CCIPR2_OTGHSSEL_Msk (3UL << 30U) /* 0: HSE */
/* LSEON and LSERDY form a request-and-status pair like the oscillators in CR. LSESYSEN (bit 7) and
   LSESYSRDY (bit 11) form a second pair in the same register. */
#define RCC_BDCR_LSEON (1UL << 0U)
#define RCC_BDCR_LSERDY (1UL << 1U)
#define RCC_BDCR_LSEBYP (1UL << 2U)
#define RCC_BDCR_LSEDRV_Msk (3UL << 3U) /* 0: low drive */
#define RCC_BDCR_LSECSSON (1UL << 5U)
#define RCC_BDCR_LSECSSD (1UL << 6U)
#define RCC_BDCR_LSESYSEN (1UL << 7U)
/* RTCSEL is 2 bits at bit 8, and LSE is code 1, so the field reads 0x100. RTCEN (bit 15) and BDRST
   (bit 16) lie above this field. */
#define RCC_BDCR_RTCSEL_Pos 8U
#define RCC_BDCR_RTCSEL_Msk (3UL << RCC_BDCR_RTCSEL_Pos)
#define RCC_BDCR_RTCSEL_LSE (1UL << RCC_BDCR_RTCSEL_Pos)
#define RCC_BDCR_LSESYSRDY (1UL << 11U)
#define RCC_BDCR_RTCEN (1UL << 15U)
#define RCC_BDCR_BDRST (1UL << 16U)
/* Clock-enable bits named in the board layer beyond the bus table. */
#define RCC_AHB3ENR_PWREN (1UL << 2U)
/* SYSCFGEN and RTCAPBEN are both in APB3ENR. The sleep-mode counterpart RTCAPBSMEN, in APB3SMENR,
   uses the same bit 21 as RTCAPBEN. */
#define RCC_APB3ENR_SYSCFGEN (1UL << 1U)
#define RCC_APB3ENR_RTCAPBEN (1UL << 21U)
#define RCC_APB3SMENR_RTCAPBSMEN (1UL << 21U)

/* --- PWR ------------------------------------------------------------------------------- */
struct PWR_TypeDef {
    /* The PWR registers run one word apart with no gaps from CR1 to APCR at 0x4C. The port pull
       array begins right after, at 0x50. */
    KESTRUM_REG(uint32_t) CR1;      /* 0x00 */
    KESTRUM_REG(uint32_t) CR2;      /* 0x04 */
    KESTRUM_REG(uint32_t) CR3;      /* 0x08 */
    KESTRUM_REG(uint32_t) VOSR;     /* 0x0C */
    KESTRUM_REG(uint32_t) SVMCR;    /* 0x10 */
    KESTRUM_REG(uint32_t) WUCR1;    /* 0x14 */
    KESTRUM_REG(uint32_t) WUCR2;    /* 0x18 */
    KESTRUM_REG(uint32_t) WUCR3;    /* 0x1C */
    KESTRUM_REG(uint32_t) BDCR1;    /* 0x20 */
    KESTRUM_REG(uint32_t) BDCR2;    /* 0x24 */
    KESTRUM_REG(uint32_t) DBPR;     /* 0x28 */
    KESTRUM_REG(uint32_t) UCPDR;    /* 0x2C */
    KESTRUM_REG(uint32_t) SECCFGR;  /* 0x30 */
    KESTRUM_REG(uint32_t) PRIVCFGR; /* 0x34 */
    KESTRUM_REG(uint32_t) SR;       /* 0x38 */
    KESTRUM_REG(uint32_t) SVMSR;    /* 0x3C */
    KESTRUM_REG(uint32_t) BDSR;     /* 0x40 */
    KESTRUM_REG(uint32_t) WUSR;     /* 0x44 */
    KESTRUM_REG(uint32_t) WUSCR;    /* 0x48 */
    KESTRUM_REG(uint32_t) APCR;     /* 0x4C */
    /* Low-power pull-up and pull-down of ports A to I (0x50 ... 0x94), then J. */
    struct {
        KESTRUM_REG(uint32_t) PUCR;
        KESTRUM_REG(uint32_t) PDCR;
    } PUPD[9];
    /* Two reserved words, at 0x98 and 0x9C, so that the port J pair starts at 0xA0 instead of
       directly after port I. */
    uint32_t RESERVED0[2];          /* 0x98 */
    KESTRUM_REG(uint32_t) PUCRJ;    /* 0xA0 */
    KESTRUM_REG(uint32_t) PDCRJ;    /* 0xA4 */
};
/* BOOSTRDY (bit 14) and VOSRDY (bit 15) are status bits that are polled after BOOSTEN or VOS is
   changed. */
#define PWR_VOSR_BOOSTRDY (1UL << 14U)
#define PWR_VOSR_VOSRDY (1UL << 15U)
/* VOS is 2 bits at bit 16 and counts upward toward range 1. RANGE1 is 3, so (VOSR & ~VOS_Msk) |
   RANGE1 sets the field to 0x30000, after which VOSRDY is polled. */
#define PWR_VOSR_VOS_Pos 16U
#define PWR_VOSR_VOS_Msk (3UL << PWR_VOSR_VOS_Pos) /* 0: range 4 ... 3: range 1 */
#define PWR_VOSR_VOS_RANGE1 (3UL << PWR_VOSR_VOS_Pos)
/* BOOSTEN, USBPWREN and USBBOOSTEN are three consecutive single bits, 18 to 20, just above the VOS
   field. */
#define PWR_VOSR_BOOSTEN (1UL << 18U)
#define PWR_VOSR_USBPWREN (1UL << 19U)
#define PWR_VOSR_USBBOOSTEN (1UL << 20U)
#define PWR_SVMCR_USV (1UL << 28U)
#define PWR_DBPR_DBP (1UL << 0U)
#define PWR_APCR_APC (1UL << 0U)
#define PWR_UCPDR_UCPD_DBDIS (1UL << 0U) /* dead-battery pull-downs off */

/* --- GPIO ------------------------------------------------------------------------------ */
struct GPIO_TypeDef {
    /* One block per port, twelve words long, from MODER at 0x00 to SECCFGR at 0x30. Each port is
       the same struct, so code that configures pins can take a GPIO_TypeDef pointer and work for
       GPIOA through GPIOJ. */
    KESTRUM_REG(uint32_t) MODER;   /* 0x00 */
    KESTRUM_REG(uint32_t) OTYPER;  /* 0x04 */
    KESTRUM_REG(uint32_t) OSPEEDR; /* 0x08 */
    KESTRUM_REG(uint32_t) PUPDR;   /* 0x0C */
    KESTRUM_REG(uint32_t) IDR;     /* 0x10 */
    KESTRUM_REG(uint32_t) ODR;     /* 0x14 */
    KESTRUM_REG(uint32_t) BSRR;    /* 0x18 */
    KESTRUM_REG(uint32_t) LCKR;    /* 0x1C */
    /* AFR holds two words for the port's 16 pins, which leaves 4 bits of alternate-function number
       per pin. */
    KESTRUM_REG(uint32_t) AFR[2];  /* 0x20 */
    KESTRUM_REG(uint32_t) BRR;     /* 0x28 */
    KESTRUM_REG(uint32_t) HSLVR;   /* 0x2C */
    KESTRUM_REG(uint32_t) SECCFGR; /* 0x30 */
};
/* The MODER codes take 2 bits, and 16 pins fill the 32-bit register. To make pin 5 alternate:
   MODER = (MODER & ~(3 << 10)) | (GPIO_MODER_ALTERNATE << 10). */
#define GPIO_MODER_INPUT 0U
#define GPIO_MODER_OUTPUT 1U
#define GPIO_MODER_ALTERNATE 2U
#define GPIO_MODER_ANALOG 3U
/* The PUPDR codes are placed per pin in the same 2-bit pattern as MODER. Code 3 has no name here. */
#define GPIO_PUPDR_NONE 0U
#define GPIO_PUPDR_UP 1U
#define GPIO_PUPDR_DOWN 2U

/* --- EXTI ------------------------------------------------------------------------------ */
struct EXTI_TypeDef {
    /* RTSR1 and FTSR1 choose the rising and falling edges, and RPR1 and FPR1 are their separate
       pending registers. IMR1 and EMR1, at the end of the block, enable the lines. */
    KESTRUM_REG(uint32_t) RTSR1;     /* 0x00 */
    KESTRUM_REG(uint32_t) FTSR1;     /* 0x04 */
    KESTRUM_REG(uint32_t) SWIER1;    /* 0x08 */
    KESTRUM_REG(uint32_t) RPR1;      /* 0x0C */
    KESTRUM_REG(uint32_t) FPR1;      /* 0x10 */
    KESTRUM_REG(uint32_t) SECCFGR1;  /* 0x14 */
    KESTRUM_REG(uint32_t) PRIVCFGR1; /* 0x18 */
    /* Seventeen words, from 0x1C to 0x5C: 0x1C + 17 × 4 = 0x60, which is where EXTICR starts. */
    uint32_t RESERVED0[17];          /* 0x1C */
    /* With 8 bits per line, each word covers four lines, and the four words cover 16 lines. */
    KESTRUM_REG(uint32_t) EXTICR[4]; /* 0x60: 8 bits per line, the port number */
    KESTRUM_REG(uint32_t) LOCKR;     /* 0x70 */
    /* Three words, from 0x74 to 0x7C, which put IMR1 at 0x80. */
    uint32_t RESERVED1[3];           /* 0x74 */
    KESTRUM_REG(uint32_t) IMR1;      /* 0x80 */
    KESTRUM_REG(uint32_t) EMR1;      /* 0x84 */
};

/* --- RNG ------------------------------------------------------------------------------- */
struct RNG_TypeDef {
    KESTRUM_REG(uint32_t) CR;   /* 0x00 */
    KESTRUM_REG(uint32_t) SR;   /* 0x04 */
    KESTRUM_REG(uint32_t) DR;   /* 0x08 */
    uint32_t RESERVED0;         /* 0x0C */
    KESTRUM_REG(uint32_t) HTCR; /* 0x10 */
};
/* RNGEN (bit 2) turns the generator on and CED (bit 5) is a separate configuration bit of CR. The
   two are independent bits, written together or apart. */
#define RNG_CR_RNGEN (1UL << 2U)
#define RNG_CR_CED (1UL << 5U)
/* DRDY is tested before DR is read. CECS and SECS (bits 1 and 2) are the current error states, and
   CEIS and SEIS (bits 5 and 6) are the error flags that stay set. */
#define RNG_SR_DRDY (1UL << 0U)
#define RNG_SR_CECS (1UL << 1U)
#define RNG_SR_SECS (1UL << 2U)
#define RNG_SR_CEIS (1UL << 5U)
#define RNG_SR_SEIS (1UL << 6U)

/* --- RTC and TAMP (backup registers) --------------------------------------------------- */
struct RTC_TypeDef {
    /* The RTC block is declared only up to WPR at 0x24. Time, date, prescaler and control are the
       registers this layer reads and writes. */
    KESTRUM_REG(uint32_t) TR;       /* 0x00 */
    KESTRUM_REG(uint32_t) DR;       /* 0x04 */
    KESTRUM_REG(uint32_t) SSR;      /* 0x08 */
    KESTRUM_REG(uint32_t) ICSR;     /* 0x0C */
    KESTRUM_REG(uint32_t) PRER;     /* 0x10 */
    KESTRUM_REG(uint32_t) WUTR;     /* 0x14 */
    KESTRUM_REG(uint32_t) CR;       /* 0x18 */
    KESTRUM_REG(uint32_t) PRIVCFGR; /* 0x1C */
    KESTRUM_REG(uint32_t) SECCFGR;  /* 0x20 */
    KESTRUM_REG(uint32_t) WPR;      /* 0x24 */
};
/* Four adjacent ICSR bits: INITS at 4, RSF at 5, INITF at 6 and INIT at 7. INIT is the bit that is
   written, and the other three are read back. */
#define RTC_ICSR_INITS (1UL << 4U)
#define RTC_ICSR_RSF (1UL << 5U)
#define RTC_ICSR_INITF (1UL << 6U)
#define RTC_ICSR_INIT (1UL << 7U)
#define RTC_CR_FMT (1UL << 6U)
/* PREDIV_S starts at bit 0 and PREDIV_A at bit 16, so PRER = (a << 16) | s. With a = 127 and s =
   255 that is 0x007F00FF. */
#define RTC_PRER_PREDIV_S_Pos 0U
#define RTC_PRER_PREDIV_A_Pos 16U
/* The two write-protection key constants each fit in the low byte of WPR. */
#define RTC_WPR_KEY1 0xCAUL
#define RTC_WPR_KEY2 0x53UL

/* TAMP is declared as far as the backup registers. RESERVED1 spans 48 words: 0x40 + 48 × 4 =
   0x100. */
struct TAMP_TypeDef {
    KESTRUM_REG(uint32_t) CR1;      /* 0x00 */
    KESTRUM_REG(uint32_t) CR2;      /* 0x04 */
    KESTRUM_REG(uint32_t) CR3;      /* 0x08 */
    KESTRUM_REG(uint32_t) FLTCR;    /* 0x0C */
    KESTRUM_REG(uint32_t) ATCR1;    /* 0x10 */
    KESTRUM_REG(uint32_t) ATSEEDR;  /* 0x14 */
    KESTRUM_REG(uint32_t) ATOR;     /* 0x18 */
    KESTRUM_REG(uint32_t) ATCR2;    /* 0x1C */
    KESTRUM_REG(uint32_t) SECCFGR;  /* 0x20 */
    KESTRUM_REG(uint32_t) PRIVCFGR; /* 0x24 */
    uint32_t RESERVED0;             /* 0x28 */
    KESTRUM_REG(uint32_t) IER;      /* 0x2C */
    KESTRUM_REG(uint32_t) SR;       /* 0x30 */
    KESTRUM_REG(uint32_t) MISR;     /* 0x34 */
    KESTRUM_REG(uint32_t) SMISR;    /* 0x38 */
    KESTRUM_REG(uint32_t) SCR;      /* 0x3C */
    uint32_t RESERVED1[48];         /* 0x40 */
    /* BKPR[n] is at 0x100 + 4n, so BKPR[31] is at 0x17C. Index 32 or more is past the block. */
    KESTRUM_REG(uint32_t) BKPR[32]; /* 0x100: BKP0R ... BKP31R */
};

/* --- SYSCFG ---------------------------------------------------------------------------- */
struct SYSCFG_TypeDef {
    /* RESERVED1 spans 17 words from 0x30, which lands OTGHSPHYCR at 0x74. RESERVED2 keeps
       OTGHSPHYTUNER2 at 0x7C. */
    KESTRUM_REG(uint32_t) SECCFGR;        /* 0x00 */
    KESTRUM_REG(uint32_t) CFGR1;          /* 0x04 */
    KESTRUM_REG(uint32_t) FPUIMR;         /* 0x08 */
    KESTRUM_REG(uint32_t) CNSLCKR;        /* 0x0C */
    KESTRUM_REG(uint32_t) CSLCKR;         /* 0x10 */
    KESTRUM_REG(uint32_t) CFGR2;          /* 0x14 */
    KESTRUM_REG(uint32_t) MESR;           /* 0x18 */
    KESTRUM_REG(uint32_t) CCCSR;          /* 0x1C */
    KESTRUM_REG(uint32_t) CCVR;           /* 0x20 */
    KESTRUM_REG(uint32_t) CCCR;           /* 0x24 */
    uint32_t RESERVED0;                   /* 0x28 */
    KESTRUM_REG(uint32_t) RSSCMDR;        /* 0x2C */
    uint32_t RESERVED1[17];               /* 0x30 */
    KESTRUM_REG(uint32_t) OTGHSPHYCR;     /* 0x74 */
    uint32_t RESERVED2;                   /* 0x78 */
    KESTRUM_REG(uint32_t) OTGHSPHYTUNER2; /* 0x7C */
};
/* FPU_IE covers bits 0 to 5, so it is six single enable bits, cleared or set together with this
   mask. */
#define SYSCFG_FPUIMR_FPU_IE_Msk (0x3FUL << 0U)
/* EN is bit 0 and CLKSEL is 4 bits at bit 2. The 16 MHz code is 3, so the field reads 3 << 2 =
   0xC. The usual write is (CR & ~CLKSEL_Msk) | CLKSEL_16MHZ, followed by EN. */
#define SYSCFG_OTGHSPHYCR_EN (1UL << 0U)
#define SYSCFG_OTGHSPHYCR_CLKSEL_Pos 2U
#define SYSCFG_OTGHSPHYCR_CLKSEL_Msk (0xFUL << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ (3UL << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)

/* --- ICACHE, DBGMCU --------------------------------------------------------------------- */
struct ICACHE_TypeDef {
    KESTRUM_REG(uint32_t) CR; /* 0x00 */
    KESTRUM_REG(uint32_t) SR; /* 0x04 */
};
/* Three bits of ICACHE CR: EN (0), CACHEINV (1) and WAYSEL (2), the last one described by the
   comment on its line. */
#define ICACHE_CR_EN (1UL << 0U)
#define ICACHE_CR_CACHEINV (1UL << 1U)
#define ICACHE_CR_WAYSEL (1UL << 2U) /* 0: direct-mapped */

struct DBGMCU_TypeDef {
    /* Only IDCODE and CR are declared. The two CR bits below are DBG_STOP at bit 1 and DBG_STANDBY
       at bit 2. */
    KESTRUM_REG(uint32_t) IDCODE; /* 0x00 */
    KESTRUM_REG(uint32_t) CR;     /* 0x04 */
};
#define DBGMCU_CR_DBG_STOP (1UL << 1U)
#define DBGMCU_CR_DBG_STANDBY (1UL << 2U)

/* --- MPU (Armv8-M), where the core header does not declare it ---------------------------- */
#ifndef MPU
struct MPU_Type {
    /* This struct and its bit masks are declared only when the core header has not already defined
       MPU. When they are, KESTRUM_DEVICE_MPU_BLOCK is defined below, and that macro later decides
       whether this header also places the MPU pointer. */
    KESTRUM_REG(uint32_t) TYPE;    /* 0x00 */
    KESTRUM_REG(uint32_t) CTRL;    /* 0x04 */
    KESTRUM_REG(uint32_t) RNR;     /* 0x08 */
    KESTRUM_REG(uint32_t) RBAR;    /* 0x0C */
    KESTRUM_REG(uint32_t) RLAR;    /* 0x10 */
    /* RBAR_A1 to RLAR_A3 are the alias pairs of Armv8-M's MPU. They give access to further regions
       after a single RNR write. */
    KESTRUM_REG(uint32_t) RBAR_A1; /* 0x14 */
    KESTRUM_REG(uint32_t) RLAR_A1; /* 0x18 */
    KESTRUM_REG(uint32_t) RBAR_A2; /* 0x1C */
    KESTRUM_REG(uint32_t) RLAR_A2; /* 0x20 */
    KESTRUM_REG(uint32_t) RBAR_A3; /* 0x24 */
    KESTRUM_REG(uint32_t) RLAR_A3; /* 0x28 */
    uint32_t RESERVED0;            /* 0x2C */
    KESTRUM_REG(uint32_t) MAIR0;   /* 0x30 */
    KESTRUM_REG(uint32_t) MAIR1;   /* 0x34 */
};
/* ENABLE, HFNMIENA and PRIVDEFENA are bits 0, 1 and 2 of CTRL and are ORed together in a single
   write. */
#define MPU_CTRL_ENABLE_Msk (1UL << 0U)
#define MPU_CTRL_HFNMIENA_Msk (1UL << 1U)
#define MPU_CTRL_PRIVDEFENA_Msk (1UL << 2U)
/* BASE covers bits 5 to 31 (0xFFFFFFE0), so a region starts on a 32-byte boundary. RBAR = (base &
   BASE_Msk) | (sh << 3) | (ap << 1) | xn. */
#define MPU_RBAR_BASE_Msk (0x7FFFFFFUL << 5U)
#define MPU_RBAR_SH_Pos 3U
#define MPU_RBAR_AP_Pos 1U
#define MPU_RBAR_XN_Msk (1UL << 0U)
/* LIMIT has the same mask as BASE. In Armv8-M the limit address is treated as ending in 0x1F, so a
   region from 0x20000000 to 0x2000FFFF stores 0x2000FFE0 here. */
#define MPU_RLAR_LIMIT_Msk (0x7FFFFFFUL << 5U)
/* AttrIndx is 3 bits at bit 1 and selects one of eight attribute bytes: bytes 0 to 3 are in MAIR0
   and bytes 4 to 7 in MAIR1. */
#define MPU_RLAR_AttrIndx_Pos 1U
#define MPU_RLAR_EN_Msk (1UL << 0U)
#define KESTRUM_DEVICE_MPU_BLOCK 1
#endif
/* Access permissions of RBAR.AP. */
#define KESTRUM_MPU_AP_RW_PRIV 0U
#define KESTRUM_MPU_AP_RW_ANY 1U
#define KESTRUM_MPU_AP_RO_PRIV 2U
#define KESTRUM_MPU_AP_RO_ANY 3U

/* Fault status bits of SCB->CFSR: MMFSR (bits 0-7), BFSR (8-15), UFSR (16-31). */
#define SCB_CFSR_IACCVIOL (1UL << 0U)
#define SCB_CFSR_DACCVIOL (1UL << 1U)
#define SCB_CFSR_MUNSTKERR (1UL << 3U)
#define SCB_CFSR_MSTKERR (1UL << 4U)
#define SCB_CFSR_MLSPERR (1UL << 5U)
/* MMARVALID and BFARVALID (bit 15) tell whether the fault address registers hold a valid address
   for the fault that was recorded. Each is tested before the matching address is trusted. */
#define SCB_CFSR_MMARVALID (1UL << 7U)
#define SCB_CFSR_IBUSERR (1UL << 8U)
#define SCB_CFSR_PRECISERR (1UL << 9U)
#define SCB_CFSR_IMPRECISERR (1UL << 10U)
#define SCB_CFSR_UNSTKERR (1UL << 11U)
#define SCB_CFSR_STKERR (1UL << 12U)
#define SCB_CFSR_LSPERR (1UL << 13U)
#define SCB_CFSR_BFARVALID (1UL << 15U)
#define SCB_CFSR_UNDEFINSTR (1UL << 16U)
#define SCB_CFSR_INVSTATE (1UL << 17U)
#define SCB_CFSR_INVPC (1UL << 18U)
#define SCB_CFSR_NOCP (1UL << 19U)
#define SCB_CFSR_STKOF (1UL << 20U)
#define SCB_CFSR_UNALIGNED (1UL << 24U)
/* 1 << 25 is 0x02000000, which is bit 9 of the usage-fault halfword. STKOF (bit 20) is the Armv8-M
   stack-limit fault. */
#define SCB_CFSR_DIVBYZERO (1UL << 25U)

/* --- SDMMC: the card controller with its internal DMA ----------------------------------- */
struct SDMMC_TypeDef {
  /* SDMMC1's block, from POWER to FIFO. RESERVED0 (three words from 0x44) puts IDMACTRL at 0x50,
     and RESERVED1 (eight words from 0x60) puts FIFO at 0x80. */
  KESTRUM_REG(uint32_t) POWER;     /* 0x00 */
  KESTRUM_REG(uint32_t) CLKCR;     /* 0x04 */
  KESTRUM_REG(uint32_t) ARG;       /* 0x08 */
  KESTRUM_REG(uint32_t) CMD;       /* 0x0C */
  KESTRUM_REG(uint32_t) RESPCMD;   /* 0x10 */
  KESTRUM_REG(uint32_t) RESP1;     /* 0x14 */
  KESTRUM_REG(uint32_t) RESP2;     /* 0x18 */
  KESTRUM_REG(uint32_t) RESP3;     /* 0x1C */
  KESTRUM_REG(uint32_t) RESP4;     /* 0x20 */
  KESTRUM_REG(uint32_t) DTIMER;    /* 0x24 */
  KESTRUM_REG(uint32_t) DLEN;      /* 0x28 */
  KESTRUM_REG(uint32_t) DCTRL;     /* 0x2C */
  KESTRUM_REG(uint32_t) DCOUNT;    /* 0x30 */
  KESTRUM_REG(uint32_t) STA;       /* 0x34 */
  KESTRUM_REG(uint32_t) ICR;       /* 0x38 */
  KESTRUM_REG(uint32_t) MASK;      /* 0x3C */
  KESTRUM_REG(uint32_t) ACKTIME;   /* 0x40 */
  uint32_t RESERVED0[3];           /* 0x44 */
  KESTRUM_REG(uint32_t) IDMACTRL;  /* 0x50 */
  KESTRUM_REG(uint32_t) IDMABSIZE; /* 0x54 */
  KESTRUM_REG(uint32_t) IDMABASE0; /* 0x58 */
  KESTRUM_REG(uint32_t) IDMABASE1; /* 0x5C */
  uint32_t RESERVED1[8];           /* 0x60 */
  KESTRUM_REG(uint32_t) FIFO;      /* 0x80 */
};

/* PWRCTRL is 2 bits wide and ON sets both, so the mask and the ON value are equal. */
#define SDMMC_POWER_PWRCTRL (3UL << 0)
#define SDMMC_POWER_PWRCTRL_ON (3UL << 0)

/* CLKDIV is 10 bits, so any divider above 0x3FF loses its high bits. */
#define SDMMC_CLKCR_CLKDIV (0x3FFUL << 0)
#define SDMMC_CLKCR_PWRSAV (1UL << 12)
/* To pick a bus width, clear WIDBUS and then OR in WIDBUS_0 for a 4-bit bus or WIDBUS_1 for an
   8-bit bus. Leaving both clear leaves the field at 0. */
#define SDMMC_CLKCR_WIDBUS (3UL << 14)
#define SDMMC_CLKCR_WIDBUS_0 (1UL << 14)  /* 4-bit bus */
#define SDMMC_CLKCR_WIDBUS_1 (1UL << 15)  /* 8-bit bus */
#define SDMMC_CLKCR_NEGEDGE (1UL << 16)
#define SDMMC_CLKCR_HWFC_EN (1UL << 17)
#define SDMMC_CLKCR_DDR (1UL << 18)
#define SDMMC_CLKCR_BUSSPEED (1UL << 19)

/* CMDINDEX is 6 bits, enough for command indices 0 to 63. */
#define SDMMC_CMD_CMDINDEX (0x3FUL << 0)
#define SDMMC_CMD_CMDTRANS (1UL << 6)
#define SDMMC_CMD_CMDSTOP (1UL << 7)
/* A short response sets WAITRESP_0 only. A long response sets both bits, which is the full mask
   WAITRESP = 0x300. */
#define SDMMC_CMD_WAITRESP (3UL << 8)
#define SDMMC_CMD_WAITRESP_0 (1UL << 8)  /* short response */
#define SDMMC_CMD_WAITRESP_1 (1UL << 9)  /* with WAITRESP_0: long response */
#define SDMMC_CMD_CPSMEN (1UL << 12)

#define SDMMC_DCTRL_DTEN (1UL << 0)
#define SDMMC_DCTRL_DTDIR (1UL << 1)  /* card to controller */
#define SDMMC_DCTRL_DTMODE (3UL << 2)
/* DBLOCKSIZE is 4 bits at bit 4, so a value n goes in as (n << 4) & DBLOCKSIZE. */
#define SDMMC_DCTRL_DBLOCKSIZE (0xFUL << 4)
#define SDMMC_DCTRL_DBLOCKSIZE_Pos 4U

/* Status flags that are cleared through ICR below each sit at the same bit as their clear bit.
   DPSMACT, CPSMACT and BUSYD0 report ongoing state and have no clear bit. */
#define SDMMC_STA_CCRCFAIL (1UL << 0)
#define SDMMC_STA_DCRCFAIL (1UL << 1)
#define SDMMC_STA_CTIMEOUT (1UL << 2)
#define SDMMC_STA_DTIMEOUT (1UL << 3)
#define SDMMC_STA_TXUNDERR (1UL << 4)
#define SDMMC_STA_RXOVERR (1UL << 5)
#define SDMMC_STA_CMDREND (1UL << 6)
#define SDMMC_STA_CMDSENT (1UL << 7)
#define SDMMC_STA_DATAEND (1UL << 8)
#define SDMMC_STA_DABORT (1UL << 11)
#define SDMMC_STA_DPSMACT (1UL << 12)
#define SDMMC_STA_CPSMACT (1UL << 13)
#define SDMMC_STA_BUSYD0 (1UL << 20)
#define SDMMC_STA_BUSYD0END (1UL << 21)
#define SDMMC_STA_IDMATE (1UL << 27)

/* Each clear bit matches its STA flag: CCRCFAILC is bit 0 like CCRCFAIL, and IDMATEC is bit 27
   like IDMATE. Writing (STA & flags) to ICR therefore clears exactly the flags that were read. */
#define SDMMC_ICR_CCRCFAILC (1UL << 0)
#define SDMMC_ICR_DCRCFAILC (1UL << 1)
#define SDMMC_ICR_CTIMEOUTC (1UL << 2)
#define SDMMC_ICR_DTIMEOUTC (1UL << 3)
#define SDMMC_ICR_TXUNDERRC (1UL << 4)
#define SDMMC_ICR_RXOVERRC (1UL << 5)
#define SDMMC_ICR_CMDRENDC (1UL << 6)
#define SDMMC_ICR_CMDSENTC (1UL << 7)
#define SDMMC_ICR_DATAENDC (1UL << 8)
#define SDMMC_ICR_DABORTC (1UL << 11)
#define SDMMC_ICR_BUSYD0ENDC (1UL << 21)
#define SDMMC_ICR_IDMATEC (1UL << 27)

/* The interrupt enables also sit at their flags' bits: DCRCFAIL at 1, DTIMEOUT at 3, TXUNDERR at
   4, RXOVERR at 5 and DATAEND at 8. */
#define SDMMC_MASK_DCRCFAILIE (1UL << 1)
#define SDMMC_MASK_DTIMEOUTIE (1UL << 3)
#define SDMMC_MASK_TXUNDERRIE (1UL << 4)
#define SDMMC_MASK_RXOVERRIE (1UL << 5)
#define SDMMC_MASK_DATAENDIE (1UL << 8)

#define SDMMC_IDMA_IDMAEN (1UL << 0)


/* --- USART/UART ------------------------------------------------------------------------ */
struct USART_TypeDef {
    /* One layout serves all six USART and UART instances, from CR1 to AUTOCR at 0x30. */
    KESTRUM_REG(uint32_t) CR1;    /* 0x00 */
    KESTRUM_REG(uint32_t) CR2;    /* 0x04 */
    KESTRUM_REG(uint32_t) CR3;    /* 0x08 */
    KESTRUM_REG(uint32_t) BRR;    /* 0x0C */
    KESTRUM_REG(uint32_t) GTPR;   /* 0x10 */
    KESTRUM_REG(uint32_t) RTOR;   /* 0x14 */
    KESTRUM_REG(uint32_t) RQR;    /* 0x18 */
    KESTRUM_REG(uint32_t) ISR;    /* 0x1C */
    KESTRUM_REG(uint32_t) ICR;    /* 0x20 */
    KESTRUM_REG(uint32_t) RDR;    /* 0x24 */
    KESTRUM_REG(uint32_t) TDR;    /* 0x28 */
    KESTRUM_REG(uint32_t) PRESC;  /* 0x2C */
    KESTRUM_REG(uint32_t) AUTOCR; /* 0x30 */
};
#define USART_CR1_UE (1UL << 0U)
#define USART_CR1_RE (1UL << 2U)
#define USART_CR1_TE (1UL << 3U)
#define USART_CR1_IDLEIE (1UL << 4U)
#define USART_CR1_RXNEIE_RXFNEIE (1UL << 5U)
#define USART_CR1_TCIE (1UL << 6U)
#define USART_CR1_TXEIE_TXFNFIE (1UL << 7U)
#define USART_CR1_PEIE (1UL << 8U)
#define USART_CR1_PS (1UL << 9U)
#define USART_CR1_PCE (1UL << 10U)
/* The word length is split between M0 (bit 12) and M1 (bit 28), so both bits are written together
   when it changes. */
#define USART_CR1_M0 (1UL << 12U)
#define USART_CR1_OVER8 (1UL << 15U)
#define USART_CR1_M1 (1UL << 28U)
#define USART_CR1_FIFOEN (1UL << 29U)
/* STOP is 2 bits at bit 12. STOP_0 is code 1 and STOP_1 is code 2, and the two together make the
   mask, code 3. */
#define USART_CR2_STOP_Pos 12U
#define USART_CR2_STOP_Msk (3UL << USART_CR2_STOP_Pos)
#define USART_CR2_STOP_0 (1UL << USART_CR2_STOP_Pos)
#define USART_CR2_STOP_1 (2UL << USART_CR2_STOP_Pos)
#define USART_CR2_ABREN (1UL << 20U)
/* ABRMODE is 2 bits at bit 21, directly above ABREN at bit 20. */
#define USART_CR2_ABRMODE_Pos 21U
#define USART_CR2_ABRMODE_Msk (3UL << USART_CR2_ABRMODE_Pos)
#define USART_CR3_EIE (1UL << 0U)
#define USART_CR3_DMAR (1UL << 6U)
#define USART_CR3_DMAT (1UL << 7U)
#define USART_CR3_RTSE (1UL << 8U)
#define USART_CR3_CTSE (1UL << 9U)
#define USART_CR3_OVRDIS (1UL << 12U)
/* RXFTCFG takes bits 25 to 27 and TXFTCFG bits 29 to 31, with bit 28 (M1 in CR1) not part of CR3's
   FIFO thresholds. */
#define USART_CR3_RXFTCFG_Msk (7UL << 25U)
#define USART_CR3_TXFTCFG_Msk (7UL << 29U)
/* BRR keeps only 16 bits, so a divider above 0xFFFF does not fit and has to be brought down with
   PRESC, whose field is 4 bits. */
#define USART_BRR_Msk 0xFFFFUL
#define USART_PRESC_PRESCALER_Msk 0xFUL
/* Each RQR bit requests a one-time action: ABRRQ (bit 0), RXFRQ (bit 3) and TXFRQ (bit 4). */
#define USART_RQR_ABRRQ (1UL << 0U)
#define USART_RQR_RXFRQ (1UL << 3U)
#define USART_RQR_TXFRQ (1UL << 4U)
#define USART_ISR_PE (1UL << 0U)
#define USART_ISR_FE (1UL << 1U)
#define USART_ISR_NE (1UL << 2U)
#define USART_ISR_ORE (1UL << 3U)
#define USART_ISR_IDLE (1UL << 4U)
#define USART_ISR_RXNE_RXFNE (1UL << 5U)
#define USART_ISR_TC (1UL << 6U)
#define USART_ISR_TXE_TXFNF (1UL << 7U)
#define USART_ISR_ABRE (1UL << 14U)
#define USART_ISR_ABRF (1UL << 15U)
#define USART_ISR_BUSY (1UL << 16U)
#define USART_ISR_TEACK (1UL << 21U)
#define USART_ISR_REACK (1UL << 22U)
#define USART_ISR_TXFE (1UL << 23U)
#define USART_ISR_RXFF (1UL << 24U)
/* The ICR clear bits match the ISR flags bit for bit: PE at 0, FE at 1, NE at 2, ORE at 3, IDLE at
   4 and TC at 6. */
#define USART_ICR_PECF (1UL << 0U)
#define USART_ICR_FECF (1UL << 1U)
#define USART_ICR_NECF (1UL << 2U)
#define USART_ICR_ORECF (1UL << 3U)
#define USART_ICR_IDLECF (1UL << 4U)
#define USART_ICR_TCCF (1UL << 6U)
/* Kernel clock selectors of RCC: 0 PCLK, 1 SYSCLK, 2 HSI16, 3 LSE. */
#define RCC_CCIPR1_USART1SEL_Pos 0U
#define RCC_CCIPR1_USART2SEL_Pos 2U
#define RCC_CCIPR1_USART3SEL_Pos 4U
#define RCC_CCIPR1_UART4SEL_Pos 6U
#define RCC_CCIPR1_UART5SEL_Pos 8U
#define RCC_CCIPR2_USART6SEL_Pos 16U
/* This is an unshifted code. It is shifted by a selector's position, so SYSCLK for USART3 is 1 <<
   4 = 0x10, and 3 << pos clears that selector first. */
#define RCC_CCIPR_USARTSEL_SYSCLK 1UL

/* --- GPDMA1: the general-purpose DMA, 16 channels (12 to 15 with 2D addressing) ------- */
struct DMA_Channel_TypeDef {
    /* One GPDMA channel takes 0x80 bytes, with CLLR as the last word at 0x7C. The reserved arrays
       keep CTR1 at 0x40. */
    KESTRUM_REG(uint32_t) CLBAR;  /* 0x00 */
    uint32_t RESERVED0[2];        /* 0x04 */
    KESTRUM_REG(uint32_t) CFCR;   /* 0x0C */
    KESTRUM_REG(uint32_t) CSR;    /* 0x10 */
    KESTRUM_REG(uint32_t) CCR;    /* 0x14 */
    uint32_t RESERVED1[10];       /* 0x18 */
    KESTRUM_REG(uint32_t) CTR1;   /* 0x40 */
    KESTRUM_REG(uint32_t) CTR2;   /* 0x44 */
    KESTRUM_REG(uint32_t) CBR1;   /* 0x48 */
    KESTRUM_REG(uint32_t) CSAR;   /* 0x4C */
    KESTRUM_REG(uint32_t) CDAR;   /* 0x50 */
    KESTRUM_REG(uint32_t) CTR3;   /* 0x54 */
    KESTRUM_REG(uint32_t) CBR2;   /* 0x58 */
    uint32_t RESERVED2[8];        /* 0x5C */
    KESTRUM_REG(uint32_t) CLLR;   /* 0x7C */
};
/* RESERVED0 spans 15 words from 0x14, so CH[0] starts at 0x50 and CH[n] at 0x50 + 0x80 × n. CH[15]
   starts at 0x7D0. */
struct DMA_TypeDef {
    KESTRUM_REG(uint32_t) SECCFGR;   /* 0x00 */
    KESTRUM_REG(uint32_t) PRIVCFGR;  /* 0x04 */
    KESTRUM_REG(uint32_t) RCFGLOCKR; /* 0x08 */
    KESTRUM_REG(uint32_t) MISR;      /* 0x0C */
    KESTRUM_REG(uint32_t) SMISR;     /* 0x10 */
    uint32_t RESERVED0[15];          /* 0x14 */
    struct DMA_Channel_TypeDef CH[16]; /* 0x50 */
};
/* This equals the length of CH, so a loop over channels bounded by it stays inside the array. */
#define GPDMA1_CHANNELS 16U
/* Channel status (CSR) and flag clear (CFCR): the clear bits sit where their flags do. */
#define DMA_CSR_IDLEF (1UL << 0U)
#define DMA_CSR_TCF (1UL << 8U)
#define DMA_CSR_HTF (1UL << 9U)
#define DMA_CSR_DTEF (1UL << 10U)
#define DMA_CSR_ULEF (1UL << 11U)
#define DMA_CSR_USEF (1UL << 12U)
#define DMA_CSR_SUSPF (1UL << 13U)
#define DMA_CSR_TOF (1UL << 14U)
#define DMA_CFCR_TCF DMA_CSR_TCF
#define DMA_CFCR_HTF DMA_CSR_HTF
#define DMA_CFCR_DTEF DMA_CSR_DTEF
#define DMA_CFCR_ULEF DMA_CSR_ULEF
#define DMA_CFCR_USEF DMA_CSR_USEF
#define DMA_CFCR_SUSPF DMA_CSR_SUSPF
#define DMA_CFCR_TOF DMA_CSR_TOF
/* 0x7F << 8 is 0x7F00, which covers all seven event flags from TCF (bit 8) to TOF (bit 14). IDLEF
   is outside it. */
#define DMA_CFCR_ALL (0x7FUL << 8U)
/* EN, RESET and SUSP take bits 0 to 2. The interrupt enables from TCIE to TOIE take bits 8 to 14
   and line up with the CSR flags they enable. */
#define DMA_CCR_EN (1UL << 0U)
#define DMA_CCR_RESET (1UL << 1U)
#define DMA_CCR_SUSP (1UL << 2U)
#define DMA_CCR_TCIE (1UL << 8U)
#define DMA_CCR_HTIE (1UL << 9U)
#define DMA_CCR_DTEIE (1UL << 10U)
#define DMA_CCR_ULEIE (1UL << 11U)
#define DMA_CCR_USEIE (1UL << 12U)
#define DMA_CCR_SUSPIE (1UL << 13U)
#define DMA_CCR_TOIE (1UL << 14U)
/* SDW_LOG2 and DDW_LOG2 are 2-bit fields, at bit 0 and at bit 16. Each increment bit sits just
   above its width field: SINC at bit 3, DINC at bit 19. */
#define DMA_CTR1_SDW_LOG2_Pos 0U
#define DMA_CTR1_SDW_LOG2_Msk (3UL << DMA_CTR1_SDW_LOG2_Pos)
#define DMA_CTR1_SINC (1UL << 3U)
#define DMA_CTR1_DDW_LOG2_Pos 16U
#define DMA_CTR1_DDW_LOG2_Msk (3UL << DMA_CTR1_DDW_LOG2_Pos)
#define DMA_CTR1_DINC (1UL << 19U)
/* REQSEL is 7 bits and holds request numbers 0 to 127. The UCPD requests 90 and 91 fit. */
#define DMA_CTR2_REQSEL_Msk (0x7FUL << 0U)
#define DMA_CTR2_SWREQ (1UL << 9U)
#define DMA_CTR2_DREQ (1UL << 10U) /* the request comes from the destination (memory to peripheral) */
/* TCEM is 2 bits at 30, so 3UL << 30 = 0xC0000000. */
#define DMA_CTR2_TCEM_Pos 30U
#define DMA_CTR2_TCEM_Msk (3UL << DMA_CTR2_TCEM_Pos)
/* BNDT is 16 bits, so one block is at most 65535. */
#define DMA_CBR1_BNDT_Msk 0xFFFFUL
/* LA holds bits 2 to 15, so a linked-list item is word-aligned within a 64 KiB window. The full
   address is (CLBAR & DMA_CLBAR_LBA_Msk) | (CLLR & LA): for example, 0x20000000 and 0x1234 give
   0x20001234. */
#define DMA_CLLR_LA_Msk 0xFFFCUL
/* From bit 31 down, UT1, UT2, UB1, USA, UDA, UT3 (26) and UB2 (25) follow the order of CTR1, CTR2,
   CBR1, CSAR, CDAR, CTR3 and CBR2 in the channel struct. ULL (bit 16) goes with CLLR. */
#define DMA_CLLR_ULL (1UL << 16U)
#define DMA_CLLR_UDA (1UL << 27U)
#define DMA_CLLR_USA (1UL << 28U)
#define DMA_CLLR_UB1 (1UL << 29U)
#define DMA_CLLR_UT2 (1UL << 30U)
#define DMA_CLLR_UT1 (1UL << 31U)
/* Burst lengths, allocated ports, triggers and priority, as the front panel's channels use them. */
#define DMA_CTR1_SBL_1_Pos 4U
#define DMA_CTR1_SBL_1_Msk (0x3FUL << DMA_CTR1_SBL_1_Pos)
#define DMA_CTR1_SAP (1UL << 14U)
#define DMA_CTR1_DBL_1_Pos 20U
#define DMA_CTR1_DBL_1_Msk (0x3FUL << DMA_CTR1_DBL_1_Pos)
#define DMA_CTR1_DAP (1UL << 30U)
#define DMA_CTR2_BREQ (1UL << 11U)
#define DMA_CTR2_TRIGM_Pos 14U
#define DMA_CTR2_TRIGM_Msk (3UL << DMA_CTR2_TRIGM_Pos)
/* TRIGM is 2 bits at 14, and SINGLE sets both: 3 << 14 = 0xC000. */
#define DMA_CTR2_TRIGM_SINGLE (3UL << DMA_CTR2_TRIGM_Pos) /* each single or burst transfer waits for a trigger */
/* TRIGSEL is 7 bits at bit 16 and TRIGPOL is 2 bits at bit 24. RISING is code 1 in TRIGPOL. */
#define DMA_CTR2_TRIGSEL_Pos 16U
#define DMA_CTR2_TRIGSEL_Msk (0x7FUL << DMA_CTR2_TRIGSEL_Pos)
#define DMA_CTR2_TRIGPOL_Pos 24U
#define DMA_CTR2_TRIGPOL_Msk (3UL << DMA_CTR2_TRIGPOL_Pos)
#define DMA_CTR2_TRIGPOL_RISING (1UL << DMA_CTR2_TRIGPOL_Pos)
#define DMA_CCR_LSM (1UL << 16U)
#define DMA_CCR_LAP (1UL << 17U)
/* PRIO is 2 bits at 22, and HIGH sets both, 0xC00000. LSM (16) and LAP (17) are single bits below
   it. */
#define DMA_CCR_PRIO_Pos 22U
#define DMA_CCR_PRIO_Msk (3UL << DMA_CCR_PRIO_Pos)
#define DMA_CCR_PRIO_HIGH (3UL << DMA_CCR_PRIO_Pos)
#define DMA_CLBAR_LBA_Msk 0xFFFF0000UL
#define DMA_CLLR_UT3 (1UL << 26U)
#define DMA_CLLR_UB2 (1UL << 25U)

/* --- I2C ------------------------------------------------------------------------------- */
struct I2C_TypeDef {
    /* The I2C block runs one word apart with no gaps, from CR1 to AUTOCR at 0x2C. */
    KESTRUM_REG(uint32_t) CR1;      /* 0x00 */
    KESTRUM_REG(uint32_t) CR2;      /* 0x04 */
    KESTRUM_REG(uint32_t) OAR1;     /* 0x08 */
    KESTRUM_REG(uint32_t) OAR2;     /* 0x0C */
    KESTRUM_REG(uint32_t) TIMINGR;  /* 0x10 */
    KESTRUM_REG(uint32_t) TIMEOUTR; /* 0x14 */
    KESTRUM_REG(uint32_t) ISR;      /* 0x18 */
    KESTRUM_REG(uint32_t) ICR;      /* 0x1C */
    KESTRUM_REG(uint32_t) PECR;     /* 0x20 */
    KESTRUM_REG(uint32_t) RXDR;     /* 0x24 */
    KESTRUM_REG(uint32_t) TXDR;     /* 0x28 */
    KESTRUM_REG(uint32_t) AUTOCR;   /* 0x2C */
};
#define I2C_CR1_PE (1UL << 0U)
#define I2C_CR1_DNF_Pos 8U
#define I2C_CR1_DNF_Msk (0xFUL << I2C_CR1_DNF_Pos)
#define I2C_CR1_ANFOFF (1UL << 12U)
#define I2C_CR1_NOSTRETCH (1UL << 17U)
#define I2C_CR1_GCEN (1UL << 19U)
/* SADD takes the low 10 bits of CR2, the same width as OA1 in OAR1, so 10-bit addressing (ADD10)
   fits in the same field. */
#define I2C_CR2_SADD_Msk 0x3FFUL
#define I2C_CR2_RD_WRN (1UL << 10U)
#define I2C_CR2_ADD10 (1UL << 11U)
#define I2C_CR2_HEAD10R (1UL << 12U)
#define I2C_CR2_START (1UL << 13U)
#define I2C_CR2_STOP (1UL << 14U)
#define I2C_CR2_NACK (1UL << 15U)
/* NBYTES is 8 bits at 16, so one load holds at most 255 bytes. A longer count needs the field to
   be loaded more than once, which is the case RELOAD (bit 24) and ISR_TCR (bit 7) are named for. */
#define I2C_CR2_NBYTES_Pos 16U
#define I2C_CR2_NBYTES_Msk (0xFFUL << I2C_CR2_NBYTES_Pos)
#define I2C_CR2_RELOAD (1UL << 24U)
#define I2C_CR2_AUTOEND (1UL << 25U)
#define I2C_OAR1_OA1_Msk 0x3FFUL
#define I2C_OAR1_OA1MODE (1UL << 10U)
#define I2C_OAR1_OA1EN (1UL << 15U)
#define I2C_OAR2_OA2EN (1UL << 15U)
#define I2C_OAR2_OA2MSK_Msk (7UL << 8U)
/* The TIMINGR fields are composed by position: PRESC 3, SCLDEL 4, SDADEL 2, SCLH 0x0F and SCLL
   0x13 give 0x30420F13. */
#define I2C_TIMINGR_SCLL_Pos 0U
#define I2C_TIMINGR_SCLH_Pos 8U
#define I2C_TIMINGR_SDADEL_Pos 16U
#define I2C_TIMINGR_SCLDEL_Pos 20U
#define I2C_TIMINGR_PRESC_Pos 28U
#define I2C_ISR_TXE (1UL << 0U)
#define I2C_ISR_TXIS (1UL << 1U)
#define I2C_ISR_RXNE (1UL << 2U)
#define I2C_ISR_NACKF (1UL << 4U)
#define I2C_ISR_STOPF (1UL << 5U)
#define I2C_ISR_TC (1UL << 6U)
#define I2C_ISR_TCR (1UL << 7U)
#define I2C_ISR_BUSY (1UL << 15U)
/* NACKCF and STOPCF sit at the bits of NACKF (4) and STOPF (5) in ISR. */
#define I2C_ICR_NACKCF (1UL << 4U)
#define I2C_ICR_STOPCF (1UL << 5U)
/* I2C1SEL is 2 bits at 10, directly above UART5SEL (bits 8 and 9) in CCIPR1. */
#define RCC_CCIPR1_I2C1SEL_Pos 10U
#define RCC_CCIPR1_I2C1SEL_Msk (3UL << RCC_CCIPR1_I2C1SEL_Pos)

/* --- SPI ------------------------------------------------------------------------------- */
/* TXDR and RXDR take frames of the width of the access: a byte access moves one 8-bit
 * frame, a word access packs four. */
struct SPI_TypeDef {
    /* Byte-wide TXDR8 at 0x20 and RXDR8 at 0x30, each followed by 15 reserved bytes, so CRCPOLY
       lands at 0x40. */
    KESTRUM_REG(uint32_t) CR1;     /* 0x00 */
    KESTRUM_REG(uint32_t) CR2;     /* 0x04 */
    KESTRUM_REG(uint32_t) CFG1;    /* 0x08 */
    KESTRUM_REG(uint32_t) CFG2;    /* 0x0C */
    KESTRUM_REG(uint32_t) IER;     /* 0x10 */
    KESTRUM_REG(uint32_t) SR;      /* 0x14 */
    KESTRUM_REG(uint32_t) IFCR;    /* 0x18 */
    KESTRUM_REG(uint32_t) AUTOCR;  /* 0x1C */
    /* Declared as a byte, so an access through this member is a single byte store that, per the
       comment above the struct, moves one 8-bit frame. A 32-bit access would need a different
       pointer type. */
    KESTRUM_REG(uint8_t) TXDR8;    /* 0x20 */
    uint8_t RESERVED0[15];         /* 0x21 */
    KESTRUM_REG(uint8_t) RXDR8;    /* 0x30 */
    uint8_t RESERVED1[15];         /* 0x31 */
    KESTRUM_REG(uint32_t) CRCPOLY; /* 0x40 */
    KESTRUM_REG(uint32_t) TXCRC;   /* 0x44 */
    KESTRUM_REG(uint32_t) RXCRC;   /* 0x48 */
    KESTRUM_REG(uint32_t) UDRDR;   /* 0x4C */
};
#define SPI_CR1_SPE (1UL << 0U)
#define SPI_CR1_CSTART (1UL << 9U)
#define SPI_CR1_HDDIR (1UL << 11U)
#define SPI_CR1_SSI (1UL << 12U)
/* DSIZE and CRCSIZE are 5-bit fields, at bit 0 and at bit 16, and MBR is 3 bits at 28. Each is
   written as (value << Pos) & Msk. */
#define SPI_CFG1_DSIZE_Pos 0U
#define SPI_CFG1_DSIZE_Msk (0x1FUL << SPI_CFG1_DSIZE_Pos)
#define SPI_CFG1_TXDMAEN (1UL << 15U)
#define SPI_CFG1_CRCSIZE_Pos 16U
#define SPI_CFG1_CRCSIZE_Msk (0x1FUL << SPI_CFG1_CRCSIZE_Pos)
#define SPI_CFG1_CRCEN (1UL << 22U)
#define SPI_CFG1_MBR_Pos 28U
#define SPI_CFG1_MBR_Msk (7UL << SPI_CFG1_MBR_Pos)
/* COMM is 2 bits at 17. MASTER, LSBFRST, CPHA, CPOL and SSM are the single bits from 22 to 26, and
   SSIOP is at 28. */
#define SPI_CFG2_COMM_Pos 17U
#define SPI_CFG2_COMM_Msk (3UL << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_MASTER (1UL << 22U)
#define SPI_CFG2_LSBFRST (1UL << 23U)
#define SPI_CFG2_CPHA (1UL << 24U)
#define SPI_CFG2_CPOL (1UL << 25U)
#define SPI_CFG2_SSM (1UL << 26U)
#define SPI_CFG2_SSIOP (1UL << 28U)
#define SPI_SR_RXP (1UL << 0U)
#define SPI_SR_TXP (1UL << 1U)
#define SPI_SR_EOT (1UL << 3U)
#define SPI_SR_OVR (1UL << 6U)
#define SPI_SR_TXC (1UL << 12U)
/* EOTC and OVRC clear the flags at the same bits in SR, EOT (3) and OVR (6). */
#define SPI_IFCR_EOTC (1UL << 3U)
#define SPI_IFCR_OVRC (1UL << 6U)

/* --- OCTOSPI1 and the OCTOSPI I/O manager ----------------------------------------------- */
/* DR8 takes bytes: a byte store pushes one byte into the FIFO. */
struct OCTOSPI_TypeDef {
    /* The OCTOSPI1 block spans three groups: CR to AR, then CCR to ABR from 0x100, then WCCR to
       WIR from 0x200. RESERVED9 spans 55 words: 0x124 + 55 × 4 = 0x200. */
    KESTRUM_REG(uint32_t) CR;      /* 0x000 */
    uint32_t RESERVED0;            /* 0x004 */
    KESTRUM_REG(uint32_t) DCR1;    /* 0x008 */
    KESTRUM_REG(uint32_t) DCR2;    /* 0x00C */
    KESTRUM_REG(uint32_t) DCR3;    /* 0x010 */
    KESTRUM_REG(uint32_t) DCR4;    /* 0x014 */
    uint32_t RESERVED1[2];         /* 0x018 */
    KESTRUM_REG(uint32_t) SR;      /* 0x020 */
    KESTRUM_REG(uint32_t) FCR;     /* 0x024 */
    uint32_t RESERVED2[6];         /* 0x028 */
    KESTRUM_REG(uint32_t) DLR;     /* 0x040 */
    uint32_t RESERVED3;            /* 0x044 */
    KESTRUM_REG(uint32_t) AR;      /* 0x048 */
    uint32_t RESERVED4;            /* 0x04C */
    /* DR8 is a single byte followed by 0xAF reserved bytes (0x100 − 0x51), so CCR starts at 0x100. */
    KESTRUM_REG(uint8_t) DR8;      /* 0x050 */
    uint8_t RESERVED5[0x100 - 0x51]; /* 0x051 */
    KESTRUM_REG(uint32_t) CCR;     /* 0x100 */
    uint32_t RESERVED6;            /* 0x104 */
    KESTRUM_REG(uint32_t) TCR;     /* 0x108 */
    uint32_t RESERVED7;            /* 0x10C */
    KESTRUM_REG(uint32_t) IR;      /* 0x110 */
    uint32_t RESERVED8[3];         /* 0x114 */
    KESTRUM_REG(uint32_t) ABR;     /* 0x120 */
    uint32_t RESERVED9[55];        /* 0x124 */
    KESTRUM_REG(uint32_t) WCCR;    /* 0x200 */
    uint32_t RESERVED10;           /* 0x204 */
    KESTRUM_REG(uint32_t) WTCR;    /* 0x208 */
    uint32_t RESERVED11;           /* 0x20C */
    KESTRUM_REG(uint32_t) WIR;     /* 0x210 */
};
#define OCTOSPI_CR_EN (1UL << 0U)
#define OCTOSPI_CR_ABORT (1UL << 1U)
#define OCTOSPI_CR_DMAEN (1UL << 2U)
/* FTHRES is 5 bits at bit 8. FMODE is 2 bits at 28, and clearing it selects indirect write, as its
   line notes. */
#define OCTOSPI_CR_FTHRES_Pos 8U
#define OCTOSPI_CR_FTHRES_Msk (0x1FUL << OCTOSPI_CR_FTHRES_Pos)
#define OCTOSPI_CR_FMODE_Pos 28U
#define OCTOSPI_CR_FMODE_Msk (3UL << OCTOSPI_CR_FMODE_Pos) /* 00: indirect write */
#define OCTOSPI_DCR1_CSHT_Pos 8U
#define OCTOSPI_DCR1_CSHT_Msk (7UL << OCTOSPI_DCR1_CSHT_Pos)
/* DEVSIZE is 5 bits at 16 and MTYP is 3 bits at 24. STANDARD is code 2, the value that the MTYP
   list above it leaves out. */
#define OCTOSPI_DCR1_DEVSIZE_Pos 16U
#define OCTOSPI_DCR1_DEVSIZE_Msk (0x1FUL << OCTOSPI_DCR1_DEVSIZE_Pos)
#define OCTOSPI_DCR1_MTYP_Pos 24U
#define OCTOSPI_DCR1_MTYP_Msk (7UL << OCTOSPI_DCR1_MTYP_Pos) /* 000 Micron, 001 Macronix, 011 Macronix RAM, 100/101 HyperBus */
#define OCTOSPI_DCR1_MTYP_STANDARD (2UL << OCTOSPI_DCR1_MTYP_Pos)
/* PRESCALER takes the whole low byte of DCR2, values 0 to 255. */
#define OCTOSPI_DCR2_PRESCALER_Pos 0U
#define OCTOSPI_DCR2_PRESCALER_Msk (0xFFUL << OCTOSPI_DCR2_PRESCALER_Pos)
/* TEF (bit 0) and TCF (bit 1) are cleared through CTEF and CTCF at the same bits of FCR. FLEVEL
   begins at bit 8. */
#define OCTOSPI_SR_TEF (1UL << 0U)
#define OCTOSPI_SR_TCF (1UL << 1U)
#define OCTOSPI_SR_FTF (1UL << 2U)
#define OCTOSPI_SR_BUSY (1UL << 5U)
#define OCTOSPI_SR_FLEVEL_Pos 8U
#define OCTOSPI_FCR_CTEF (1UL << 0U)
#define OCTOSPI_FCR_CTCF (1UL << 1U)
/* Phases of CCR and WCCR: the mode fields count lines (0 none, 1 one, 2 two, 3 four, 4 eight). */
#define OCTOSPI_CCR_IMODE_Pos 0U
#define OCTOSPI_CCR_IMODE_Msk (7UL << OCTOSPI_CCR_IMODE_Pos)
#define OCTOSPI_CCR_ADMODE_Pos 8U
#define OCTOSPI_CCR_ADMODE_Msk (7UL << OCTOSPI_CCR_ADMODE_Pos)
#define OCTOSPI_CCR_ABMODE_Pos 16U
#define OCTOSPI_CCR_ABMODE_Msk (7UL << OCTOSPI_CCR_ABMODE_Pos)
#define OCTOSPI_CCR_DMODE_Pos 24U
#define OCTOSPI_CCR_DMODE_Msk (7UL << OCTOSPI_CCR_DMODE_Pos)
#define OCTOSPI_CCR_DMODE_TWO_LINES (2UL << OCTOSPI_CCR_DMODE_Pos)
/* DCYC is 5 bits: 0 to 31 cycles. */
#define OCTOSPI_TCR_DCYC_Msk 0x1FUL

struct OCTOSPIM_TypeDef {
    KESTRUM_REG(uint32_t) CR;     /* 0x00 */
    /* PCR[0] is port 1 at 0x04 and PCR[1] is port 2 at 0x08, so port p is PCR[p − 1]. */
    KESTRUM_REG(uint32_t) PCR[2]; /* 0x04: port 1, port 2 */
};
/* Each enable bit in PCR sits below its source bit: CLKEN (0) below CLKSRC (1), DQSEN (4) below
   DQSSRC (5). IOLSRC is 2 bits at 17, above IOLEN at 16. */
#define OCTOSPIM_PCR_CLKEN (1UL << 0U)
#define OCTOSPIM_PCR_CLKSRC (1UL << 1U)
#define OCTOSPIM_PCR_DQSEN (1UL << 4U)
#define OCTOSPIM_PCR_DQSSRC (1UL << 5U)
#define OCTOSPIM_PCR_NCSEN (1UL << 8U)
#define OCTOSPIM_PCR_IOLEN (1UL << 16U)
#define OCTOSPIM_PCR_IOLSRC_Msk (3UL << 17U)
#define OCTOSPIM_PCR_RESET 0x07050333UL

/* --- TIM5 (general purpose, 32 bits), TIM6 (basic) and TIM8 (advanced control) ----------- */
struct TIM_TypeDef {
    /* TIM5, TIM6 and TIM8 share one struct up to BDTR at 0x44. Registers a given timer lacks are
       still present in the struct. */
    KESTRUM_REG(uint32_t) CR1;   /* 0x00 */
    KESTRUM_REG(uint32_t) CR2;   /* 0x04 */
    KESTRUM_REG(uint32_t) SMCR;  /* 0x08 */
    KESTRUM_REG(uint32_t) DIER;  /* 0x0C */
    KESTRUM_REG(uint32_t) SR;    /* 0x10 */
    KESTRUM_REG(uint32_t) EGR;   /* 0x14 */
    KESTRUM_REG(uint32_t) CCMR1; /* 0x18 */
    KESTRUM_REG(uint32_t) CCMR2; /* 0x1C */
    KESTRUM_REG(uint32_t) CCER;  /* 0x20 */
    KESTRUM_REG(uint32_t) CNT;   /* 0x24 */
    KESTRUM_REG(uint32_t) PSC;   /* 0x28 */
    KESTRUM_REG(uint32_t) ARR;   /* 0x2C */
    KESTRUM_REG(uint32_t) RCR;   /* 0x30 */
    KESTRUM_REG(uint32_t) CCR1;  /* 0x34 */
    KESTRUM_REG(uint32_t) CCR2;  /* 0x38 */
    KESTRUM_REG(uint32_t) CCR3;  /* 0x3C */
    KESTRUM_REG(uint32_t) CCR4;  /* 0x40 */
    KESTRUM_REG(uint32_t) BDTR;  /* 0x44 */
};
#define TIM_CR1_CEN (1UL << 0U)
#define TIM_CR1_URS (1UL << 2U)
#define TIM_CR1_OPM (1UL << 3U)
#define TIM_CR1_DIR (1UL << 4U)
#define TIM_CR1_CMS_Msk (3UL << 5U)
#define TIM_CR1_ARPE (1UL << 7U)
#define TIM_CR1_CKD_Msk (3UL << 8U)
/* MMS is 3 bits at 4. UPDATE is code 2, so the field reads 0x20. */
#define TIM_CR2_MMS_Pos 4U
#define TIM_CR2_MMS_Msk (7UL << TIM_CR2_MMS_Pos)
#define TIM_CR2_MMS_UPDATE (2UL << TIM_CR2_MMS_Pos)
/* SMS is a 4-bit code split between bits 0 to 2 and bit 16. TRIGGER is 6, below 8, so only the low
   part is set and bit 16 stays 0. */
#define TIM_SMCR_SMS_Msk ((7UL << 0U) | (1UL << 16U))
#define TIM_SMCR_SMS_TRIGGER (6UL << 0U)
/* TS is a 5-bit code: its low 3 bits go to bits 4 to 6 and its high 2 bits to bits 20 and 21. ITR8
   = 01000 has 000 low and 01 high, so only bit 20 is set. */
#define TIM_SMCR_TS_Msk ((7UL << 4U) | (3UL << 20U))
#define TIM_SMCR_TS_ITR8 (1UL << 20U) /* TS = 01000 */
#define TIM_DIER_UIE (1UL << 0U)
#define TIM_DIER_CC1IE (1UL << 1U)
/* UIF (bit 0), CC1IF (bit 1) and CC2IF (bit 2) in SR sit at the same bits as UIE and CC1IE in
   DIER. */
#define TIM_SR_UIF (1UL << 0U)
#define TIM_SR_CC1IF (1UL << 1U)
#define TIM_SR_CC2IF (1UL << 2U)
#define TIM_EGR_UG (1UL << 0U)
/* Output compare modes of OCxM (bits 6:4 and 16 of CCMR1 for channel 1, 14:12 and 24 for 2). */
#define TIM_OCMODE_TOGGLE 3UL
#define TIM_OCMODE_PWM1 6UL
#define TIM_CCMR1_OC1M_Pos 4U
#define TIM_CCMR1_OC1M_Msk ((7UL << 4U) | (1UL << 16U))
/* Channel 2 uses the same split layout 8 bits higher: bits 12 to 14 plus bit 24. PWM1 there is 6
   << 12 = 0x6000, and the same holds for channel 4 in CCMR2. */
#define TIM_CCMR1_OC2M_Pos 12U
#define TIM_CCMR1_OC2M_Msk ((7UL << 12U) | (1UL << 24U))
#define TIM_CCMR1_OC2PE (1UL << 11U)
#define TIM_CCMR2_OC4M_Pos 12U
#define TIM_CCMR2_OC4M_Msk ((7UL << 12U) | (1UL << 24U))
#define TIM_CCMR2_OC4PE (1UL << 11U)
/* The channel bits in CCER step by 4 per channel: CC1E at 0, CC2E at 4. CC4NE and CC4NP, at 14 and
   15, are the complementary pair of channel 4. */
#define TIM_CCER_CC1E (1UL << 0U)
#define TIM_CCER_CC1P (1UL << 1U)
#define TIM_CCER_CC2E (1UL << 4U)
#define TIM_CCER_CC2P (1UL << 5U)
#define TIM_CCER_CC4NE (1UL << 14U)
#define TIM_CCER_CC4NP (1UL << 15U)
#define TIM_BDTR_MOE (1UL << 15U)

/* --- SAI: the audio serial interface, global register and its two blocks --------------- */
struct SAI_Block_TypeDef {
    /* One SAI block takes 0x20 bytes. */
    KESTRUM_REG(uint32_t) CR1;   /* 0x00 */
    KESTRUM_REG(uint32_t) CR2;   /* 0x04 */
    KESTRUM_REG(uint32_t) FRCR;  /* 0x08 */
    KESTRUM_REG(uint32_t) SLOTR; /* 0x0C */
    KESTRUM_REG(uint32_t) IMR;   /* 0x10 */
    KESTRUM_REG(uint32_t) SR;    /* 0x14 */
    KESTRUM_REG(uint32_t) CLRFR; /* 0x18 */
    KESTRUM_REG(uint32_t) DR;    /* 0x1C */
};
/* SAI1: GCR, then block A at 0x04 and block B at 0x24, with PDMCR following at 0x44 (0x24 + 0x20). */
struct SAI_TypeDef {
    KESTRUM_REG(uint32_t) GCR;    /* 0x00 */
    struct SAI_Block_TypeDef A;   /* 0x04 */
    struct SAI_Block_TypeDef B;   /* 0x24 */
    KESTRUM_REG(uint32_t) PDMCR;  /* 0x44 */
    KESTRUM_REG(uint32_t) PDMDLY; /* 0x48 */
};
#define SAI_xCR1_MODE_Pos 0U     /* 00: master transmitter */
#define SAI_xCR1_PRTCFG_Pos 2U   /* 00: free protocol */
#define SAI_xCR1_DS_Pos 5U
/* DS starts at bit 5, and the 16-bit code 4 reads 0x80 in CR1. */
#define SAI_xCR1_DS_16BIT (4UL << SAI_xCR1_DS_Pos)
#define SAI_xCR1_LSBFIRST (1UL << 8U)
#define SAI_xCR1_CKSTR (1UL << 9U)
#define SAI_xCR1_SYNCEN_Pos 10U
#define SAI_xCR1_MONO (1UL << 12U)
#define SAI_xCR1_SAIEN (1UL << 16U)
#define SAI_xCR1_DMAEN (1UL << 17U)
#define SAI_xCR1_NODIV (1UL << 19U)
/* MCKDIV is 6 bits at 20, values 0 to 63. */
#define SAI_xCR1_MCKDIV_Pos 20U
#define SAI_xCR1_MCKDIV_Msk (0x3FUL << SAI_xCR1_MCKDIV_Pos)
#define SAI_xCR1_OSR (1UL << 26U)
#define SAI_xCR2_FTH_Pos 0U      /* 000: FIFO empty */
#define SAI_xCR2_COMP_Pos 14U    /* 00: no companding */
#define SAI_xFRCR_FRL_Pos 0U
#define SAI_xFRCR_FSALL_Pos 8U
#define SAI_xFRCR_FSDEF (1UL << 16U)
#define SAI_xFRCR_FSPOL (1UL << 17U)
#define SAI_xFRCR_FSOFF (1UL << 18U)
#define SAI_xSLOTR_FBOFF_Pos 0U
/* SLOTSZ starts at bit 6, and 16BIT is code 1 (0x40). SLOTEN at bit 16 holds one bit per slot, so
   slots 0 and 1 are enabled with 0x3 << 16. */
#define SAI_xSLOTR_SLOTSZ_Pos 6U
#define SAI_xSLOTR_SLOTSZ_16BIT (1UL << SAI_xSLOTR_SLOTSZ_Pos)
#define SAI_xSLOTR_NBSLOT_Pos 8U
#define SAI_xSLOTR_SLOTEN_Pos 16U
#define SAI_PDMCR_PDMEN (1UL << 0U)

/* --- UCPD: the USB Type-C and Power Delivery interface ---------------------------------- */
struct UCPD_TypeDef {
    /* UCPD1's block, fifteen words from CFG1 to RX_ORDEXTR2 at 0x38, with no gaps. */
    KESTRUM_REG(uint32_t) CFG1;        /* 0x00 */
    KESTRUM_REG(uint32_t) CFG2;        /* 0x04 */
    KESTRUM_REG(uint32_t) CFG3;        /* 0x08 */
    KESTRUM_REG(uint32_t) CR;          /* 0x0C */
    KESTRUM_REG(uint32_t) IMR;         /* 0x10 */
    KESTRUM_REG(uint32_t) SR;          /* 0x14 */
    KESTRUM_REG(uint32_t) ICR;         /* 0x18 */
    KESTRUM_REG(uint32_t) TX_ORDSETR;  /* 0x1C */
    KESTRUM_REG(uint32_t) TX_PAYSZR;   /* 0x20 */
    KESTRUM_REG(uint32_t) TXDR;        /* 0x24 */
    KESTRUM_REG(uint32_t) RX_ORDSETR;  /* 0x28 */
    KESTRUM_REG(uint32_t) RX_PAYSZR;   /* 0x2C */
    KESTRUM_REG(uint32_t) RXDR;        /* 0x30 */
    KESTRUM_REG(uint32_t) RX_ORDEXTR1; /* 0x34 */
    KESTRUM_REG(uint32_t) RX_ORDEXTR2; /* 0x38 */
};
/* The CFG1 fields pack end to end: HBITCLKDIV in bits 0 to 5, IFRGAP in 6 to 10, TRANSWIN in 11 to
   15, PSC_UCPDCLK in 17 to 19 and RXORDSETEN in 20 to 28. The three enables take bits 29 to 31,
   and bit 16 is left unused. */
#define UCPD_CFG1_HBITCLKDIV_Pos 0U
#define UCPD_CFG1_HBITCLKDIV_Msk (0x3FUL << UCPD_CFG1_HBITCLKDIV_Pos)
#define UCPD_CFG1_IFRGAP_Pos 6U
#define UCPD_CFG1_IFRGAP_Msk (0x1FUL << UCPD_CFG1_IFRGAP_Pos)
#define UCPD_CFG1_TRANSWIN_Pos 11U
#define UCPD_CFG1_TRANSWIN_Msk (0x1FUL << UCPD_CFG1_TRANSWIN_Pos)
#define UCPD_CFG1_PSC_UCPDCLK_Pos 17U
#define UCPD_CFG1_PSC_UCPDCLK_Msk (0x7UL << UCPD_CFG1_PSC_UCPDCLK_Pos)
#define UCPD_CFG1_RXORDSETEN_Pos 20U
#define UCPD_CFG1_RXORDSETEN_Msk (0x1FFUL << UCPD_CFG1_RXORDSETEN_Pos)
#define UCPD_CFG1_TXDMAEN (1UL << 29U)
#define UCPD_CFG1_RXDMAEN (1UL << 30U)
#define UCPD_CFG1_UCPDEN (1UL << 31U)
#define UCPD_CR_TXMODE_Msk (3UL << 0U)
#define UCPD_CR_TXSEND (1UL << 2U)
#define UCPD_CR_TXHRST (1UL << 3U)
#define UCPD_CR_RXMODE (1UL << 4U)
#define UCPD_CR_PHYRXEN (1UL << 5U)
#define UCPD_CR_PHYCCSEL (1UL << 6U) /* 1: CC2 */
/* ANASUBMODE is 2 bits at 7 and CCENABLE is 2 bits at 10, with ANAMODE (bit 9) between them. */
#define UCPD_CR_ANASUBMODE_Pos 7U
#define UCPD_CR_ANASUBMODE_Msk (3UL << UCPD_CR_ANASUBMODE_Pos)
#define UCPD_CR_ANAMODE (1UL << 9U) /* 1: sink */
#define UCPD_CR_CCENABLE_Pos 10U
#define UCPD_CR_CCENABLE_Msk (3UL << UCPD_CR_CCENABLE_Pos)
#define UCPD_CR_FRSRXEN (1UL << 16U)
#define UCPD_CR_FRSTX (1UL << 17U)
#define UCPD_CR_CC1TCDIS (1UL << 20U)
#define UCPD_CR_CC2TCDIS (1UL << 21U)
/* Status (SR), interrupt enables (IMR, each the flag's bit + "IE") and clears (ICR, + "CF"). */
#define UCPD_SR_TXIS (1UL << 0U)
#define UCPD_SR_TXMSGDISC (1UL << 1U)
#define UCPD_SR_TXMSGSENT (1UL << 2U)
#define UCPD_SR_TXMSGABT (1UL << 3U)
#define UCPD_SR_HRSTDISC (1UL << 4U)
#define UCPD_SR_HRSTSENT (1UL << 5U)
#define UCPD_SR_TXUND (1UL << 6U)
#define UCPD_SR_RXNE (1UL << 8U)
#define UCPD_SR_RXORDDET (1UL << 9U)
#define UCPD_SR_RXHRSTDET (1UL << 10U)
#define UCPD_SR_RXOVR (1UL << 11U)
#define UCPD_SR_RXMSGEND (1UL << 12U)
#define UCPD_SR_RXERR (1UL << 13U)
#define UCPD_SR_TYPECEVT1 (1UL << 14U)
#define UCPD_SR_TYPECEVT2 (1UL << 15U)
/* Each CC line has a 2-bit state: (SR & CC1_Msk) >> 16 and (SR & CC2_Msk) >> 18 give values 0 to
   3. */
#define UCPD_SR_TYPEC_VSTATE_CC1_Pos 16U
#define UCPD_SR_TYPEC_VSTATE_CC1_Msk (3UL << UCPD_SR_TYPEC_VSTATE_CC1_Pos)
#define UCPD_SR_TYPEC_VSTATE_CC2_Pos 18U
#define UCPD_SR_TYPEC_VSTATE_CC2_Msk (3UL << UCPD_SR_TYPEC_VSTATE_CC2_Pos)
#define UCPD_SR_FRSEVT (1UL << 20U)
#define UCPD_TX_ORDSETR_SOP 0x8E318UL /* Sync-1, Sync-1, Sync-1, Sync-2 */
/* RXORDSET is 3 bits, and code 0 is SOP. RXPAYSZ is 10 bits, up to 1023. */
#define UCPD_RX_ORDSETR_RXORDSET_Msk (7UL << 0U) /* 0: SOP */
#define UCPD_RX_PAYSZR_RXPAYSZ_Msk 0x3FFUL
/* GPDMA request lines of the UCPD. */
#define UCPD1_DMA_REQUEST_TX 90U
#define UCPD1_DMA_REQUEST_RX 91U

/* --- where the blocks are ------------------------------------------------------------- */
#ifdef KESTRUM_DEVICE_SIM
extern FLASH_TypeDef sim_FLASH;
extern RCC_TypeDef sim_RCC;
extern PWR_TypeDef sim_PWR;
/* Ten entries, indexed 0 for port A through 9 for port J, as the GPIOx macros below read them. */
extern GPIO_TypeDef sim_GPIO[10];
extern EXTI_TypeDef sim_EXTI;
extern RNG_TypeDef sim_RNG;
extern RTC_TypeDef sim_RTC;
extern TAMP_TypeDef sim_TAMP;
extern SYSCFG_TypeDef sim_SYSCFG;
extern ICACHE_TypeDef sim_ICACHE;
extern DBGMCU_TypeDef sim_DBGMCU;
extern SDMMC_TypeDef sim_SDMMC1;
/* The index order is the one the USARTn and UARTn macros below use. */
extern USART_TypeDef sim_USART[6]; /* USART1, USART2, USART3, UART4, UART5, USART6 */
extern DMA_TypeDef sim_GPDMA1;
extern I2C_TypeDef sim_I2C1;
extern SPI_TypeDef sim_SPI[2]; /* SPI1, SPI2 */
extern SAI_TypeDef sim_SAI1;
extern OCTOSPI_TypeDef sim_OCTOSPI1;
extern OCTOSPIM_TypeDef sim_OCTOSPIM;
extern TIM_TypeDef sim_TIM5;
extern TIM_TypeDef sim_TIM6;
extern TIM_TypeDef sim_TIM8;
extern UCPD_TypeDef sim_UCPD1;
/* Backup SRAM is a plain byte array of BKPSRAM_SIZE. It is not a register struct, and BKPSRAM_BASE
   below points at it. */
extern uint8_t sim_BKPSRAM[BKPSRAM_SIZE];
/* In the simulated build the block names expand to the addresses of the model objects, so code
   such as FLASH->NSCR compiles unchanged in both builds. */
#define FLASH (&sim_FLASH)
#define RCC (&sim_RCC)
#define PWR (&sim_PWR)
#define GPIOA (&sim_GPIO[0])
#define GPIOB (&sim_GPIO[1])
#define GPIOC (&sim_GPIO[2])
#define GPIOD (&sim_GPIO[3])
#define GPIOE (&sim_GPIO[4])
#define GPIOF (&sim_GPIO[5])
#define GPIOG (&sim_GPIO[6])
#define GPIOH (&sim_GPIO[7])
#define GPIOI (&sim_GPIO[8])
#define GPIOJ (&sim_GPIO[9])
#define EXTI (&sim_EXTI)
#define RNG (&sim_RNG)
#define RTC (&sim_RTC)
#define TAMP (&sim_TAMP)
#define SYSCFG (&sim_SYSCFG)
#define ICACHE (&sim_ICACHE)
#define DBGMCU (&sim_DBGMCU)
#define SDMMC1 (&sim_SDMMC1)
#define USART1 (&sim_USART[0])
#define USART2 (&sim_USART[1])
#define USART3 (&sim_USART[2])
#define UART4 (&sim_USART[3])
#define UART5 (&sim_USART[4])
#define USART6 (&sim_USART[5])
#define GPDMA1 (&sim_GPDMA1)
#define I2C1 (&sim_I2C1)
#define SPI1 (&sim_SPI[0])
#define SPI2 (&sim_SPI[1])
#define SAI1 (&sim_SAI1)
#define OCTOSPI1 (&sim_OCTOSPI1)
#define OCTOSPIM (&sim_OCTOSPIM)
#define TIM5 (&sim_TIM5)
#define TIM6 (&sim_TIM6)
#define TIM8 (&sim_TIM8)
#define UCPD1 (&sim_UCPD1)
/* The array decays to uint8_t*, the same type as the device cast of BKPSRAM_BASE. */
#define BKPSRAM_BASE (sim_BKPSRAM)
#ifdef KESTRUM_DEVICE_MPU_BLOCK
/* Only present when this header declared MPU_Type above. Otherwise MPU keeps the core header's
   definition. */
extern MPU_Type sim_MPU;
#define MPU (&sim_MPU)
#endif

/* Stores into and reads of the flash array and the chip's information words go
 * through the bus of the simulated board. */
void sim_bus_write64(uint32_t address, uint64_t value);
/* Both builds give the same three kestrum_bus_ wrappers, and board code calls those instead of
   dereferencing chip addresses itself. The 64-bit store serves the flash array, the 16-bit read
   serves words such as FLASHSIZE_BASE, and the pointer call gives a readable view of `size` bytes
   at a chip address. */
uint16_t sim_bus_read16(uint32_t address);
const void* sim_bus_pointer(uint32_t address, size_t size);
static inline void kestrum_bus_write64(uint32_t address, uint64_t value) { sim_bus_write64(address, value); }
static inline uint16_t kestrum_bus_read16(uint32_t address) { return sim_bus_read16(address); }
static inline const void* kestrum_bus_pointer(uint32_t address, size_t size) {
    return sim_bus_pointer(address, size);
}
/* The address a DMA master (SDMMC's internal DMA) is given for `size` bytes at
 * `buffer`: the board's memory map places host memory in the chip's address space. */
uint32_t sim_memory_bus_address(const void* host, size_t length);
/* On the simulated board the host pointer is converted to a chip address, and the length is passed
   along with it. The device build further down simply casts the pointer. */
static inline uint32_t kestrum_dma_address(const void* buffer, size_t size) {
    return sim_memory_bus_address(buffer, size);
}
#else
/* Device build: each block name is a cast of its fixed peripheral address, so block->REG is a
   direct volatile access at base plus the member's offset. */
#define FLASH ((FLASH_TypeDef*)0x40022000UL)
#define RCC ((RCC_TypeDef*)0x46020C00UL)
#define PWR ((PWR_TypeDef*)0x46020800UL)
#define GPIOA ((GPIO_TypeDef*)0x42020000UL)
#define GPIOB ((GPIO_TypeDef*)0x42020400UL)
#define GPIOC ((GPIO_TypeDef*)0x42020800UL)
#define GPIOD ((GPIO_TypeDef*)0x42020C00UL)
#define GPIOE ((GPIO_TypeDef*)0x42021000UL)
#define GPIOF ((GPIO_TypeDef*)0x42021400UL)
#define GPIOG ((GPIO_TypeDef*)0x42021800UL)
#define GPIOH ((GPIO_TypeDef*)0x42021C00UL)
#define GPIOI ((GPIO_TypeDef*)0x42022000UL)
#define GPIOJ ((GPIO_TypeDef*)0x42022400UL)
#define EXTI ((EXTI_TypeDef*)0x46022000UL)
#define RNG ((RNG_TypeDef*)0x420C0800UL)
#define RTC ((RTC_TypeDef*)0x46007800UL)
#define TAMP ((TAMP_TypeDef*)0x46007C00UL)
#define SYSCFG ((SYSCFG_TypeDef*)0x46000400UL)
#define ICACHE ((ICACHE_TypeDef*)0x40030400UL)
#define DBGMCU ((DBGMCU_TypeDef*)0xE0044000UL)
#define SDMMC1 ((SDMMC_TypeDef*)0x420C8000UL)
#define USART1 ((USART_TypeDef*)0x40013800UL)
#define USART2 ((USART_TypeDef*)0x40004400UL)
#define USART3 ((USART_TypeDef*)0x40004800UL)
#define UART4 ((USART_TypeDef*)0x40004C00UL)
#define UART5 ((USART_TypeDef*)0x40005000UL)
#define USART6 ((USART_TypeDef*)0x40006400UL)
#define GPDMA1 ((DMA_TypeDef*)0x40020000UL)
#define I2C1 ((I2C_TypeDef*)0x40005400UL)
#define SPI1 ((SPI_TypeDef*)0x40013000UL)
#define SPI2 ((SPI_TypeDef*)0x40003800UL)
#define SAI1 ((SAI_TypeDef*)0x40015400UL)
#define OCTOSPI1 ((OCTOSPI_TypeDef*)0x420D1400UL)
#define OCTOSPIM ((OCTOSPIM_TypeDef*)0x420C4000UL)
#define TIM5 ((TIM_TypeDef*)0x40000C00UL)
#define TIM6 ((TIM_TypeDef*)0x40001000UL)
#define TIM8 ((TIM_TypeDef*)0x40013400UL)
#define UCPD1 ((UCPD_TypeDef*)0x4000DC00UL)
#define BKPSRAM_BASE ((uint8_t*)0x40036400UL)
#ifdef KESTRUM_DEVICE_MPU_BLOCK
/* Defined only when this header declared MPU_Type. Otherwise MPU keeps the core header's
   definition. */
#define MPU ((MPU_Type*)0xE000ED90UL)
#endif
/* A single volatile 64-bit store to the given chip address, reached through a cast via uintptr_t. */
static inline void kestrum_bus_write64(uint32_t address, uint64_t value) {
    *(volatile uint64_t*)(uintptr_t)address = value;
}
/* A volatile halfword load, so FLASHSIZE_BASE is read as 16 bits, not as part of a wider word. */
static inline uint16_t kestrum_bus_read16(uint32_t address) { return *(volatile uint16_t*)(uintptr_t)address; }
/* On the device a chip address already is a readable pointer, so `size` is not needed and is
   discarded. */
static inline const void* kestrum_bus_pointer(uint32_t address, size_t size) {
    (void)size;
    return (const void*)(uintptr_t)address;
}
/* The buffer pointer is cast to 32 bits unchanged. `size` only matters to the simulated mapping. */
static inline uint32_t kestrum_dma_address(const void* buffer, size_t size) {
    (void)size;
    return (uint32_t)(uintptr_t)buffer;
}
#endif

/* The core clock, as CMSIS keeps it. */
#ifdef __cplusplus
extern "C" {
#endif
/* C linkage lets C and C++ units share one symbol. SysTick_Config takes cycles per period, so a 1
   ms tick is SystemCoreClock / 1000. At 160000000 that is 160000, whose LOAD value 159999 is
   within SysTick_LOAD_RELOAD_Msk, and SysTick_Config returns 0. */
extern uint32_t SystemCoreClock;
#ifdef __cplusplus
}
#endif

#endif
