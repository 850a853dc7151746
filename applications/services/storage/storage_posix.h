/* The descriptor table of a POSIX-style file layer over the storage API: descriptor
 * numbers to handles, one instance for the process. Nothing fills it yet. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGE_POSIX_H
#define KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGE_POSIX_H

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StoragePosix StoragePosix;

/* Creates the one table; a second creation is fatal. */
StoragePosix* storage_posix_alloc(Storage* storage);
/* The handle of descriptor `fd`, or none. */
File* storage_posix_get(StoragePosix* posix, uint16_t fd);

#ifdef __cplusplus
}
#endif

#endif
