/* The updater service "UpdaterSvc": starts the update task and shows its progress on
 * both displays: the stage and the percentage as two lines of text on the back panel, a
 * bar with the percentage on the front panel (green while it runs, red after a failure,
 * when the texts show the error and where it happened). The service then waits in its
 * own event loop: the device resets after a successful update, and after a failure the
 * error stays until the device is reset from outside. */
#ifndef KESTRUM_APPLICATIONS_SYSTEM_UPDATER_UPDATER_H
#define KESTRUM_APPLICATIONS_SYSTEM_UPDATER_UPDATER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The log line of a failed update, followed by the error text on one line and the
 * percentage; tools that watch the log port (kestrum-sim) recognise the outcome by it. */
#define UPDATER_LOG_FAILED_TEXT "Update failed: "

typedef struct Updater Updater;

/* Thread body: the service until the device resets. */
int32_t updater_srv(void* arg);

/* Opens "storage" and "gui" (waiting for them), builds the widgets and starts the update
 * task. `arg` (a text, or null) is kept. */
Updater* updater_alloc(void* arg);
/* Stops reporting, joins the worker and deletes the widgets. */
void updater_free(Updater* instance);

/* The update task's progress callback (on the worker thread): redraws both displays
 * under the GUI lock. `context` is the Updater. */
void updater_task_on_progress(const char* status, uint8_t progress, bool failed, void* context);

#ifdef __cplusplus
}
#endif

#endif
