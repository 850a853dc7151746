/* Repair of exFAT directories that a power cut left half-written.
 *
 * FatFs writes a file's directory entry set (file, stream and name entries) one sector at
 * a time, and a set may straddle two sectors: a power cut between the two writes, or one
 * that tears the sector being programmed, leaves a set whose entries or checksum do not
 * match. FatFs then refuses the whole directory (FR_INT_ERR) from that set on, so the
 * next power-on could not finish an update. The repair walks the volume's directory
 * tree and deletes such sets (the file or folder whose creation, rename or removal was
 * cut) and in-use stream or name entries that belong to no set; every other entry stays
 * as it is. The clusters of a deleted set stay marked in the allocation bitmap: freeing
 * them on the word of a damaged entry could free another file's clusters. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGES_STORAGE_EXT_REPAIR_H
#define KESTRUM_APPLICATIONS_SERVICES_STORAGE_STORAGES_STORAGE_EXT_REPAIR_H

#include <stdint.h>

extern "C" {
#include "ff.h"
}

/* Repairs the directories of the mounted exFAT volume `fs` (`volume` names it in the log).
 * Returns the number of entry sets and stray entries it deleted, 0 when there was nothing
 * to repair, on another file system or when the card could not be read. */
uint32_t storage_ext_repair_directories(FATFS* fs, const char* volume);

#endif
