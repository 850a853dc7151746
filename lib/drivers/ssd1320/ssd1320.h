/* The SSD1320 controller of the back panel (160 x 80 pixels, 16 grey levels) on SPI1,
 * through the back display's bus handle. Commands go with the data/command line low,
 * frame data with it high. */
#ifndef KESTRUM_LIB_DRIVERS_SSD1320_SSD1320_H
#define KESTRUM_LIB_DRIVERS_SSD1320_SSD1320_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hal/vexo_hal_spi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A packed frame: 80 rows of 80 bytes, two pixels a byte (the left one in the low nibble). */
#define SSD1320_FRAME_SIZE 6400

/* The initialisation table the panel is brought up with (`display_init_table_ssd1320`). */
extern const uint8_t display_init_table_ssd1320[66];

/* Powers the panel up: supply off, the initialisation table, a cleared picture, supply
 * on, display on. */
void ssd1320_init(void);
/* Sends one packed frame (SSD1320_FRAME_SIZE bytes) into the panel's memory. */
void ssd1320_draw(const uint8_t* buf);
/* Fills the panel's memory with black. */
void ssd1320_clear(void);
void ssd1320_set_contrast(uint8_t contrast);
/* Display off (true) or on (false). */
void ssd1320_sleep_mode(bool sleep);
/* Walks a table: 0xFF ends it, 0xFE and a byte wait that many milliseconds, a byte N of
 * 0 to 15 and N + 1 command bytes send one command. Anything else, or a table that
 * ends without 0xFF, is fatal. */
void ssd1320_send_init_sequence(const uint8_t* table, size_t table_len);
/* One command of `len` bytes, data/command low; the line stays low afterwards. */
void ssd1320_send_command(VexoHalSpiBusHandle* handle, uint8_t* command, size_t len);

#ifdef __cplusplus
}
#endif

#endif
