/*
 * Encodes a raw display frame as PNG bytes in memory with libpng, and can write those bytes to a
 * file. png_frame_encode sends libpng's output through a callback that appends to a vector. It
 * widens each pixel by repeating it `scale` times in one row buffer, then writes that row `scale`
 * times, which scales the frame in both directions. png_frame_write encodes first and treats an
 * empty result as a frame that cannot be encoded, so it opens the file only when there are bytes
 * to put in it.
 */
#include "tools/common/png_frame.h"

#include <png.h>

#include <fstream>

namespace {

// libpng's write callback: the io pointer is the vector given to png_set_write_fn, so each piece
// of compressed output is added to its end.
void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The output is a vector in memory, so there is nothing to flush.
void no_flush(png_structp) {}

}  // namespace

std::vector<uint8_t> png_frame_encode(const uint8_t* frame, int width, int height, PngFrameFormat format,
                                      int scale) {
    std::vector<uint8_t> out;
    // An empty vector is the failure result; png_frame_write relies on it to tell a bad frame
    // apart.
    if (width <= 0 || height <= 0 || scale <= 0) return out;
    const bool grey = format == PngFrameFormat::L8;
    const int channels = grey ? 1 : 3;
    // Everything with a destructor exists before libpng may jump back here.
    std::vector<uint8_t> row(static_cast<size_t>(width) * scale * channels);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any error; the struct is freed and the partial output dropped, so
    // a failure still returns empty.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return out;
    }
    png_set_write_fn(png, &out, append, no_flush);
    // The PNG has the scaled size: a 240 x 64 frame at scale 2 becomes 480 x 128.
    png_set_IHDR(png, info, width * scale, height * scale, 8, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Rows have no padding, so pixel (x, y) starts at (y * width + x) * channels; at width
            // 100 in BGR888, (3, 2) starts at byte 609.
            const uint8_t* px = frame + (static_cast<size_t>(y) * width + x) * channels;
            for (int s = 0; s < scale; s++) {
                uint8_t* out_px = &row[(static_cast<size_t>(x) * scale + s) * channels];
                if (grey) {
                    out_px[0] = px[0];
                } else {  // blue, green, red in the frame; red, green, blue in the file
                    out_px[0] = px[2];
                    out_px[1] = px[1];
                    out_px[2] = px[0];
                }
            }
        }
        // Writing the same widened row `scale` times gives the vertical scaling.
        for (int s = 0; s < scale; s++) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool png_frame_write(const std::string& path, const uint8_t* frame, int width, int height, PngFrameFormat format,
                     int scale, std::string* error) {
    const std::vector<uint8_t> bytes = png_frame_encode(frame, width, height, format, scale);
    if (bytes.empty()) {
        if (error) *error = "cannot encode a frame of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    // trunc replaces any earlier content of the file.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // good() is false when the open or the write failed, and both give the same message.
    if (!file.good()) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}
