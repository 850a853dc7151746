/* The update task: the worker thread "UpdateWorker" that installs the package the
 * pointer file names, stage by stage. Stages are grouped by what the package contains;
 * their weights turn the progress within a stage into one overall percentage, and a
 * failure becomes a short error text naming the stage and the percentage where it
 * happened. Every change goes to one progress callback, which runs in the worker. */
#ifndef KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_UPDATE_TASK_H
#define KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_UPDATE_TASK_H

#include <stdbool.h>
#include <stdint.h>

#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UpdateTaskStageProgress = 0, /* only the progress within the current stage changes */
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
} UpdateTaskStage_Values;
typedef uint8_t UpdateTaskStage;

/* A bit set; Misc never counts toward progress. */
typedef enum {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPrepare = 2,
    UpdateTaskStageGroupFirmware = 4,
    UpdateTaskStageGroup917Radio = 8,
    UpdateTaskStageGroup917 = 16,
    UpdateTaskStageGroupResources = 32,
} UpdateTaskStageGroup_Values;
typedef uint8_t UpdateTaskStageGroup;

typedef struct {
    UpdateTaskStageGroup group;
    uint8_t weight;
} UpdateTaskStageGroupMap;

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;
    /* After a failure: the percentage at which it happened. */
    uint8_t stage_progress;
    VexoString* status;
    UpdateTaskStageGroup groups;
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef void (*updateProgressCb)(const char* status, uint8_t progress, bool failed, void* context);

typedef struct UpdateTask UpdateTask;

extern const char* const update_task_stage_descr[UpdateTaskStageMAX];
extern const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX];

/* The worker is created, not started. */
UpdateTask* update_task_alloc(void);
/* Joins the worker first. */
void update_task_free(UpdateTask* update_task);
/* A null callback stops reporting. */
void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* context);
void update_task_start(UpdateTask* update_task);
bool update_task_is_running(UpdateTask* update_task);
const UpdateTaskState* update_task_get_state(UpdateTask* update_task);

/* The one entry for every stage and progress change; `stage` 0 changes only the
 * progress within the current stage. */
void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);
/* "Unknown error" when no row names the stage at that percentage. */
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent);

bool update_task_parse_manifest(UpdateTask* update_task);
UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* update_task);
void update_task_calc_completed_stages(UpdateTask* update_task);

#ifdef __cplusplus
}
#endif

#endif
