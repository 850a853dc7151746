// The SDMMC1 controller's registers, with the chip's names, offsets and bits, for the
// simulated board (on the device the vendor's device header defines them).
#ifndef KESTRUM_PLATFORM_SIM_MODELS_SDMMC_REGS_H
#define KESTRUM_PLATFORM_SIM_MODELS_SDMMC_REGS_H

#include <cstdint>

#include "platform/sim/sim_memory.h"
#include "platform/sim/sim_reg.h"

struct SDMMC_TypeDef {
  KESTRUM_REG(uint32_t) POWER;     // 0x00
  KESTRUM_REG(uint32_t) CLKCR;     // 0x04
  KESTRUM_REG(uint32_t) ARG;       // 0x08
  KESTRUM_REG(uint32_t) CMD;       // 0x0C
  KESTRUM_REG(uint32_t) RESPCMD;   // 0x10
  KESTRUM_REG(uint32_t) RESP1;     // 0x14
  KESTRUM_REG(uint32_t) RESP2;     // 0x18
  KESTRUM_REG(uint32_t) RESP3;     // 0x1C
  KESTRUM_REG(uint32_t) RESP4;     // 0x20
  KESTRUM_REG(uint32_t) DTIMER;    // 0x24
  KESTRUM_REG(uint32_t) DLEN;      // 0x28
  KESTRUM_REG(uint32_t) DCTRL;     // 0x2C
  KESTRUM_REG(uint32_t) DCOUNT;    // 0x30
  KESTRUM_REG(uint32_t) STA;       // 0x34
  KESTRUM_REG(uint32_t) ICR;       // 0x38
  KESTRUM_REG(uint32_t) MASK;      // 0x3C
  KESTRUM_REG(uint32_t) ACKTIME;   // 0x40
  uint32_t RESERVED0[3];           // 0x44
  KESTRUM_REG(uint32_t) IDMACTRL;  // 0x50
  KESTRUM_REG(uint32_t) IDMABSIZE; // 0x54
  KESTRUM_REG(uint32_t) IDMABASE0; // 0x58
  KESTRUM_REG(uint32_t) IDMABASE1; // 0x5C
  uint32_t RESERVED1[8];           // 0x60
  KESTRUM_REG(uint32_t) FIFO;      // 0x80
};

extern SDMMC_TypeDef sim_SDMMC1;
#define SDMMC1 (&sim_SDMMC1)
constexpr int kSimSdmmc1IrqLine = 78;  // SDMMC1_IRQn

// The internal DMA takes a 32-bit bus address for `length` bytes at `buffer` (on the
// device the buffer's own address); the simulated board's memory map gives it.
#define SDMMC_DMA_ADDRESS(buffer, length) sim_memory_bus_address((buffer), (length))

#define SDMMC_POWER_PWRCTRL (3UL << 0)
#define SDMMC_POWER_PWRCTRL_ON (3UL << 0)

#define SDMMC_CLKCR_CLKDIV (0x3FFUL << 0)
#define SDMMC_CLKCR_PWRSAV (1UL << 12)
#define SDMMC_CLKCR_WIDBUS (3UL << 14)
#define SDMMC_CLKCR_WIDBUS_0 (1UL << 14)  // 4-bit bus
#define SDMMC_CLKCR_WIDBUS_1 (1UL << 15)  // 8-bit bus
#define SDMMC_CLKCR_NEGEDGE (1UL << 16)
#define SDMMC_CLKCR_HWFC_EN (1UL << 17)
#define SDMMC_CLKCR_DDR (1UL << 18)
#define SDMMC_CLKCR_BUSSPEED (1UL << 19)

#define SDMMC_CMD_CMDINDEX (0x3FUL << 0)
#define SDMMC_CMD_CMDTRANS (1UL << 6)
#define SDMMC_CMD_CMDSTOP (1UL << 7)
#define SDMMC_CMD_WAITRESP (3UL << 8)
#define SDMMC_CMD_WAITRESP_0 (1UL << 8)  // short response
#define SDMMC_CMD_WAITRESP_1 (1UL << 9)  // with WAITRESP_0: long response
#define SDMMC_CMD_CPSMEN (1UL << 12)

#define SDMMC_DCTRL_DTEN (1UL << 0)
#define SDMMC_DCTRL_DTDIR (1UL << 1)  // card to controller
#define SDMMC_DCTRL_DTMODE (3UL << 2)
#define SDMMC_DCTRL_DBLOCKSIZE (0xFUL << 4)
#define SDMMC_DCTRL_DBLOCKSIZE_Pos 4U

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

#define SDMMC_MASK_DCRCFAILIE (1UL << 1)
#define SDMMC_MASK_DTIMEOUTIE (1UL << 3)
#define SDMMC_MASK_TXUNDERRIE (1UL << 4)
#define SDMMC_MASK_RXOVERRIE (1UL << 5)
#define SDMMC_MASK_DATAENDIE (1UL << 8)

#define SDMMC_IDMA_IDMAEN (1UL << 0)

#endif
