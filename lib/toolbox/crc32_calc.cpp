/*
 * Computes the reflected CRC-32 with a 16-entry table, two 4-bit steps per byte; the file variant
 * feeds 512-byte blocks through the buffer variant, passing the running CRC from one call to the
 * next.
 */
#include "lib/toolbox/crc32_calc.h"

#include <stdlib.h>

#include <array>

#include "core/check.h"

namespace {

constexpr size_t kFileBlock = 512;

// A nibble table: 64 bytes of constants instead of a kilobyte, fast enough for the
// card's bandwidth.
constexpr std::array<uint32_t, 16> make_table() {
    std::array<uint32_t, 16> table{};
    for (uint32_t nibble = 0; nibble < 16; ++nibble) {
        uint32_t value = nibble;
        // Four shift-and-xor steps per nibble; e.g. nibble 1 becomes 0xEDB88320, then 0x76DC4190,
        // 0x3B6E20C8 and finally 0x1DB71064.
        for (int bit = 0; bit < 4; ++bit) value = (value & 1U) ? (value >> 1) ^ 0xEDB88320U : value >> 1;
        table[nibble] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kTable = make_table();

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vexo_check(buffer || size == 0);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // Inverting on entry and on exit lets a returned CRC be passed back in to continue over more
    // bytes.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ kTable[crc & 0x0FU];
        crc = (crc >> 4) ^ kTable[crc & 0x0FU];
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, crc32_calc_progress_cb progress_cb, void* context) {
    vexo_check(storage_file_is_open(file));
    vexo_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    uint8_t* block = static_cast<uint8_t*>(malloc(kFileBlock));
    uint32_t crc = 0;
    uint64_t position = 0;
    while (position < size) {
        const size_t got = storage_file_read(file, block, kFileBlock);
        if (got == 0) break;
        position += got;
        // Only after whole blocks: for 1300 bytes, 39 at 512 and 78 at 1024, none for the last
        // 276; an empty file never enters the loop, so there is no division by zero.
        if (progress_cb && position % kFileBlock == 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
        crc = crc32_calc_buffer(crc, block, got);
    }
    free(block);
    return crc;
}
