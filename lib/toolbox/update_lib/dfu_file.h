/* DfuSe firmware files: validation (CRC-32 over the whole file, prefix and suffix
 * against a reference vendor/product/device triple) and the walk over targets and
 * image elements, handing each element to a page task one flash page at a time. */
#ifndef KESTRUM_LIB_TOOLBOX_UPDATE_LIB_DFU_FILE_H
#define KESTRUM_LIB_TOOLBOX_UPDATE_LIB_DFU_FILE_H

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFU_PREFIX_SIZE 11U
#define DFU_TARGET_PREFIX_SIZE 274U
#define DFU_ELEMENT_HEADER_SIZE 8U
#define DFU_SUFFIX_SIZE 16U
#define DFU_SUFFIX_BCD_DFU 0x011AU
/* Elements start on a flash page boundary. */
#define DFU_ELEMENT_ALIGNMENT 8192U

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

/* Works on one page-sized block: `page_index` is the flash page the block starts. */
typedef bool (*DfuPageTaskCb)(uint8_t page_index, const uint8_t* update_block, uint16_t update_block_len);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
typedef bool (*DfuAddressValidationCb)(uint32_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb; /* may be none */
    void* context;                     /* for progress_cb */
} DfuUpdateTask;

typedef struct {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} ImageElementHeader;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

/* True when the CRC-32 of the whole file, its stored CRC included, is 0xFFFFFFFF. */
bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context);
/* The number of targets when prefix and suffix pass, else 0. The prefix's image size
 * is the file size without the suffix, or (as dfuse-pack writes it) with it. */
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);
/* Every element of `n_targets` targets through the page task; false at the first
 * element that fails or a header cut short. */
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets);
/* One element, the file standing at its first data byte. An element that is not page
 * aligned, whose end overflows 32 bits, or that would reach outside the flash or
 * beyond the last page an 8-bit page index can name, fails before any page task. */
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* dfuf,
                                                           const ImageElementHeader* header);

#ifdef __cplusplus
}
#endif

#endif
