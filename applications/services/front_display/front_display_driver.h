/* The front panel's LED driver chain as the service drives it: the driver's state (the
 * encoded frame, the lookup tables, its transfer channel and start-up counters), the
 * register set sent at every start, and frame sends. Called on the service thread; the
 * load-done callback runs in interrupt context. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_DRIVER_H
#define KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_DRIVER_H

#include <stdint.h>

#include "applications/services/front_display/front_display_encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FrontDisplayCallback)(void* context);

/* Frame transfers (and Vsync commands) of a start before the scan outputs go on. */
#define FRONT_DISPLAY_STARTUP_FRAMES 10U

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE];
    uint16_t gamma_lut[FRONT_DISPLAY_GAMMA_LUT_SIZE];
    uint16_t index_lut[FRONT_DISPLAY_INDEX_LUT_SIZE];
    uint32_t dma_channel;
    uint32_t refresh_count;
    uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

extern FrontDisplayDriver led_driver;

/* Clears the driver, builds the tables for `initial_brightness`, sets up the transfer
 * hardware and sends the register set. */
void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
/* Sends 11 black frames, 5 ms apart; the scan outputs go on when the last has left. */
void front_display_driver_start(void);
/* Encodes `frame_buf` (3456 bytes) and arms its transfer for the end of the scan cycle. */
void front_display_driver_send_frame(const uint8_t* frame_buf);
/* Rebuilds the gamma table: the next encoding uses it. */
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);

/* One register write to every chip of the chain: data[2] for the chips of a pixel's
 * byte 0 ... data[0] for those of byte 2; waits until it has left. */
void led_driver_write_reg(LedDriverCommand cmd, const uint16_t* data);

/* From the transfer-complete interrupt: counts the start-up frames, switches the scan
 * outputs on after them, afterwards reports each frame to the callback. */
void front_display_driver_transfer_done(void);

#ifdef __cplusplus
}
#endif

#endif
