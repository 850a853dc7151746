/* The front panel's data path: OCTOSPI1 clocking the LED driver chain's two lines (IO1
 * the latch, IO0 the data, two bits a clock) in indirect write mode, fed by a GPDMA
 * channel, with the frame transfer armed to start at the end of a scan cycle. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_TRANSFER_H
#define KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_TRANSFER_H

#include <stdint.h>

#include "applications/services/front_display/front_display_driver.h"
#include "hal/vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* GPDMA request of OCTOSPI1. */
#define FRONT_DISPLAY_OCTOSPI_DMA_REQUEST 40U

extern const GpioPin gpio_front_display_dclk_ospi_clk;
extern const GpioPin gpio_front_display_sdi_ospi_d0;
extern const GpioPin gpio_front_display_le_ospi_d1;

void octospi_init(void);
void octospi_deinit(void);
void octospi_dma_init(FrontDisplayDriver* driver);
void octospi_dma_deinit(FrontDisplayDriver* driver);
/* Programs the transfer channel for `len` bytes from `buf`, leaving it stopped. */
void octospi_send_buf_prepare(FrontDisplayDriver* driver, const uint8_t* buf, uint32_t len);
/* Polls until the transfer channel is idle, then clears its transfer-complete flag. */
void octospi_wait_end(FrontDisplayDriver* driver);

/* Arms the transfer of the whole `spi_buf`: it starts at the end of the current scan cycle. */
void front_display_driver_send_buffer(FrontDisplayDriver* driver);
/* Enables the transfer channel: the prepared transfer starts. */
void front_display_driver_send_buf_start(void);
/* During the start-up frames: the Vsync command, straight into the data register. */
void front_display_driver_vsync_trig(void);

#ifdef __cplusplus
}
#endif

#endif
