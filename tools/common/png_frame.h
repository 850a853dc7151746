// PNG pictures of display frames, for people to look at: the tests that need a picture
// and the simulator's display output write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PngFrameFormat {
    L8,      // one byte of luminance a pixel (the back panel)
    BGR888,  // blue, green, red bytes a pixel (the front panel)
};

// The frame (rows without padding) as a PNG file's bytes, grey or RGB, each pixel
// scaled up `scale` times in both directions so that small panels can be seen.
std::vector<uint8_t> png_frame_encode(const uint8_t* frame, int width, int height, PngFrameFormat format,
                                      int scale = 1);
// Writes the encoded frame; false with the reason in `error` when it cannot.
bool png_frame_write(const std::string& path, const uint8_t* frame, int width, int height, PngFrameFormat format,
                     int scale, std::string* error);
