/* The SD/MMC card on SDMMC1: initialisation (MMC first, then SD), 512-byte block
 * reads and writes by DMA, and the card's description. One caller at a time. */
#ifndef KESTRUM_HAL_VEXO_HAL_SD_H
#define KESTRUM_HAL_VEXO_HAL_SD_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalSdVersion1 = 0, /* no answer to CMD8 */
    VexoHalSdVersion2 = 1,
} VexoHalSdVersion;

typedef enum {
    VexoHalSdTypeSC = 0,
    VexoHalSdTypeHCXC = 1,
    VexoHalSdTypeMMCLowCapacity = 2,
    VexoHalSdTypeMMCHighCapacity = 3,
} VexoHalSdType;

typedef enum {
    VexoHalSdSpeedNormal = 0,
    VexoHalSdSpeedHigh = 1,
    VexoHalSdSpeedUltraHigh = 2,
} VexoHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    VexoHalSdVersion version;
    VexoHalSdType type;
    VexoHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VexoHalSdInfo;

typedef enum {
    VexoHalSdErrorNone = 0,
    VexoHalSdErrorCmdCrcFail = 0x1,    /* command response CRC */
    VexoHalSdErrorDataCrcFail = 0x2,
    VexoHalSdErrorCmdRspTimeout = 0x4, /* no command response */
    VexoHalSdErrorDataTimeout = 0x8,
    VexoHalSdErrorTxUnderrun = 0x10,
    VexoHalSdErrorRxOverrun = 0x20,
    VexoHalSdErrorAddrMisaligned = 0x40,
    VexoHalSdErrorBlockLenErr = 0x80,
    VexoHalSdErrorEraseSeqErr = 0x100,
    VexoHalSdErrorBadEraseParam = 0x200,
    VexoHalSdErrorWriteProtViolation = 0x400,
    VexoHalSdErrorLockUnlockFailed = 0x800,
    VexoHalSdErrorComCrcFailed = 0x1000,
    VexoHalSdErrorIllegalCmd = 0x2000,
    VexoHalSdErrorCardEccFailed = 0x4000,
    VexoHalSdErrorCcErr = 0x8000,
    VexoHalSdErrorGeneralUnknownErr = 0x10000,
    VexoHalSdErrorStreamReadUnderrun = 0x20000,
    VexoHalSdErrorStreamWriteOverrun = 0x40000,
    VexoHalSdErrorCidCsdOverwrite = 0x80000,
    VexoHalSdErrorWpEraseSkip = 0x100000,
    VexoHalSdErrorCardEccDisabled = 0x200000,
    VexoHalSdErrorEraseReset = 0x400000,
    VexoHalSdErrorAkeSeqErr = 0x800000,
    VexoHalSdErrorInvalidVoltRange = 0x1000000,
    VexoHalSdErrorAddrOutOfRange = 0x2000000,
    VexoHalSdErrorRequestNotApplicable = 0x4000000,
    VexoHalSdErrorParam = 0x8000000,
    VexoHalSdErrorUnsupportedFeature = 0x10000000,
    VexoHalSdErrorBusy = 0x20000000,
    VexoHalSdErrorDma = 0x40000000,
    VexoHalSdErrorTimeout = 0x80000000U,
} VexoHalSdError;

/* Board bring-up: with `have_rtos` the transfer waits block on an event flag, else
 * they poll the cycle counter. */
void vexo_hal_sdmmc_init(bool have_rtos);
/* Full card initialisation; the card is alive afterwards when it succeeds. */
bool vexo_hal_sdmmc_init_card(void);
/* False after any failed transfer, until the next successful initialisation. */
bool vexo_hal_sd_alive(void);
/* `address` is a block number, `count` a number of 512-byte blocks; any buffer
 * alignment; `timeout_ms` bounds each DMA transfer. A transfer completes whole or fails. */
bool vexo_hal_sdmmc_read_blocks(void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
bool vexo_hal_sdmmc_write_blocks(const void* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
bool vexo_hal_sdmmc_get_card_info(VexoHalSdInfo* info);

#ifdef __cplusplus
}
#endif

#endif
