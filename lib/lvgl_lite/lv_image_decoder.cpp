/*
 * Turns image bytes into a new draw buffer: PNG data goes to the PNG decoder, anything else is
 * parsed as the native format, a 12-byte image header followed by rows of pixels. A file is read
 * whole through the file-system layer into a temporary heap block and decoded from memory.
 */
#include "lv_image_decoder.h"

#include <stdlib.h>
#include <string.h>

#include "lv_color.h"
#include "lv_fs.h"
#include "lv_log.h"
#include "lv_png.h"

namespace {

constexpr uint32_t kHeaderSize = 12;
// Larger files are not pictures for displays of this size.
constexpr uint32_t kMaxFileSize = 256 * 1024;

lv_draw_buf_t* decode_native(const uint8_t* data, uint32_t size) {
    if (size < kHeaderSize) return nullptr;
    lv_image_header_t header;
    memcpy(&header, data, kHeaderSize);
    // The file's colour format is checked as a number before it becomes one of ours.
    const uint32_t raw_cf = header.cf;
    if (header.magic != LV_IMAGE_HEADER_MAGIC || header.w == 0 || header.h == 0 ||
        (raw_cf != LV_COLOR_FORMAT_L8 && raw_cf != LV_COLOR_FORMAT_A8 && raw_cf != LV_COLOR_FORMAT_RGB888 &&
         raw_cf != LV_COLOR_FORMAT_ARGB8888 && raw_cf != LV_COLOR_FORMAT_XRGB8888)) {
        return nullptr;
    }
    const lv_color_format_t cf = static_cast<lv_color_format_t>(raw_cf);
    // A stride of 0 means tightly packed rows: a 10-pixel-wide ARGB8888 picture gets 10 * 4 = 40
    // bytes.
    const uint32_t stride = header.stride != 0 ? header.stride : header.w * lv_color_format_get_size(cf);
    // A given stride must hold a full row, and the data after the header must hold all h rows.
    if (stride < header.w * lv_color_format_get_size(cf) || size - kHeaderSize < stride * header.h) return nullptr;
    lv_draw_buf_t* buf = lv_draw_buf_create(header.w, header.h, cf, stride);
    memcpy(buf->data, data + kHeaderSize, stride * header.h);
    return buf;
}

}  // namespace

lv_draw_buf_t* lv_image_decode_data(const uint8_t* data, uint32_t size) {
    if (lv_png_is_png(data, size)) return lv_png_decode(data, size);
    return decode_native(data, size);
}

lv_draw_buf_t* lv_image_decode_file(const char* path) {
    lv_fs_file_t file;
    if (lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        LV_LOG_WARN("cannot open %s", path);
        return nullptr;
    }
    uint32_t size = 0;
    // The size comes from seeking to the end; if tell reports nothing, size stays 0 and nothing is
    // decoded.
    lv_fs_seek(&file, 0, LV_FS_SEEK_END);
    lv_fs_tell(&file, &size);
    lv_fs_seek(&file, 0, LV_FS_SEEK_SET);
    lv_draw_buf_t* picture = nullptr;
    if (size > 0 && size <= kMaxFileSize) {
        uint8_t* data = static_cast<uint8_t*>(malloc(size));
        uint32_t read = 0;
        // A short read counts as failure and is not decoded.
        if (lv_fs_read(&file, data, size, &read) == LV_FS_RES_OK && read == size) {
            picture = lv_image_decode_data(data, size);
        }
        free(data);
    }
    lv_fs_close(&file);
    if (picture == nullptr) LV_LOG_WARN("cannot decode %s", path);
    return picture;
}
