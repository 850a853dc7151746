// FatFs's disk entries over the SD/MMC driver. Every call reaches physical drive 0;
// the volume-to-partition table puts drive 0 on partition 1 and drive 1 on partition 2.
#include "applications/services/storage/storages/sd_diskio.h"

#include "core/vexo_log.h"
#include "hal/vexo_hal_sd.h"

extern "C" {
#include "ff.h"
#include "diskio.h"
}

namespace {

// Each call of the driver may wait this long for one DMA transfer.
constexpr uint32_t kTransferTimeoutMs = 10000;
constexpr uint8_t kMaxDrives = 2;
uint8_t g_linked = 0;

// One failed transfer (a CRC error, a lost response) leaves the card dead to the driver
// until it is started again: start it again once and repeat the transfer, so a single bad
// block costs a retry and not the whole request. A card that cannot be started again, or
// fails the repeat, stays dead and the failure goes to FatFs.
template <typename Transfer>
DRESULT transfer_with_restart(Transfer transfer) {
    if (transfer()) return RES_OK;
    VEXO_LOG_W("StorageExt", "Card transfer failed, starting the card again");
    if (!vexo_hal_sdmmc_init_card()) return RES_ERROR;
    return transfer() ? RES_OK : RES_ERROR;
}

}  // namespace

extern "C" {

PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

bool fatfs_init(uint8_t logical_unit_number, char* path) {
    (void)logical_unit_number;
    if (g_linked >= kMaxDrives) return false;
    path[0] = static_cast<char>('0' + g_linked);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
    g_linked++;
    return true;
}

DSTATUS disk_initialize(BYTE pdrv) {
    (void)pdrv;
    return 0;
}

DSTATUS disk_status(BYTE pdrv) {
    (void)pdrv;
    return vexo_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    (void)pdrv;
    return transfer_with_restart([&] { return vexo_hal_sdmmc_read_blocks(buff, sector, count, kTransferTimeoutMs); });
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    (void)pdrv;
    return transfer_with_restart([&] { return vexo_hal_sdmmc_write_blocks(buff, sector, count, kTransferTimeoutMs); });
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    (void)pdrv;
    if (!vexo_hal_sd_alive()) return RES_NOTRDY;
    VexoHalSdInfo info;
    vexo_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<LBA_t*>(buff) = info.logical_block_count; return RES_OK;
        case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size); return RES_OK;
        case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = info.logical_block_size; return RES_OK;
        default: return RES_PARERR;
    }
}

}  // extern "C"
