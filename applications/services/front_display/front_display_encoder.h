/* The front panel's LED driver chain as a bitstream: the commands the chain decodes
 * from the length of the latch pulse, its configuration registers, the two lookup
 * tables (gamma with brightness, transmit slot to frame pixel) and the encoding of a
 * 72 x 16 frame and of a register write into the two-line stream (latch and data, two
 * bits per clock, four clocks a byte) that the transfer hardware clocks out. Pure
 * functions: no hardware, no kernel. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_ENCODER_H
#define KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_ENCODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72U
#define FRONT_DISPLAY_HEIGHT 16U
#define FRONT_DISPLAY_BYTES_PER_PIXEL 3U
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * FRONT_DISPLAY_BYTES_PER_PIXEL)
/* 384 transfers of three pixel slots, each slot three 16-bit words of four bytes. */
#define FRONT_DISPLAY_TRANSFERS 384U
#define FRONT_DISPLAY_INDEX_LUT_SIZE (FRONT_DISPLAY_TRANSFERS * 3U)
#define FRONT_DISPLAY_SPI_BUF_SIZE (FRONT_DISPLAY_INDEX_LUT_SIZE * 3U * 4U)
#define FRONT_DISPLAY_GAMMA_LUT_SIZE 256U
/* A register write: the preactive word and three groups of three data words. */
#define FRONT_DISPLAY_REG_WRITE_SIZE 40U
#define FRONT_DISPLAY_GAMMA 0.35f
/* The brightness value that selects the light-level mapping. */
#define FRONT_DISPLAY_BRIGHTNESS_AUTO 255

/* A command is the number of clocks at the end of a word during which the latch line
 * is held high. */
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

/* The chips' configuration registers, fields from bit 0 upward. */
typedef struct {
    uint16_t test_0_2 : 3;
    uint16_t pwm_c : 1;
    uint16_t data_mapping_en : 2;
    uint16_t opt_lvl : 2;
    uint16_t scan_line : 5;
    uint16_t test_13 : 1;
    uint16_t open_det_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg1;

typedef struct {
    uint16_t text_ghost_opt_dis : 1;
    uint16_t igain : 8;
    uint16_t i_div4n : 1;
    uint16_t blanking : 5;
    uint16_t reserved : 1;
} LedDriverCfg2;

typedef struct {
    uint16_t test_cfg : 2;
    uint16_t up_sel : 1;
    uint16_t test_3 : 1;
    uint16_t pwm_add : 4;
    uint16_t reg_en : 1;
    uint16_t reg_map_sel : 1;
    uint16_t test_10_11 : 2;
    uint16_t test_12_14 : 3;
    uint16_t reserved_15 : 1;
} LedDriverCfg3;

typedef struct {
    uint16_t mapping_en : 1;
    uint16_t trim_adj : 2;
    uint16_t trim_add_en : 1;
    uint16_t dn_sel : 2;
    uint16_t dn_en : 1;
    uint16_t open_scan : 1;
    uint16_t test_8_9 : 2;
    uint16_t test_10_11 : 2;
    uint16_t test_12 : 1;
    uint16_t test_13 : 1;
    uint16_t pwm_add_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg4;

/* Transmit index i (0 ... 1151) to the frame pixel it carries (row x 72 + column). */
void front_display_index_lut_build(uint16_t* index_lut);

/* Channel value to 16-bit PWM value: min(brightness, 100) % of full scale on a curve
 * of exponent 1 / gamma. */
void front_display_gamma_lut_generate(uint16_t* gamma_lut, float gamma, uint8_t brightness);

/* The frame (72 x 16 pixels, three bytes each, row-major) as the 13824-byte stream of
 * 384 transfers, each ending in a data latch. */
void front_display_frame_encode(uint8_t* spi_buf, const uint8_t* frame, const uint16_t* gamma_lut,
                                const uint16_t* index_lut);

/* One 16-bit word as four bytes at `out`, with command `command` on its last clocks
 * (at most 16). */
void led_driver_word_encode(uint8_t* out, uint16_t value, uint32_t command);

/* The 40 bytes of a register write: a preactive word, then (data[2], data[1], data[0])
 * three times, the command on the last group's words. data[2] reaches the chips that
 * take a pixel's byte 0, data[0] those that take its byte 2. */
void led_driver_reg_write_encode(uint8_t* out, LedDriverCommand command, const uint16_t* data);

/* Light level (0 ... 10 used) to brightness in percent: 25 ... 100. */
uint8_t front_display_light_sensor_level_to_brightness(uint32_t level);

/* The brightness to apply: the user's setting, or the light-level mapping when the
 * setting is automatic. A setting outside 0 ... 255 (from the settings file) is held
 * at its limit instead of wrapping. */
uint8_t front_display_get_brightness(int brightness_override, uint32_t sensor_level);

#ifdef __cplusplus
}
#endif

#endif
