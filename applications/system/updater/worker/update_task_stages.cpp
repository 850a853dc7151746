/*
 * Carries out each update stage for the worker. The DFU image is CRC-checked, its headers
 * validated, its targets written page by page and then walked again to compare flash. The 917
 * images go through SlUpdater with retries. The resources archive replaces the files listed in the
 * old resource manifest. Each step first names its stage at 0 and then feeds percentages through
 * update_task_set_progress, so a failure leaves the stage and percentage that the error table
 * reads. The DFU stages share the task's one open file, and the resource clean-up passes share a
 * manifest reader whose position carries from the file pass into the folder pass.
 */
#include "applications/system/updater/worker/update_task_stages.h"

#include <string.h>

#include "applications/system/updater/worker/sl_updater.h"
#include "applications/system/updater/worker/update_task_i.h"
#include "core/check.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_flash.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "lib/toolbox/update_lib/resources/resource_manifest.h"

namespace {

constexpr const char* kTag = "UpdateTask";
// The radio image gets twice the install wait of the 917 image.
constexpr uint8_t kRadioInstallTimeoutSeconds = 30;
constexpr uint8_t k917InstallTimeoutSeconds = 15;

// Context for the tar callback: the task to report to and the archive whose read position gives
// the percentage.
struct TarUnpackProgress {
    UpdateTask* update_task;
    TarArchive* archive;
};

size_t page_address(uint8_t i_page) {
    // Pages are counted from the flash base: with a page size of 8192, page 3 lies 24576 bytes
    // above it.
    return vexo_hal_flash_get_base() + static_cast<size_t>(i_page) * vexo_hal_flash_get_page_size();
}

/* Removes "/ext/<name>"; a failure is only logged, as the set may be half gone already. */
void remove_resource(UpdateTask* update_task, const VexoString* name, bool folder) {
    VexoString* path = vexo_string_alloc();
    path_concat(UPDATE_TASK_RESOURCES_ROOT, vexo_string_get_cstr(name), path);
    if(folder) {
        VEXO_LOG_D(kTag, "Removing folder %s", vexo_string_get_cstr(path));
    } else {
        VEXO_LOG_D(kTag, "Removing %s", vexo_string_get_cstr(path));
    }
    const FS_Error error = storage_common_remove(update_task->storage, vexo_string_get_cstr(path));
    // FSE_OK and FSE_EXIST both pass without a log line.
    if(error != FSE_OK && error != FSE_EXIST) {
        VEXO_LOG_E(kTag, "%s remove failed, cause %s", vexo_string_get_cstr(path), storage_error_get_desc(error));
    }
    vexo_string_free(path);
}

/* The clean-up stage of one entry type: files forwards, in manifest order; folders
 * backwards, last listed first, so that each is empty by the time it is removed. False
 * when the card stopped reading the manifest. */
bool remove_listed(UpdateTask* update_task, ResourceManifestReader* reader, ResourceManifestEntryType type,
                   uint32_t count) {
    // Folders are read with previous, which relies on the file pass having left the reader at the
    // end of the manifest.
    const bool folders = type == ResourceManifestEntryTypeDirectory;
    update_task_set_progress(
        update_task, folders ? UpdateTaskStageResourcesDirCleanup : UpdateTaskStageResourcesFileCleanup, 0);
    uint32_t done = 0;
    for(ResourceManifestEntry* entry;
        (entry = folders ? resource_manifest_reader_previous(reader) : resource_manifest_reader_next(reader)) != nullptr;) {
        if(entry->type != type) continue;
        // The count passed in is one above the real number, so the value stays below 100: with 3
        // files and count 4, it reads 0, 25 and 50 before each removal.
        update_task_set_progress(update_task, UpdateTaskStageProgress, static_cast<uint8_t>(done * 100U / count));
        remove_resource(update_task, entry->name, folders);
        done++;
    }
    return !resource_manifest_reader_read_error(reader);
}

void update_task_file_progress(uint8_t progress, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, progress);
}

// Always reports success; a page written wrongly shows up only in the later compare pass.
bool update_task_flash_program_page(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    VEXO_LOG_D(kTag, "Programming flash page %u at address 0x%08X with update block of length %u", i_page,
               static_cast<unsigned>(page_address(i_page)), update_block_len);
    vexo_hal_flash_program_page(i_page, update_block, update_block_len);
    return true;
}

bool pdate_task_compare_flash(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    const size_t address = page_address(i_page);
    VEXO_LOG_D(kTag, "Comparing flash page %u at address 0x%08X with update block of length %u", i_page,
               static_cast<unsigned>(address), update_block_len);
    const void* flash = kestrum_bus_pointer(static_cast<uint32_t>(address), update_block_len);
    // A null pointer for the range counts as a mismatch.
    return flash != nullptr && memcmp(flash, update_block, update_block_len) == 0;
}

bool check_address_boundaries(uint32_t address) {
    const size_t base = vexo_hal_flash_get_base();
    const size_t end = vexo_hal_flash_get_free_end_address();
    VEXO_LOG_D(kTag, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", static_cast<unsigned>(address),
               static_cast<unsigned>(base), static_cast<unsigned>(end));
    // Half-open range: the base itself is accepted, the free end address is not.
    return base <= address && address < end;
}

void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    vexo_check(context);
    UpdateTask* update_task = static_cast<UpdateTask*>(context);
    // Upload percentages go to whichever stage is current.
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        update_task_set_progress(update_task, UpdateTaskStageProgress, percentage);
    } else if(phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
        const UpdateTaskStage stage = update_task_get_state(update_task)->stage;
        // Only a write stage moves on to its install stage, so a repeated install notice after the
        // switch changes nothing.
        if(stage == UpdateTaskStage917RadioWrite) {
            update_task_set_progress(update_task, UpdateTaskStage917RadioInstall, 0);
        } else if(stage == UpdateTaskStage917Write) {
            update_task_set_progress(update_task, UpdateTaskStage917Install, 0);
        }
    }
}

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    TarUnpackProgress* unpack = static_cast<TarUnpackProgress*>(context);
    int32_t position = 0;
    int32_t size = 0;
    // Name and kind are not used; only the archive's read position drives the percentage.
    tar_archive_get_read_progress(unpack->archive, &position, &size);
    /* In 64 bits: an archive of 21 MiB or more would overflow position x 100. */
    const int64_t percent = static_cast<int64_t>(position) * 100 / (static_cast<int64_t>(size) + 1);
    update_task_set_progress(unpack->update_task, UpdateTaskStageProgress, static_cast<uint8_t>(percent));
    return true;
}

}  // namespace

extern "C" {

const DfuValidationParams brox_dfu_params = {0x0483, 0xDF11, 0xFFFF};

bool update_task_write_dfu(UpdateTask* update_task) {
    // One descriptor serves both passes; only its page callback is swapped before the compare
    // pass.
    DfuUpdateTask page_task = {update_task_flash_program_page, update_task_file_progress, check_address_boundaries,
                               update_task};
    update_task_set_progress(update_task, UpdateTaskStageValidateDFUImage, 0);
    // A file that cannot be opened fails at 0 percent, "Failed to open DFU file".
    if(!update_task_open_file(update_task, update_task_manifest_path(update_task, UpdateManifestPathDfu))) {
        return false;
    }
    const bool crc_ok = dfu_file_validate_crc(update_task->file, update_task_file_progress, update_task);
    /* A pass that read the whole file stands at 100 percent, so that a wrong CRC or bad
     * headers read as a mismatch; a pass cut short by the card keeps where it stopped. */
    if(storage_file_get_error(update_task->file) != FSE_OK) return false;
    update_task_set_progress(update_task, UpdateTaskStageProgress, 100);
    if(!crc_ok) return false;
    const uint8_t n_targets = dfu_file_validate_headers(update_task->file, &brox_dfu_params);
    VEXO_LOG_I(kTag, "DFU targets: %u", n_targets);
    // No valid target fails at 100 percent of the check, which reads "DFU file CRC mismatch".
    if(n_targets == 0) return false;

    update_task_set_progress(update_task, UpdateTaskStageFlashWrite, 0);
    // Targets are written starting from wherever the header check left the file.
    if(!dfu_file_process_targets(&page_task, update_task->file, n_targets)) return false;

    /* The same file walked again: what was written must now read back. */
    update_task_set_progress(update_task, UpdateTaskStageFlashValidate, 0);
    page_task.task_cb = pdate_task_compare_flash;
    return dfu_file_process_targets(&page_task, update_task->file, n_targets);
}

bool update_task_write_917(UpdateTask* update_task, bool use_stack_image) {
    const char* name = use_stack_image ? "917 NWP" : "917 FW";
    const char* path =
        update_task_manifest_path(update_task, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917);
    VEXO_LOG_I(kTag, "Starting %s update from: %s", name, path);
    const UpdateTaskStage stage = use_stack_image ? UpdateTaskStage917RadioWrite : UpdateTaskStage917Write;
    update_task_set_progress(update_task, stage, 0);

    // One SlUpdater serves every attempt and is freed once they end.
    SlUpdater* sl_updater = sl_updater_alloc();
    sl_updater_set_progress_callback(sl_updater, update_task_sl_updater_progress_callback, update_task);
    bool ok = false;
    for(int attempt = 0; attempt < UPDATE_TASK_917_ATTEMPTS && !ok; ++attempt) {
        VEXO_LOG_I(kTag, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)", attempt + 1,
                   UPDATE_TASK_917_ATTEMPTS, name, attempt);
        // The attempt number is the baud throttle: the first try uses the fastest row of the rate
        // table, each retry the next slower row.
        ok = sl_updater_run(sl_updater, path, use_stack_image,
                            use_stack_image ? kRadioInstallTimeoutSeconds : k917InstallTimeoutSeconds,
                            static_cast<uint8_t>(attempt));
        if(ok) {
            VEXO_LOG_I(kTag, "%s flashed", name);
        } else {
            VEXO_LOG_W(kTag, "%s update attempt %d failed", name, attempt + 1);
            if(attempt + 1 == UPDATE_TASK_917_ATTEMPTS) VEXO_LOG_E(kTag, "%s update failed after all retries", name);
        }
    }
    sl_updater_free(sl_updater);
    // Only a success reports 100; a failure keeps the stage and percentage where the last attempt
    // stopped.
    if(ok) update_task_set_progress(update_task, stage, 100);
    return ok;
}

bool update_task_cleanup_resources(UpdateTask* update_task) {
    ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
    VEXO_LOG_D(kTag, "Cleaning up old manifest");
    // With no old manifest there is nothing to remove; this counts as success and the clean-up
    // stages are never reported.
    if(!resource_manifest_reader_open(reader, UPDATE_TASK_RESOURCE_MANIFEST)) {
        VEXO_LOG_W(kTag, "No existing manifest");
        resource_manifest_reader_free(reader);
        return true;
    }
    /* Both counts start at 1, so a manifest without folders never divides by zero. */
    uint32_t n_dirs = 1;
    uint32_t n_files = 1;
    // Counting pass over the whole manifest; the reader is rewound before files are removed.
    for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader)) != nullptr;) {
        if(entry->type == ResourceManifestEntryTypeDirectory) n_dirs++;
        if(entry->type == ResourceManifestEntryTypeFile) n_files++;
    }

    /* Removal errors are only logged: the old set may be half gone already. A manifest
     * the card stops reading is another matter: the card no longer answers (the archive
     * could not be unpacked either), and the error names the clean-up's stage. */
    bool readable = !resource_manifest_reader_read_error(reader);
    if(readable) {
        resource_manifest_rewind(reader);
        readable = remove_listed(update_task, reader, ResourceManifestEntryTypeFile, n_files);
    } else {
        // Moves to the file clean-up stage so the failure is reported there, as "SD I/O error".
        update_task_set_progress(update_task, UpdateTaskStageResourcesFileCleanup, 0);
    }
    // Skipped after a read error in the file pass, which has already been reported at its own
    // stage.
    if(readable) readable = remove_listed(update_task, reader, ResourceManifestEntryTypeDirectory, n_dirs);
    if(!readable) VEXO_LOG_E(kTag, "Old manifest read error");
    resource_manifest_reader_free(reader);
    return readable;
}

bool update_task_handle_resources(UpdateTask* update_task) {
    TarArchive* archive = tar_archive_alloc(update_task->storage);
    bool ok = true;
    // When the resources group is not selected, nothing happens and the result stays true.
    if(update_task->state.groups & UpdateTaskStageGroupResources) {
        /* Opened before anything is removed: a package whose archive cannot be read
         * leaves the old resources in place. */
        ok = tar_archive_open(archive, update_task_manifest_path(update_task, UpdateManifestPathResources),
                              TarOpenModeRead);
        // Clean-up runs only after the archive has opened.
        if(ok) ok = update_task_cleanup_resources(update_task);
        if(ok) {
            update_task_set_progress(update_task, UpdateTaskStageResourcesFileUnpack, 0);
            TarUnpackProgress progress = {update_task, archive};
            tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
            ok = tar_archive_unpack_to(archive, UPDATE_TASK_RESOURCES_ROOT, nullptr);
        }
    }
    // The archive is freed on every path, opened or not.
    tar_archive_free(archive);
    return ok;
}

}  // extern "C"
