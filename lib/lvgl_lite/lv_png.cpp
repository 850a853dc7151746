#include "lv_png.h"

#include <stdlib.h>
#include <string.h>

#if LV_USE_LIBPNG
#include <png.h>
#include <setjmp.h>
#endif

namespace {
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Pictures larger than this do not fit the displays and would take too much heap.
constexpr uint32_t kMaxSide = 1024;
}  // namespace

bool lv_png_is_png(const uint8_t* data, uint32_t size) {
    return size >= sizeof kSignature && memcmp(data, kSignature, sizeof kSignature) == 0;
}

#if LV_USE_LIBPNG

namespace {

struct Source {
    const uint8_t* data;
    uint32_t size;
    uint32_t offset;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    Source* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->offset) png_error(png, "truncated");
    memcpy(out, source->data + source->offset, length);
    source->offset += static_cast<uint32_t>(length);
}

// libpng and its zlib allocate through these, so its memory is the image's heap.
png_voidp heap_alloc(png_structp, png_alloc_size_t size) { return malloc(size); }
void heap_free(png_structp, png_voidp ptr) { free(ptr); }
void quiet_warning(png_structp, png_const_charp) {}
// A file that is not a valid PNG is refused without a word on the console.
void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

lv_draw_buf_t* lv_png_decode(const uint8_t* data, uint32_t size) {
    if (!lv_png_is_png(data, size)) return nullptr;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning, nullptr,
                                               heap_alloc, heap_free);
    png_infop info = png_create_info_struct(png);
    Source source = {data, size, 0};
    // Everything that must be released after a libpng error lives outside the jump.
    lv_draw_buf_t* volatile buf = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(rows);
        lv_draw_buf_destroy(buf);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, &source, read_from_memory);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) png_error(png, "size");
    // Whatever the file holds, it becomes 8-bit blue, green, red, alpha.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    buf = lv_draw_buf_create(w, h, LV_COLOR_FORMAT_ARGB8888, 0);
    rows = static_cast<png_bytep*>(malloc(h * sizeof(png_bytep)));
    for (png_uint_32 y = 0; y < h; y++) rows[y] = buf->data + y * buf->header.stride;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return buf;
}

#else

lv_draw_buf_t* lv_png_decode(const uint8_t*, uint32_t) { return nullptr; }

#endif
