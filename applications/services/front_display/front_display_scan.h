/* The front panel's scan: a shift register fed by SPI2 from a circular GPDMA channel,
 * one scan code per line on TIM5's update, latched by TIM5's channel 2; the chain's
 * grey-scale clock from TIM8, one run per line; the frame-start point at count 170 of
 * the line after a scan cycle ends. All free-running hardware: no interrupt per line. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_SCAN_H
#define KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_SCAN_H

#include <stdbool.h>
#include <stdint.h>

#include "hal/vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_SCAN_LINES 24U
/* The code that selects no line: outputs off. */
#define FRONT_DISPLAY_SCAN_CODE_OFF 0x20U
/* GPDMA request of SPI2's transmitter and the trigger of TIM5's update. */
#define FRONT_DISPLAY_SCAN_DMA_REQUEST 9U
#define FRONT_DISPLAY_SCAN_DMA_TRIGGER 46U

typedef struct {
    uint32_t dma_link_node[8];
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
} FrontDisplayScan;

extern FrontDisplayScan led_scan;

extern const GpioPin gpio_front_display_gclk;
extern const GpioPin gpio_front_display_scan_clk;
extern const GpioPin gpio_front_display_scan_sdi;
extern const GpioPin gpio_front_display_scan_latch;

void front_display_scan_init(void);
void front_display_scan_deinit(void);
/* Starts TIM5's counter: the scan runs from here on. */
void front_display_scan_start(void);
/* The 24 line codes, or 24 times the off code. */
void front_display_scan_output_enable(bool enable);
/* The next end of a scan cycle arms the frame start. */
void front_display_scan_data_sync_enable(void);

/* TIM5's line; the frame-start point. */
void TIM5_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif
