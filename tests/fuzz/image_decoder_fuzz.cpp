// Arbitrary bytes as an image file from the card: the native-format reader and the PNG
// decoder (libpng) either refuse them or return a picture whose buffer holds every row
// the header promises; nothing they allocate is left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lib/lvgl_lite/lv_color.h"
#include "lib/lvgl_lite/lv_image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lv_draw_buf_t* picture = lv_image_decode_data(data, static_cast<uint32_t>(size));
    if (picture == nullptr) return 0;
    const lv_image_header_t& header = picture->header;
    const uint32_t px = lv_color_format_get_size(static_cast<lv_color_format_t>(header.cf));
    if (header.w == 0 || header.h == 0 || px == 0 || header.stride < header.w * px ||
        picture->data_size < header.stride * header.h) {
        std::abort();
    }
    // Every pixel is there to be read.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < header.stride * header.h; i++) sum = sum + picture->data[i];
    lv_draw_buf_destroy(picture);
    return 0;
}
