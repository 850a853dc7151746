/* CRC-32 (reflected, polynomial 0xEDB88320, zlib's): the integrity check of every
 * file the updater reads. */
#ifndef KESTRUM_LIB_TOOLBOX_CRC32_CALC_H
#define KESTRUM_LIB_TOOLBOX_CRC32_CALC_H

#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Percent of the file read so far, and the caller's context. */
typedef void (*crc32_calc_progress_cb)(uint8_t progress, void* context);

/* Continues `crc` over `size` more bytes; start with 0. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
/* The CRC of the whole open `file` (rewound first); a short file gives the CRC of what
 * could be read. `progress_cb` may be none. */
uint32_t crc32_calc_file(File* file, crc32_calc_progress_cb progress_cb, void* context);

#ifdef __cplusplus
}
#endif

#endif
