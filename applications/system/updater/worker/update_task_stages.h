/* The update task's stage operations, run one after another by the worker: the
 * firmware stage (DfuSe file checked, written into the internal flash, compared), the
 * two 917 images over the co-processor's boot loader, and the resource stage (the old
 * resource set removed, the new archive unpacked into "/ext"). Each returns false on a
 * failure, leaving the stage and percentage where it happened for the error text. */
#ifndef KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_UPDATE_TASK_STAGES_H
#define KESTRUM_APPLICATIONS_SYSTEM_UPDATER_WORKER_UPDATE_TASK_STAGES_H

#include <stdbool.h>

#include "applications/system/updater/worker/update_task.h"
#include "lib/toolbox/update_lib/dfu_file.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_TASK_RESOURCES_ROOT "/ext"
#define UPDATE_TASK_RESOURCE_MANIFEST "/ext/Manifest"
#define UPDATE_TASK_917_ATTEMPTS 3

/* The suffix triple a DfuSe file for this device carries. */
extern const DfuValidationParams brox_dfu_params;

bool update_task_write_dfu(UpdateTask* update_task);
bool update_task_write_917(UpdateTask* update_task, bool use_stack_image);
bool update_task_handle_resources(UpdateTask* update_task);
/* Removes what the old resource manifest lists; removal errors are only logged. False
 * when the card fails to read the manifest itself. */
bool update_task_cleanup_resources(UpdateTask* update_task);

#ifdef __cplusplus
}
#endif

#endif
