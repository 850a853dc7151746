/*
 * Runs an update package in a worker thread and turns its stages into one status text and one
 * overall percentage. update_task_parse_manifest resets the shared UpdateTaskState, checks the
 * hardware, loads the manifest named by the pointer file, derives the selected groups from which
 * manifest paths are non-empty and sums their stage weights. update_task_worker_general then runs
 * the DFU, 917 radio, 917 and resources work in that order, stopping at the first failure. Every
 * report goes through update_task_set_progress, which keeps the current stage and its percentage
 * and calls the progress callback. On failure the last stage and percentage pick a text from the
 * error table; after a clean stop the thread-state callback restarts the device.
 */
#include "applications/system/updater/worker/update_task.h"

#include <stdlib.h>

#include "applications/system/updater/worker/update_task_i.h"
#include "applications/system/updater/worker/update_task_stages.h"
#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "hal/vexo_hal_power.h"
#include "hal/vexo_hal_version.h"

namespace {

constexpr const char* kTag = "UpdWorker";
constexpr const char* kWorkerName = "UpdateWorker";
// Stack of the worker thread, which also runs the stage operations and the 917 boot-loader
// dialogue.
constexpr size_t kWorkerStackSize = 5120;
constexpr uint32_t kResetDelayMs = 10;

/* Sub-progress points of the manifest step. Each failure is reported at a point that
 * falls in its own row of the error table where the table has one: the pointer file,
 * the manifest load, its version and its target each read their own text. */
constexpr uint8_t kManifestHwCheck = 13;
constexpr uint8_t kManifestPointer = 14;
constexpr uint8_t kManifestLoad = 21;
constexpr uint8_t kManifestVersion = 31;
constexpr uint8_t kManifestTarget = 41;
// Reporting this point before the group step means that, with no failure possible there, the next
// failure point is always a file check.
constexpr uint8_t kManifestGroups = 50;
constexpr uint8_t kManifestDfuFile = 60;
constexpr uint8_t kManifest917File = 70;
constexpr uint8_t kManifestRadioFile = 80;
constexpr uint8_t kManifestResourcesFile = 80;

// One row of the error table: a stage, an inclusive percentage range and the text shown for a
// failure inside it.
struct UpdateTaskErrorDetail {
    UpdateTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
};

// Rows are tried in order and the first match wins, so overlapping ranges resolve to the earlier
// row: ValidateDFUImage at 1 percent matches both its first two rows and reads "Failed to open DFU
// file".
constexpr UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};
// Pins the row count, so adding or removing a row also means updating this number.
static_assert(sizeof(update_task_error_detail) / sizeof(update_task_error_detail[0]) == 19);

bool selected(const UpdateTask* update_task, UpdateTaskStage stage) {
    // Misc is the zero group, so its stages never count as selected and never add weight.
    return (update_task_stage_progress[stage].group & update_task->state.groups) != 0;
}

bool path_given(UpdateTask* update_task, UpdateManifestPath field) {
    // An empty path means the package has no such part.
    return update_task_manifest_path(update_task, field)[0] != '\0';
}

/* Whether the file of `field` exists when its group is selected; logs the one missing. */
bool part_present(UpdateTask* update_task, UpdateTaskStageGroup group, UpdateManifestPath field) {
    // A group the package does not use counts as present, so its file is never looked for.
    if((update_task->state.groups & group) == 0) return true;
    const char* path = update_task_manifest_path(update_task, field);
    if(update_task_check_file_exists(update_task, path)) return true;
    VEXO_LOG_E(kTag, "Missing file: %s", path);
    return false;
}

/* The load's result decides the sub-progress of its failure (see above). */
uint8_t manifest_load_failure_point(UpdateConfigValidation result) {
    // Example: a target mismatch reports 41, which falls in the 41-50 row and reads "HW Target
    // mismatch"; any other failed load reports 21, "Manifest load error".
    switch(result) {
    case UpdateConfigValidationOutdatedManifestVersion:
        return kManifestVersion;
    case UpdateConfigValidationTargetMismatch:
        return kManifestTarget;
    default:
        return kManifestLoad;
    }
}

}  // namespace

extern "C" {

// Indexed by stage value, so the order must follow UpdateTaskStage_Values.
const char* const update_task_stage_descr[UpdateTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// Group and weight for each stage, in stage order; only weights of selected groups are summed. A
// package with only a DFU image selects Prepare and Firmware: 5 + 20 + 20 + 5 = 50 points in all.
const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX] = {
    {UpdateTaskStageGroupMisc, 0},
    {UpdateTaskStageGroupPrepare, 5},
    {UpdateTaskStageGroupFirmware, 20},
    {UpdateTaskStageGroupFirmware, 20},
    {UpdateTaskStageGroupFirmware, 5},
    {UpdateTaskStageGroup917Radio, 240},
    {UpdateTaskStageGroup917Radio, 90},
    {UpdateTaskStageGroup917, 45},
    {UpdateTaskStageGroup917, 15},
    {UpdateTaskStageGroupResources, 5},
    {UpdateTaskStageGroupResources, 5},
    {UpdateTaskStageGroupResources, 18},
    {UpdateTaskStageGroupMisc, 1},
    {UpdateTaskStageGroupMisc, 1},
};

// Sets up only the status string, config, storage record, file and thread; the worker is created
// but not started.
UpdateTask* update_task_alloc(void) {
    UpdateTask* update_task = static_cast<UpdateTask*>(malloc(sizeof(UpdateTask)));
    update_task->state.status = vexo_string_alloc();
    update_task->config = update_config_alloc();
    update_task->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    update_task->file = storage_file_alloc(update_task->storage);
    update_task->thread = vexo_thread_alloc_ex(kWorkerName, kWorkerStackSize, update_task_worker_general, update_task);
    vexo_thread_set_state_callback(update_task->thread, update_task_worker_thread_cb, update_task);
    return update_task;
}

void update_task_free(UpdateTask* update_task) {
    vexo_check(update_task);
    // The worker must finish before the file, config and storage it uses are released.
    vexo_thread_join(update_task->thread);
    vexo_thread_free(update_task->thread);
    update_task_close_file(update_task);
    storage_file_free(update_task->file);
    update_config_free(update_task->config);
    vexo_record_close(RECORD_STORAGE);
    vexo_string_free(update_task->state.status);
    free(update_task);
}

void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* context) {
    vexo_check(update_task);
    update_task->status_change_cb = cb;
    update_task->status_change_cb_state = context;
}

void update_task_start(UpdateTask* update_task) {
    vexo_check(update_task);
    // The thread is started only when it is not already running.
    vexo_check(!update_task_is_running(update_task));
    vexo_thread_start(update_task->thread);
}

bool update_task_is_running(UpdateTask* update_task) {
    vexo_check(update_task);
    return vexo_thread_get_state(update_task->thread) == VexoThreadStateRunning;
}

const UpdateTaskState* update_task_get_state(UpdateTask* update_task) {
    vexo_check(update_task);
    return &update_task->state;
}

const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent) {
    for(const UpdateTaskErrorDetail& row : update_task_error_detail) {
        // Percentages outside every range of the stage fall through to "Unknown error".
        if(row.stage == stage && row.percent_min <= percent && percent <= row.percent_max) return row.descr;
    }
    return "Unknown error";
}

void update_task_calc_completed_stages(UpdateTask* update_task) {
    uint32_t points = 0;
    // Sums the weights of selected stages strictly before the current one. With DFU only and the
    // stage at FlashWrite, ReadManifest 5 + ValidateDFUImage 20 gives 25.
    for(UpdateTaskStage stage = 0; stage < update_task->state.stage; ++stage) {
        if(selected(update_task, stage)) points += update_task_stage_progress[stage].weight;
    }
    update_task->state.completed_stages_points = points;
}

void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    vexo_check(update_task);
    vexo_check(stage < UpdateTaskStageMAX);
    UpdateTaskState& state = update_task->state;
    // Stage 0 only moves the percentage within the stage already current.
    if(stage != UpdateTaskStageProgress) {
        VEXO_LOG_I(kTag, "Stage %d, progress %d", stage, progress);
        if(stage >= UpdateTaskStageError) {
            // Only the first error is recorded; later error reports change nothing and do not call
            // the callback again.
            if(state.stage >= UpdateTaskStageError) return;
            /* The stage and percentage where the work failed, before they are replaced. */
            vexo_string_printf(state.status, "%s\n#[%d-%d]",
                               update_task_get_error_message(state.stage, state.stage_progress), state.stage,
                               state.stage_progress);
        } else {
            vexo_string_set_str(state.status, update_task_stage_descr[stage]);
        }
        state.stage = stage;
        // Only stages from ReadManifest to ResourcesFileUnpack recount the completed points;
        // Completed and Error keep the last sum.
        if(stage >= UpdateTaskStageReadManifest && stage <= UpdateTaskStageResourcesFileUnpack) {
            update_task_calc_completed_stages(update_task);
        }
        // Error leaves stage_progress alone, so it still holds the percentage where the work
        // failed.
        if(stage <= UpdateTaskStageCompleted) state.stage_progress = progress;
    } else {
        state.stage_progress = progress;
    }

    // Until the manifest gives a total, the overall value shows 1 rather than dividing by zero.
    if(state.total_progress_points == 0) {
        state.overall_progress = 1;
    } else if(stage < UpdateTaskStageCompleted) {
        // Example, DFU only: total 50, stage FlashWrite at 50 percent gives 25 + 20 * 50 / 100 =
        // 35 points, and 35 * 100 / 50 = 70 percent.
        const uint32_t weight = update_task_stage_progress[state.stage].weight;
        const uint32_t points = state.completed_stages_points + weight * progress / 100U;
        const uint32_t overall = points * 100U / state.total_progress_points;
        state.overall_progress = static_cast<uint8_t>(overall > 100U ? 100U : overall);
    }

    // The failed flag is true only for Error, the one stage past Completed.
    if(update_task->status_change_cb) {
        update_task->status_change_cb(vexo_string_get_cstr(state.status), state.overall_progress,
                                      state.stage > UpdateTaskStageCompleted, update_task->status_change_cb_state);
    }
}

UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* update_task) {
    // Prepare is always selected; each manifest path that is not empty adds its group.
    UpdateTaskStageGroup groups = UpdateTaskStageGroupPrepare;
    if(path_given(update_task, UpdateManifestPathDfu)) groups |= UpdateTaskStageGroupFirmware;
    if(path_given(update_task, UpdateManifestPath917)) groups |= UpdateTaskStageGroup917;
    if(path_given(update_task, UpdateManifestPath917Radio)) groups |= UpdateTaskStageGroup917Radio;
    if(path_given(update_task, UpdateManifestPathResources)) groups |= UpdateTaskStageGroupResources;
    return groups;
}

bool update_task_parse_manifest(UpdateTask* update_task) {
    UpdateTaskState& state = update_task->state;
    // Clears the counters so that no group counts and the overall value reads 1 until the total is
    // known.
    state.stage_progress = 0;
    state.overall_progress = 0;
    state.total_progress_points = 0;
    state.completed_stages_points = 0;
    state.groups = UpdateTaskStageGroupMisc;

    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);
    // A hardware mismatch stops here at 13, which reads "Wrong Updater HW".
    update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestHwCheck);
    if(!vexo_hal_version_do_i_belong_here()) return false;

    VexoString* manifest_path = vexo_string_alloc();
    bool ok = false;
    // One pass with breaks, so the manifest path is freed on every exit.
    do {
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestPointer);
        if(!update_config_read_pointer_file(update_task->storage, manifest_path)) break;

        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestLoad);
        const UpdateConfigValidation result =
            update_config_load(update_task->config, vexo_string_get_cstr(manifest_path));
        // A load reported as OK but with no manifest is treated as a failed load.
        if(result != UpdateConfigValidationOK || update_config_get_manifest(update_task->config) == nullptr) {
            update_task_set_progress(update_task, UpdateTaskStageProgress, manifest_load_failure_point(result));
            break;
        }

        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestGroups);
        state.groups = update_task_get_task_groups(update_task);
        uint32_t total = 0;
        // The total covers every selected stage, including this ReadManifest stage itself.
        for(UpdateTaskStage stage = 0; stage < UpdateTaskStageMAX; ++stage) {
            if(selected(update_task, stage)) total += update_task_stage_progress[stage].weight;
        }
        state.total_progress_points = total;

        // Each check first reports its point, so a missing file fails at that point's percentage.
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestDfuFile);
        if(!part_present(update_task, UpdateTaskStageGroupFirmware, UpdateManifestPathDfu)) break;
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifest917File);
        if(!part_present(update_task, UpdateTaskStageGroup917, UpdateManifestPath917)) break;
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestRadioFile);
        if(!part_present(update_task, UpdateTaskStageGroup917Radio, UpdateManifestPath917Radio)) break;
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestResourcesFile);
        if(!part_present(update_task, UpdateTaskStageGroupResources, UpdateManifestPathResources)) break;

        // All files present: the manifest stage ends at 100 before the worker starts the next
        // stage.
        update_task_set_progress(update_task, UpdateTaskStageProgress, 100);
        ok = true;
    } while(false);
    vexo_string_free(manifest_path);
    return ok;
}

const char* update_task_manifest_path(UpdateTask* update_task, UpdateManifestPath field) {
    const VexoString* path = updater_manifest_get_path(update_config_get_manifest(update_task->config), field);
    // A field the manifest has no entry for stops here on the check rather than returning a null
    // text.
    vexo_check(path);
    return vexo_string_get_cstr(path);
}

bool update_task_open_file(UpdateTask* update_task, const char* filename) {
    update_task_close_file(update_task);
    VEXO_LOG_I(kTag, "Opening file: %s", filename);
    // Opens read-only and only a file that already exists.
    return storage_file_open(update_task->file, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

void update_task_close_file(UpdateTask* update_task) {
    if(storage_file_is_open(update_task->file)) storage_file_close(update_task->file);
}

bool update_task_check_file_exists(UpdateTask* update_task, const char* filename) {
    return storage_file_exists(update_task->storage, filename);
}

int32_t update_task_worker_general(void* context) {
    UpdateTask* update_task = static_cast<UpdateTask*>(context);
    vexo_check(update_task);
    // Names the manifest stage at once; update_task_parse_manifest reports it again after
    // resetting the counters.
    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);

    // A reference, so each test below sees the groups that update_task_parse_manifest has just
    // filled in.
    const UpdateTaskStageGroup& groups = update_task->state.groups;
    bool ok = update_task_parse_manifest(update_task);
    if(ok && (groups & UpdateTaskStageGroupFirmware)) ok = update_task_write_dfu(update_task);
    if(ok && (groups & UpdateTaskStageGroup917Radio)) ok = update_task_write_917(update_task, true);
    if(ok && (groups & UpdateTaskStageGroup917)) ok = update_task_write_917(update_task, false);
    if(ok && (groups & UpdateTaskStageGroupResources)) ok = update_task_handle_resources(update_task);
    if(ok) update_task_set_progress(update_task, UpdateTaskStageCompleted, 100);

    /* Whatever happened, the co-processor goes back to its own firmware. */
    vexo_hal_power_reset_917(false);
    if(ok) return 0;
    // The error text is built from the stage and percentage still current, i.e. where the work
    // stopped.
    update_task_set_progress(update_task, UpdateTaskStageError, 0);
    return -1;
}

void update_task_worker_thread_cb(VexoThread* thread, VexoThreadState state, void* context) {
    (void)context;
    // Only a clean stop with return code 0 restarts the device; after a failure it keeps running
    // with the error state.
    if(state != VexoThreadStateStopped || vexo_thread_get_return_code(thread) != 0) return;
    /* Lets the last report and log lines leave before the device restarts. */
    vexo_delay_ms(kResetDelayMs);
    vexo_hal_power_reset();
}

}  // extern "C"
