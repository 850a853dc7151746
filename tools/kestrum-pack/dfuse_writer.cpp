/*
 * Builds a DfuSe file in memory: a prefix, one target holding each image as its address, its
 * length and its bytes, then a suffix with the ids and a CRC. The elements are gathered first so
 * the target can state their total size. The prefix's size field is written as zero and patched
 * once the target is complete, before the suffix is added.
 */
#include "tools/kestrum-pack/dfuse_writer.h"

#include <algorithm>
#include <cstring>

#include "lib/toolbox/crc32_calc.h"

namespace kestrum::pack {

namespace {

// Little-endian: the low byte goes first.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

void put_text(std::vector<uint8_t>& out, const char* text, size_t field) {
    const size_t length = std::strlen(text);
    out.insert(out.end(), text, text + length);
    out.insert(out.end(), field - length, 0);
}

// The suffix's length in bytes: six of ids, two of the value 0x011A, three of "UFD", one of this
// length and four of CRC.
constexpr size_t kSuffixSize = 16;

}  // namespace

std::vector<uint8_t> dfuse_build(const std::vector<DfuseImage>& images, const DfuseIds& ids) {
    std::vector<uint8_t> elements;
    for (const DfuseImage& image : images) {
        put32(elements, image.address);
        put32(elements, static_cast<uint32_t>(image.data.size()));
        elements.insert(elements.end(), image.data.begin(), image.data.end());
    }
    std::vector<uint8_t> out;
    put_text(out, "DfuSe", 5);
    out.push_back(1);
    put32(out, 0);  // image size, below
    out.push_back(1);
    put_text(out, "Target", 6);
    out.push_back(0);   // alternate setting
    put32(out, 1);      // named, and three bytes of padding
    put_text(out, "ST...", 255);
    put32(out, static_cast<uint32_t>(elements.size()));
    put32(out, static_cast<uint32_t>(images.size()));
    out.insert(out.end(), elements.begin(), elements.end());
    std::vector<uint8_t> image_size;
    put32(image_size, static_cast<uint32_t>(out.size()));
    // Patched at offset 6, just after "DfuSe" and the byte that follows it; the size covers
    // everything written so far, so the suffix is left out.
    std::copy(image_size.begin(), image_size.end(), out.begin() + 6);
    put16(out, ids.device);
    put16(out, ids.product);
    put16(out, ids.vendor);
    put16(out, 0x011A);
    put_text(out, "UFD", 3);
    out.push_back(kSuffixSize);
    // Stored complemented, and computed over every byte before it, the first twelve suffix bytes
    // included.
    put32(out, ~crc32_calc_buffer(0, out.data(), out.size()));
    return out;
}

}  // namespace kestrum::pack
