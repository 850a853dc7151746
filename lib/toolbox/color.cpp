/*
 * Splits a 0xRRGGBB value into a Color's three channel bytes; values above 24 bits are fatal.
 */
#include "lib/toolbox/color.h"

#include "core/check.h"

Color color_hex_to_rgb(uint32_t hex) {
    vexo_check(hex < 0x1000000U);
    Color color;
    color.r = static_cast<uint8_t>(hex >> 16);
    color.g = static_cast<uint8_t>(hex >> 8);
    color.b = static_cast<uint8_t>(hex);
    return color;
}
