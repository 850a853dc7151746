// Bitstream of the front panel's LED driver chain.
#include "applications/services/front_display/front_display_encoder.h"

#include <math.h>
#include <string.h>

namespace {

// Nibble bit b to byte bit 2b: the data line is the lower bit of each clock's pair.
constexpr uint8_t interleave_lut[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                        0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kWordClocks = 16;
constexpr uint32_t kScanRows = 16;
constexpr uint32_t kSegmentColumns = 24;
constexpr uint32_t kMaxBrightness = 100;

// The latch line of the last `clocks` clocks of a word (the higher bit of each pair),
// as the word's 32 bits with byte 0 most significant.
constexpr uint32_t latch_bits(uint32_t clocks) {
    uint32_t bits = 0;
    for(uint32_t i = 0; i < clocks && i < kWordClocks; ++i) bits |= 1UL << (2 * i);
    return bits << 1;
}

}  // namespace

extern "C" {

void front_display_index_lut_build(uint16_t* index_lut) {
    for(uint32_t i = 0; i < FRONT_DISPLAY_INDEX_LUT_SIZE; ++i) {
        const uint32_t k = (i / 3) % kScanRows;
        const uint32_t r = i % 3;
        const uint32_t column = i / (3 * kScanRows) + (2 - r) * kSegmentColumns;
        // Each column position carries the rows 15 ... 8, then 0 ... 7.
        const uint32_t row = k < 8 ? 15 - k : k - 8;
        index_lut[i] = static_cast<uint16_t>(row * FRONT_DISPLAY_WIDTH + column);
    }
}

void front_display_gamma_lut_generate(uint16_t* gamma_lut, float gamma, uint8_t brightness) {
    const uint32_t limited = brightness < kMaxBrightness ? brightness : kMaxBrightness;
    const uint32_t scale = limited * 65535U / 100U;
    for(uint32_t v = 0; v < FRONT_DISPLAY_GAMMA_LUT_SIZE; ++v) {
        const float product = static_cast<float>(scale) * powf(static_cast<float>(v) / 255.0f, 1.0f / gamma);
        gamma_lut[v] = static_cast<uint16_t>(product);
    }
}

void led_driver_word_encode(uint8_t* out, uint16_t value, uint32_t command) {
    const uint32_t latch = latch_bits(command);
    out[0] = static_cast<uint8_t>(interleave_lut[value >> 12] | (latch >> 24));
    out[1] = static_cast<uint8_t>(interleave_lut[(value >> 8) & 15U] | (latch >> 16));
    out[2] = static_cast<uint8_t>(interleave_lut[(value >> 4) & 15U] | (latch >> 8));
    out[3] = static_cast<uint8_t>(interleave_lut[value & 15U] | latch);
}

void front_display_frame_encode(uint8_t* spi_buf, const uint8_t* frame, const uint16_t* gamma_lut,
                                const uint16_t* index_lut) {
    uint8_t* out = spi_buf;
    for(uint32_t i = 0; i < FRONT_DISPLAY_INDEX_LUT_SIZE; ++i) {
        const uint8_t* pixel = frame + static_cast<uint32_t>(index_lut[i]) * FRONT_DISPLAY_BYTES_PER_PIXEL;
        // The third slot's last word ends the transfer with a data latch.
        const uint32_t last_command = (i % 3 == 2) ? LedDriverCmdDataLatch : LedDriverCmdNone;
        if((pixel[0] | pixel[1] | pixel[2]) == 0) {
            memset(out, 0, 3 * kWordBytes);
            out[3 * kWordBytes - 1] = static_cast<uint8_t>(latch_bits(last_command));
        } else {
            led_driver_word_encode(out, gamma_lut[pixel[0]], LedDriverCmdNone);
            led_driver_word_encode(out + kWordBytes, gamma_lut[pixel[1]], LedDriverCmdNone);
            led_driver_word_encode(out + 2 * kWordBytes, gamma_lut[pixel[2]], last_command);
        }
        out += 3 * kWordBytes;
    }
}

void led_driver_reg_write_encode(uint8_t* out, LedDriverCommand command, const uint16_t* data) {
    memset(out, 0, FRONT_DISPLAY_REG_WRITE_SIZE);
    led_driver_word_encode(out, 0, LedDriverCmdPreactive);
    const uint32_t n = command;
    // In the last group the command is spread from the end over as many words as it needs.
    const uint32_t on_data0 = n < kWordClocks ? n : kWordClocks;
    const uint32_t on_data1 = n > kWordClocks ? (n < 2 * kWordClocks ? n : 2 * kWordClocks) - kWordClocks : 0;
    const uint32_t on_data2 = n > 2 * kWordClocks ? n - 2 * kWordClocks : 0;
    uint8_t* word = out + kWordBytes;
    for(uint32_t group = 0; group < 3; ++group) {
        const bool last = group == 2;
        led_driver_word_encode(word, data[2], last ? on_data2 : 0);
        led_driver_word_encode(word + kWordBytes, data[1], last ? on_data1 : 0);
        led_driver_word_encode(word + 2 * kWordBytes, data[0], last ? on_data0 : 0);
        word += 3 * kWordBytes;
    }
}

uint8_t front_display_light_sensor_level_to_brightness(uint32_t level) {
    const uint32_t l = level < 10 ? level : 10;
    uint32_t brightness = 25 + (75 * l * l) / 100;
    if(brightness < 25) brightness = 25;
    if(brightness > kMaxBrightness) brightness = kMaxBrightness;
    return static_cast<uint8_t>(brightness);
}

uint8_t front_display_get_brightness(int brightness_override, uint32_t sensor_level) {
    if(brightness_override == FRONT_DISPLAY_BRIGHTNESS_AUTO) {
        return front_display_light_sensor_level_to_brightness(sensor_level);
    }
    if(brightness_override < 0) return 0;
    if(brightness_override > 255) return 255;
    return static_cast<uint8_t>(brightness_override);
}

}  // extern "C"
