// What the SDMMC1 model adds to the controller's registers (hal/stm32u5/stm32u5xx.h,
// where kestrum_dma_address gives the DMA its bus addresses from the board's memory map).
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SDMMC_REGS_H
#define KESTRUM_PLATFORM_SIM_CHIP_SDMMC_REGS_H

#include "hal/stm32u5/stm32u5xx.h"

constexpr int kSimSdmmc1IrqLine = 78;  // SDMMC1_IRQn

#endif
