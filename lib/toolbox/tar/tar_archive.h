/* Tar archives on the card, plain or in the compressed container ("HSDS" header, then
 * a heatshrink stream of the tar): extraction of directories and regular files below a
 * destination folder. Entries whose names would leave that folder are refused. */
#ifndef KESTRUM_LIB_TOOLBOX_TAR_TAR_ARCHIVE_H
#define KESTRUM_LIB_TOOLBOX_TAR_TAR_ARCHIVE_H

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

typedef struct TarArchive TarArchive;

/* Called for every entry; false skips it. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
/* Rewrites a file entry's name in place. */
typedef void (*TarArchiveNameConverter)(VexoString* name);

TarArchive* tar_archive_alloc(Storage* storage);
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
/* True when the walk reached the end-of-archive record with every entry handled. */
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
/* The archive file's position and size (compressed bytes for a compressed archive);
 * false for an archive opened for writing. Either pointer may be none. */
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);
void tar_archive_free(TarArchive* archive);

#ifdef __cplusplus
}
#endif

#endif
