/* Loading an update package: the pointer file "/ext/.sys_update.txt" names the
 * manifest; loading reads it, makes its paths absolute and checks version, hardware
 * target and the stage file's CRC-32. */
#ifndef KESTRUM_LIB_TOOLBOX_UPDATE_LIB_UPDATE_CONFIG_H
#define KESTRUM_LIB_TOOLBOX_UPDATE_LIB_UPDATE_CONFIG_H

#include <stdbool.h>

#include "applications/services/storage/storage.h"
#include "core/vexo_string.h"
#include "lib/toolbox/update_lib/update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"
/* The manifest format version this image reads. */
#define UPDATE_MANIFEST_VERSION 1U

typedef struct {
    Storage* storage;
    File* file;
    UpdateManifest* config;
} UpdateConfig;

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

/* Opens the "storage" record; an empty manifest. */
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* state);

/* The pointer file's text, at most its first 255 bytes, exactly as stored (not
 * trimmed); false, with a log line, when it cannot be opened or is empty. */
bool update_config_read_pointer_file(Storage* storage, VexoString* manifest_path_output);
/* The first failing check decides the result; each failure is logged once. A path in
 * the manifest that climbs out of the manifest's folder makes it invalid. */
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);
const UpdateManifest* update_config_get_manifest(const UpdateConfig* state);

#ifdef __cplusplus
}
#endif

#endif
