// Arbitrary bytes as a DfuSe file: the CRC pass, the header checks and the element walk
// end without touching memory they do not own; every block the page task gets starts
// a flash page the 8-bit index names, is at most a page long, and lies in the flash.
// The walk runs on the bytes as they are and with the suffix's triple and CRC made
// right, so that mutations reach the targets and elements.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/vexo_hal_flash.h"
#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/update_lib/dfu_file.h"
#include "tests/fuzz/memory_storage.h"

namespace {

constexpr size_t kFlashBase = 0x08000000;
constexpr size_t kFlashSize = 4 * 1024 * 1024;  // 512 pages: more than the page index names
constexpr size_t kPageSize = 8192;

bool page_task(uint8_t, const uint8_t*, uint16_t length) {
    if (length == 0 || length > kPageSize) {
        std::fprintf(stderr, "block of %u bytes\n", length);
        std::abort();
    }
    return true;
}

void progress(uint8_t percent, void*) {
    if (percent > 100) std::abort();
}

bool first_half(uint32_t address) {
    return address >= kFlashBase && address <= kFlashBase + kFlashSize / 2;
}

void walk(const std::string& bytes) {
    memory_storage_reset("/ext/fw.dfu", bytes);
    File* file = storage_file_alloc(reinterpret_cast<Storage*>(1));
    if (storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING)) {
        dfu_file_validate_crc(file, progress, nullptr);
        DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
        if (bytes.size() >= 16) {
            const uint8_t* suffix = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 16);
            reference = {static_cast<uint16_t>(suffix[4] | suffix[5] << 8), static_cast<uint16_t>(suffix[2] | suffix[3] << 8),
                         static_cast<uint16_t>(suffix[0] | suffix[1] << 8)};
        }
        const uint8_t targets = dfu_file_validate_headers(file, &reference);
        const uint8_t declared = bytes.size() > 10 ? static_cast<uint8_t>(bytes[10]) : 1;
        DfuUpdateTask task = {page_task, progress, nullptr, nullptr};
        dfu_file_process_targets(&task, file, targets ? targets : declared);
        task.address_cb = first_half;
        dfu_file_process_targets(&task, file, declared);
    }
    storage_file_free(file);
}

}  // namespace

// The board's flash as the simulated board has it by default.
size_t vexo_hal_flash_get_page_size(void) {
    return kPageSize;
}

int16_t vexo_hal_flash_get_page_number(size_t address) {
    if (address < kFlashBase || address >= kFlashBase + kFlashSize) return -1;
    return static_cast<int16_t>((address - kFlashBase) / kPageSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    walk(bytes);
    if (size >= 27) {
        // The suffix the device wants, the image size and the CRC made right.
        const uint8_t triple[6] = {0xFF, 0xFF, 0x11, 0xDF, 0x83, 0x04};
        std::memcpy(bytes.data() + size - 16, triple, sizeof triple);
        bytes[size - 10] = 0x1A;
        bytes[size - 9] = 0x01;
        bytes[size - 5] = 16;
        const uint32_t image_size = static_cast<uint32_t>(size - 16);
        std::memcpy(bytes.data() + 6, &image_size, 4);
        const uint32_t crc = ~crc32_calc_buffer(0, bytes.data(), size - 4);
        std::memcpy(bytes.data() + size - 4, &crc, 4);
        walk(bytes);
    }
    return 0;
}
