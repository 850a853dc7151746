/* The update manifest: the JSON document that lists an update package's parts by file
 * name, the hardware target it is built for and the CRC-32 of its stage file. */
#ifndef KESTRUM_LIB_TOOLBOX_UPDATE_LIB_UPDATE_MANIFEST_H
#define KESTRUM_LIB_TOOLBOX_UPDATE_LIB_UPDATE_MANIFEST_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A manifest is a few hundred bytes; a file far beyond this is refused before it is
 * read, so that it cannot take the heap. */
#define UPDATE_MANIFEST_MAX_SIZE (8U * 1024U)
/* Objects and lists deeper than this are refused before parsing: the parser recurses
 * once per level on the worker's stack. */
#define UPDATE_MANIFEST_MAX_DEPTH 8U

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VexoString* updater_stage;
    VexoString* updater_resources;
    VexoString* updater_sil_fw;
    VexoString* updater_sil_radio_fw;
    VexoString* updater_dfu;
    VexoString* update_name;
    uint8_t target;
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

#define UPDATE_MANIFEST_PATH_COUNT 5

/* Every string empty, every number 0. */
UpdateManifest* updater_manifest_alloc(void);
/* None is ignored. */
void updater_manifest_free(UpdateManifest* config);

/* Reads the whole file from its current position and parses it; false for an empty
 * file, one larger than UPDATE_MANIFEST_MAX_SIZE, a short read or text that is not
 * JSON. */
bool updater_manifest_init_from_file(UpdateManifest* config, File* file);
/* Parses `json_size` bytes; false, with the manifest unchanged, when they are not
 * JSON (or nested deeper than UPDATE_MANIFEST_MAX_DEPTH). Otherwise every field is
 * set from its key, matched in any letter case; absent keys and keys of the wrong
 * type give the defaults. */
bool updater_manifest_init_from_memory(UpdateManifest* config, const uint8_t* json_data, size_t json_size);
/* Joins `prefix` in front of every non-empty path. */
void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix);

uint32_t updater_manifest_get_version(const UpdateManifest* config);
uint8_t updater_manifest_get_target(const UpdateManifest* config);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config);
/* The path `field` selects; none for a value outside UpdateManifestPath. */
const VexoString* updater_manifest_get_path(const UpdateManifest* config, UpdateManifestPath field);

#ifdef __cplusplus
}
#endif

#endif
