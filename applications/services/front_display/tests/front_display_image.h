// What the LED panel must show for a frame: each channel of the frame (blue, green,
// red in memory) through the gamma table at a brightness, as red, green, blue at the
// top byte of the 16-bit PWM value.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "applications/services/front_display/front_display_encoder.h"

namespace front_display_image {

inline std::vector<uint8_t> expected(const std::vector<uint8_t>& frame, uint8_t brightness) {
    std::array<uint16_t, FRONT_DISPLAY_GAMMA_LUT_SIZE> gamma{};
    front_display_gamma_lut_generate(gamma.data(), FRONT_DISPLAY_GAMMA, brightness);
    std::vector<uint8_t> image(frame.size());
    for(size_t p = 0; p < frame.size(); p += 3) {
        image[p + 0] = static_cast<uint8_t>(gamma[frame[p + 2]] >> 8);
        image[p + 1] = static_cast<uint8_t>(gamma[frame[p + 1]] >> 8);
        image[p + 2] = static_cast<uint8_t>(gamma[frame[p + 0]] >> 8);
    }
    return image;
}

inline bool dark(const std::vector<uint8_t>& pixels) {
    for(uint8_t v : pixels) {
        if(v != 0) return false;
    }
    return true;
}

}  // namespace front_display_image
