/* The update task's object and its file helpers, shared by the task and its stage
 * operations; both run in the worker thread. */
#ifndef KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_UPDATE_TASK_I_H
#define KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_UPDATE_TASK_I_H

#include "applications/services/storage/storage.h"
#include "applications/system/updater/worker/update_task.h"
#include "core/vexo_thread.h"
#include "lib/toolbox/update_lib/update_config.h"

#ifdef __cplusplus
extern "C" {
#endif

struct UpdateTask {
    UpdateTaskState state;
    UpdateConfig* config;
    VexoThread* thread;
    Storage* storage;
    File* file; /* the one file the stages keep open (the DFU file) */
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
};

/* Closes the task's file first when it is open. */
bool update_task_open_file(UpdateTask* update_task, const char* filename);
void update_task_close_file(UpdateTask* update_task);
bool update_task_check_file_exists(UpdateTask* update_task, const char* filename);

/* The manifest's path for `field` (empty when the package has no such part). */
const char* update_task_manifest_path(UpdateTask* update_task, UpdateManifestPath field);

int32_t update_task_worker_general(void* context);
void update_task_worker_thread_cb(VexoThread* thread, VexoThreadState state, void* context);

#ifdef __cplusplus
}
#endif

#endif
