// The two bring-up stages of the board, in their fixed order.
#include "hal/vexo_hal.h"

#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_clock.h"
#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_dma.h"
#include "hal/vexo_hal_flash.h"
#include "hal/vexo_hal_i2c.h"
#include "hal/vexo_hal_interrupt.h"
#include "hal/vexo_hal_mpu.h"
#include "hal/vexo_hal_nvm.h"
#include "hal/vexo_hal_os.h"
#include "hal/vexo_hal_random.h"
#include "hal/vexo_hal_resources.h"
#include "hal/vexo_hal_rtc.h"
#include "hal/vexo_hal_sai.h"
#include "hal/vexo_hal_sd.h"
#include "hal/vexo_hal_serial_control.h"
#include "hal/vexo_hal_spi.h"
#include "hal/vexo_hal_usb.h"

extern "C" {

// The cortex step runs first: it installs the interrupt vectors and starts the cycle counter. The
// DMA step switches on the GPDMA1 and LPDMA1 clocks through the bus gating. Early bus set-up
// itself leaves every clock off.
void vexo_hal_init_early(void) {
    vexo_hal_cortex_init_early();
    vexo_hal_clock_init_early();
    vexo_hal_bus_init_early();
    vexo_hal_dma_init_early();
    vexo_hal_resources_init_early();
    vexo_hal_os_init();
    vexo_hal_spi_config_init_early();
    vexo_hal_i2c_init_early();
    vexo_hal_rtc_init_early();
    vexo_hal_nvm_init_early();
}

// Reverse order of the early stage, for the steps that have an undo. The clock step comes last and
// stops SysTick.
void vexo_hal_deinit_early(void) {
    vexo_hal_rtc_deinit_early();
    vexo_hal_i2c_deinit_early();
    vexo_hal_resources_deinit_early();
    vexo_hal_dma_deinit_early();
    vexo_hal_bus_deinit_early();
    vexo_hal_clock_deinit_early();
}

// The clock step comes early: vexo_hal_clock_get_freq, used for the SD/MMC and SAI kernel clocks,
// is fatal unless PLL1 runs from the crystal.
void vexo_hal_init(void) {
    vexo_hal_mpu_init();
    vexo_hal_clock_init();
    vexo_hal_nvm_init();
    vexo_hal_sdmmc_init(false);
    vexo_hal_random_init();
    vexo_hal_serial_control_init();
    vexo_hal_rtc_init();
    vexo_hal_interrupt_init();
    vexo_hal_flash_init();
    vexo_hal_spi_config_init();
    vexo_hal_i2c_init();
    vexo_hal_usb_init();
    vexo_hal_sai_init();
}

}  // extern "C"
