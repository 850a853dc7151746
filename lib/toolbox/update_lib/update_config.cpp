/*
 * Loads an update package's manifest and decides whether this device may run it.
 * update_config_read_pointer_file returns the manifest path stored in the pointer file.
 * update_config_load then parses that manifest into the UpdateConfig and refuses paths that leave
 * its folder. It then joins every path to that folder and checks the format version, the hardware
 * target and the stage file's CRC-32, in that order. The UpdateConfig holds the storage record
 * open, one File used first for the manifest and then for the stage file, and the manifest it
 * owns; update_config_free releases all three.
 */
#include "lib/toolbox/update_lib/update_config.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "hal/vexo_hal_version.h"
#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/path.h"

namespace {

constexpr const char* kTag = "Updater";
constexpr size_t kPointerMaxLength = 255;

// Every path of the manifest is joined below the manifest's folder; one that would
// climb out of it (a ".." component) is refused rather than followed.
bool paths_are_confined(const UpdateManifest* manifest) {
    // Each of the UPDATE_MANIFEST_PATH_COUNT path fields is checked, empty ones included, and the
    // first offender ends the loop.
    for (int field = 0; field < UPDATE_MANIFEST_PATH_COUNT; ++field) {
        const VexoString* path = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(field));
        if (!path_is_confined(vexo_string_get_cstr(path))) {
            VEXO_LOG_E(kTag, "Manifest path leaves the package folder: '%s'", vexo_string_get_cstr(path));
            return false;
        }
    }
    return true;
}

// Runs only after the paths have been joined to the manifest's folder, so the stage path opened
// here is the joined one; an empty stage path is reported as missing without touching storage.
UpdateConfigValidation check_stage(UpdateConfig* state) {
    const UpdateManifest* manifest = state->config;
    const char* stage = vexo_string_get_cstr(manifest->updater_stage);
    if (vexo_string_empty(manifest->updater_stage)) {
        VEXO_LOG_E(kTag, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if (!storage_file_open(state->file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open stage file %s", stage);
        // The shared File is closed on both outcomes, so it is left closed for its next use.
        storage_file_close(state->file);
        return UpdateConfigValidationStageMissing;
    }
    const uint32_t crc = crc32_calc_file(state->file, nullptr, nullptr);
    storage_file_close(state->file);
    // A manifest without an updater_stage_crc32 number carries 0, which is compared like any other
    // value.
    if (crc != manifest->updater_stage_crc32) {
        VEXO_LOG_E(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                   static_cast<unsigned long>(manifest->updater_stage_crc32), static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

}  // namespace

// The storage record stays open for the state's whole life because the File is allocated against
// it; update_config_free releases the parts in the reverse order.
UpdateConfig* update_config_alloc(void) {
    UpdateConfig* state = static_cast<UpdateConfig*>(malloc(sizeof(UpdateConfig)));
    state->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    vexo_check(state);
    updater_manifest_free(state->config);
    storage_file_free(state->file);
    vexo_record_close(RECORD_STORAGE);
    free(state);
}

// Uses a File of its own on the given storage, so no UpdateConfig is needed. The output is reset
// first, so every failure leaves it empty.
bool update_config_read_pointer_file(Storage* storage, VexoString* manifest_path_output) {
    vexo_check(storage);
    vexo_check(manifest_path_output);
    File* file = storage_file_alloc(storage);
    vexo_string_reset(manifest_path_output);
    VEXO_LOG_D(kTag, "Reading ptr: %s", UPDATE_POINTER_FILE_PATH);
    bool ok = false;
    if (!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Ptr open failed: %s, Err: %s", UPDATE_POINTER_FILE_PATH,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        // One byte beyond the read limit, so text[got] stays in bounds even after a full 255-byte
        // read; a longer file is cut at 255 bytes.
        char text[kPointerMaxLength + 1];
        const size_t got = storage_file_read(file, text, kPointerMaxLength);
        const FS_Error error = storage_file_get_error(file);
        if (error != FSE_OK || got == 0) {
            VEXO_LOG_E(kTag, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), static_cast<int>(got));
        } else {
            text[got] = '\0';
            vexo_string_set_str(manifest_path_output, text);
            VEXO_LOG_D(kTag, "Update path read: '%s'", text);
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

// result keeps the first failing check, and folder is freed at the end on every outcome.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    vexo_check(state);
    vexo_check(update_manifest_path);
    VexoString* folder = vexo_string_alloc();
    path_extract_dirname(update_manifest_path, folder);
    UpdateConfigValidation result = UpdateConfigValidationOK;
    if (!storage_file_open(state->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open manifest '%s'", update_manifest_path);
        storage_file_close(state->file);
        result = UpdateConfigValidationManifestPathInvalid;
    } else if (!updater_manifest_init_from_file(state->config, state->file)) {
        VEXO_LOG_E(kTag, "Failed to read manifest '%s'", update_manifest_path);
        storage_file_close(state->file);
        result = UpdateConfigValidationManifestInvalid;
    } else {
        storage_file_close(state->file);
        const UpdateManifest* manifest = state->config;
        // Confinement is judged on the paths as written in the manifest, before they are joined to
        // the folder.
        if (!paths_are_confined(manifest)) {
            result = UpdateConfigValidationManifestInvalid;
        } else {
            updater_manifest_prefix_paths(state->config, vexo_string_get_cstr(folder));
            VEXO_LOG_I(kTag, "Updater stage from manifest: %s", vexo_string_get_cstr(manifest->updater_stage));
            const uint8_t device_target = vexo_hal_version_get_hw_target();
            if (manifest->version != UPDATE_MANIFEST_VERSION) {
                VEXO_LOG_E(kTag, "Manifest version mismatch: expected %d, got %lu", static_cast<int>(UPDATE_MANIFEST_VERSION),
                           static_cast<unsigned long>(manifest->version));
                result = UpdateConfigValidationOutdatedManifestVersion;
            } else if (manifest->target != device_target) {
                VEXO_LOG_E(kTag, "Target mismatch: manifest for '%u', device is '%u'", manifest->target, device_target);
                result = UpdateConfigValidationTargetMismatch;
            } else {
                // Reached only when version and target both match, so a stage CRC mismatch is
                // reported only for a package meant for this device.
                result = check_stage(state);
            }
        }
    }
    vexo_string_free(folder);
    return result;
}

// Returns a borrowed pointer, valid until update_config_free. After a load that failed past
// parsing, it still holds what was parsed.
const UpdateManifest* update_config_get_manifest(const UpdateConfig* state) {
    vexo_check(state);
    return state->config;
}
