/* The SD-card volumes: the only storage backend, FatFs on the card's two partitions. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGES_STORAGE_EXT_H
#define KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGES_STORAGE_EXT_H

#include "applications/services/storage/storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Partition 1 of the card, in 512-byte sectors. */
#define STORAGE_EXT_BACKUP_SECTORS 524288U

/* Attaches the backend to `storage` for FatFs drive `logical_unit_number`. */
void storage_ext_init(StorageData* storage, uint8_t logical_unit_number);
/* Initialises the card: 0 on success, 1 on failure. */
int storage_ext_init_bsp(void);
/* Repartitions the whole card (backup partition, then the rest) and formats both as exFAT. */
FS_Error storage_ext_mk_partititons(void);

#ifdef __cplusplus
}
#endif

#endif
