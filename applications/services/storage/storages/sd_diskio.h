/* FatFs's disk layer for the card: both volumes are partitions of physical drive 0,
 * served by the SD/MMC driver. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGES_SD_DISKIO_H
#define KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGES_SD_DISKIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Links the disk driver for the next FatFs drive and writes its prefix ("0:/", then
 * "1:/") into `path` (4 bytes). Returns false when both drives are taken. */
bool fatfs_init(uint8_t logical_unit_number, char* path);

#ifdef __cplusplus
}
#endif

#endif
