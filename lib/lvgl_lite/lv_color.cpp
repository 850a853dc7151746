/*
 * Builds and combines colours stored as blue, green, red bytes, and maps colour formats to their
 * pixel sizes.
 */
#include "lv_color.h"

lv_color_t lv_color_hex(uint32_t rgb) {
    // 0xRRGGBB is split into its bytes and reordered into the blue-first layout; e.g. 0x123456
    // gives blue 0x56, green 0x34 and red 0x12.
    return {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
            static_cast<uint8_t>((rgb >> 16) & 0xFF)};
}

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) { return {b, g, r}; }

lv_color_t lv_color_white(void) { return {0xFF, 0xFF, 0xFF}; }

lv_color_t lv_color_black(void) { return {0, 0, 0}; }

uint32_t lv_color_to_u32(lv_color_t color) {
    // Alpha is always set to full opacity.
    return 0xFF000000u | (static_cast<uint32_t>(color.red) << 16) | (static_cast<uint32_t>(color.green) << 8) |
           color.blue;
}

uint8_t lv_color_luminance(lv_color_t color) {
    // The weights sum to 256, so the shift by 8 keeps white at 255.
    return static_cast<uint8_t>((color.red * 77u + color.green * 151u + color.blue * 28u) >> 8);
}

static uint8_t mix_channel(uint8_t a, uint8_t b, uint8_t mix) {
    // Adding 127 before dividing by 255 rounds to nearest; e.g. 255 and 0 with mix 128 give (32640
    // + 127) / 255 = 128.
    return static_cast<uint8_t>((a * static_cast<uint32_t>(mix) + b * static_cast<uint32_t>(255 - mix) + 127) / 255);
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    return {mix_channel(c1.blue, c2.blue, mix), mix_channel(c1.green, c2.green, mix), mix_channel(c1.red, c2.red, mix)};
}

uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
            return 1;
        case LV_COLOR_FORMAT_RGB888:
            return 3;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            return 4;
        default:
            return 0;
    }
}

bool lv_color_eq(lv_color_t c1, lv_color_t c2) {
    return c1.red == c2.red && c1.green == c2.green && c1.blue == c2.blue;
}
