/* 24-bit colours as the displays take them. */
#ifndef KESTRUM_LIB_TOOLBOX_COLOR_H
#define KESTRUM_LIB_TOOLBOX_COLOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

/* 0xRRGGBB into its channels; a value above 24 bits is fatal. */
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}
#endif

#endif
