/*
 * Checks DfuSe firmware files and hands their image elements to a caller's page task. Validation
 * comes first: the CRC pass reads the whole file, and the header pass checks the prefix and suffix
 * and returns the target count. The target walk then reads forward from just past the prefix:
 * target prefix, element header, element data, and so on. The file position is the state these
 * calls share, so an element that is handled or skipped must leave the file at the next element
 * header.
 */
#include "lib/toolbox/update_lib/dfu_file.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/vexo_log.h"
#include "hal/vexo_hal_flash.h"
#include "lib/toolbox/crc32_calc.h"

namespace {

constexpr const char* kTag = "DfuFile";
// The value the whole-file CRC, stored CRC included, must equal for the file to pass.
constexpr uint32_t kCrcResidue = 0xFFFFFFFFU;
// The page task takes an 8-bit page index: a block on a higher page could only be
// handed over under a wrong number, so such an element is refused whole.
constexpr int32_t kLastIndexablePage = 255;

// Little-endian: bytes 1A 01 give 0x011A.
uint16_t le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The progress callback is optional.
void report(const DfuUpdateTask* task, uint8_t percent) {
    if (task->progress_cb) task->progress_cb(percent, task->context);
}

// Every page of a non-empty element lies in the flash and has a page index the task
// can take; checked before the first page task so that nothing of it is written.
bool element_fits_flash(uint32_t address, uint32_t size) {
    // Returning early here also keeps `size - 1` below from wrapping.
    if (size == 0) return true;
    const int32_t first = vexo_hal_flash_get_page_number(address);
    // The caller has already refused elements whose end passes 32 bits, so this last-byte address
    // does not wrap.
    const int32_t last = vexo_hal_flash_get_page_number(static_cast<size_t>(address) + size - 1);
    // A negative page number means the address lies outside the flash.
    return first >= 0 && last >= 0 && last <= kLastIndexablePage;
}

}  // namespace

bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context) {
    vexo_check(dfuf);
    return crc32_calc_file(dfuf, progress_cb, context) == kCrcResidue;
}

uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params) {
    vexo_check(dfuf);
    vexo_check(reference_params);
    // Any failure returns 0, which the caller cannot tell apart from a file with no targets.
    if (!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true)) return 0;
    const uint64_t file_size = storage_file_size(dfuf);
    // The smallest possible file is the 11-byte prefix plus the 16-byte suffix, 27 bytes. The
    // upper bound lets the size be held in 32 bits.
    if (file_size < DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE || file_size > UINT32_MAX) return 0;
    const uint32_t size = static_cast<uint32_t>(file_size);
    uint8_t prefix[DFU_PREFIX_SIZE];
    if (storage_file_read(dfuf, prefix, sizeof prefix) != sizeof prefix) return 0;
    if (memcmp(prefix, "DfuSe", 5) != 0 || prefix[5] != 1) return 0;
    // The image size counts the file without its suffix; dfuse-pack (dfu-util) counts
    // the whole file, and its files are taken too.
    const uint32_t image_size = le32(prefix + 6);
    // A 1043-byte file passes with an image size of 1027 or 1043.
    if (image_size != size - DFU_SUFFIX_SIZE && image_size != size) return 0;
    uint8_t suffix[DFU_SUFFIX_SIZE];
    if (!storage_file_seek(dfuf, size - DFU_SUFFIX_SIZE, true)) return 0;
    if (storage_file_read(dfuf, suffix, sizeof suffix) != sizeof suffix) return 0;
    // Suffix layout: device at byte 0, product at 2, vendor at 4, the DFU version at 6, and the
    // suffix length at byte 11.
    if (suffix[11] != DFU_SUFFIX_SIZE || le16(suffix + 6) != DFU_SUFFIX_BCD_DFU) return 0;
    if (le16(suffix + 4) != reference_params->vendor || le16(suffix + 2) != reference_params->product ||
        le16(suffix + 0) != reference_params->device) {
        return 0;
    }
    // Byte 10 of the prefix holds the target count.
    return prefix[10];
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets) {
    vexo_check(task);
    vexo_check(dfuf);
    if (!storage_file_seek(dfuf, DFU_PREFIX_SIZE, true)) return false;
    for (uint8_t target = 0; target < n_targets; ++target) {
        uint8_t target_prefix[DFU_TARGET_PREFIX_SIZE];
        if (storage_file_read(dfuf, target_prefix, sizeof target_prefix) != sizeof target_prefix) return false;
        // The element count is the last four bytes of the 274-byte target prefix.
        const uint32_t elements = le32(target_prefix + 270);
        for (uint32_t element = 0; element < elements; ++element) {
            uint8_t raw[DFU_ELEMENT_HEADER_SIZE];
            if (storage_file_read(dfuf, raw, sizeof raw) != sizeof raw) return false;
            const ImageElementHeader header = {le32(raw), le32(raw + 4)};
            // A skipped element counts as handled, and its data has already been seeked past. Only
            // a failure ends the walk.
            if (dfu_file_perform_task_for_update_pages(task, dfuf, &header) == UpdateBlockResult_Failed) return false;
        }
    }
    return true;
}

DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* dfuf,
                                                           const ImageElementHeader* header) {
    vexo_check(task && task->task_cb);
    vexo_check(dfuf);
    vexo_check(header);
    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    // Progress restarts at 0 for each element.
    report(task, 0);
    const size_t page_size = vexo_hal_flash_get_page_size();
    if (address % DFU_ELEMENT_ALIGNMENT != 0) return UpdateBlockResult_Failed;
    // The sum is taken in 64 bits: address 0xFFFFE000 with size 0x4000 ends at 0x100002000 and
    // fails here instead of wrapping. This also keeps `address + size` below exact.
    if (static_cast<uint64_t>(address) + size > UINT32_MAX) {
        VEXO_LOG_E(kTag, "Element at 0x%08lX, size %lu passes the end of the address space",
                   static_cast<unsigned long>(address), static_cast<unsigned long>(size));
        return UpdateBlockResult_Failed;
    }
    // Both the start and the one-past-end address must pass. A refused element's data is stepped
    // over with a relative seek so that the next header read lines up.
    if (task->address_cb && (!task->address_cb(address) || !task->address_cb(address + size))) {
        storage_file_seek(dfuf, size, false);
        report(task, 100);
        VEXO_LOG_W(kTag, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                   static_cast<unsigned long>(address), static_cast<unsigned long>(size));
        return UpdateBlockResult_Skipped;
    }
    // Checked before the buffer and the first page task, so a misfit element writes nothing.
    if (!element_fits_flash(address, size)) {
        VEXO_LOG_E(kTag, "Element at 0x%08lX, size %lu does not fit the flash pages",
                   static_cast<unsigned long>(address), static_cast<unsigned long>(size));
        return UpdateBlockResult_Failed;
    }
    // One page-sized buffer is reused for every block.
    uint8_t* block = static_cast<uint8_t*>(malloc(page_size));
    VEXO_LOG_D(kTag, "Processing update element at 0x%08lX, size %lu", static_cast<unsigned long>(address),
               static_cast<unsigned long>(size));
    uint32_t offset = 0;
    while (offset < size) {
        // With 8192-byte pages, a 20000-byte element goes as blocks of 8192, 8192 and 3616 bytes.
        const size_t wanted = size - offset < page_size ? size - offset : page_size;
        // A block cut short by the end of the file is not handed over: the element fails.
        const size_t got = storage_file_read(dfuf, block, wanted);
        if (got != wanted) break;
        // The page is recomputed for each block from its absolute address.
        const int32_t page = vexo_hal_flash_get_page_number(static_cast<size_t>(address) + offset);
        if (page < 0 || page > kLastIndexablePage) break;
        if (!task->task_cb(static_cast<uint8_t>(page), block, static_cast<uint16_t>(got))) break;
        offset += static_cast<uint32_t>(got);
        // Computed in 64 bits because `offset * 100` passes 32 bits for large elements. After 8192
        // of 20000 bytes this reports 40.
        report(task, static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100 / size));
    }
    free(block);
    // Any break leaves `offset` short of `size`, so the element fails.
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}
