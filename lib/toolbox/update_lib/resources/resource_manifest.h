/* The resource manifest ("/ext/Manifest"): the list of resources installed on the
 * card, one typed line each (V: version, T: timestamp, D: directory, F: file with its
 * digest and size). The reader returns one entry per call, forwards or backwards. */
#ifndef KESTRUM_LIB_TOOLBOX_UPDATE_LIB_RESOURCES_RESOURCE_MANIFEST_H
#define KESTRUM_LIB_TOOLBOX_UPDATE_LIB_RESOURCES_RESOURCE_MANIFEST_H

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RESOURCE_MANIFEST_HASH_SIZE 16U

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType_Values;
typedef uint8_t ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    VexoString* name;  /* value text, or the path relative to "/ext" */
    uint32_t size;     /* files only */
    uint8_t hash[RESOURCE_MANIFEST_HASH_SIZE]; /* files only */
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);
/* Read-only, existing file only. */
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename);
/* The next entry (valid until the next call), or none at the end of the file or at a
 * file line whose size cannot be parsed. Directory and file entries whose path is
 * absolute or climbs out of "/ext" are refused with a log line and skipped. */
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
/* The entry before the one last returned (at the end of the file: the last entry), or
 * none when there is no earlier one. A backward walk returns each entry once and
 * always ends, whatever empty or ignored lines lie between the entries. */
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
bool resource_manifest_rewind(ResourceManifestReader* reader);
/* Whether a walk (forwards or backwards) ended because the card could not be read
 * rather than at the manifest's end; cleared when the manifest is opened. */
bool resource_manifest_reader_read_error(const ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif

#endif
