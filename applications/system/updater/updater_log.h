/* The updater service without the displays: it starts the update task and writes its
 * progress to the log instead of drawing it, so that a whole update runs on a board
 * (or the simulated one) before the display services are there. Same thread, stack and
 * life as the display updater: it stays in its own event loop until the device resets. */
#ifndef KESTRUM_APPLICATIONS_SYSTEM_UPDATER_UPDATER_LOG_H
#define KESTRUM_APPLICATIONS_SYSTEM_UPDATER_UPDATER_LOG_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The log line that shows a failed update, followed by the error text on one line;
 * tools that watch the log port (kestrum-sim) recognise the outcome by it. */
#define UPDATER_LOG_FAILED_TEXT "Update failed: "

int32_t updater_log_srv(void* arg);
/* The update task's progress callback: one log line for each new status or percentage. */
void updater_log_on_progress(const char* status, uint8_t progress, bool failed, void* context);

#ifdef __cplusplus
}
#endif

#endif
