#include "applications/system/updater/updater_log.h"

#include <stdlib.h>

#include "applications/system/updater/worker/update_task.h"
#include "core/check.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_log.h"
#include "core/vexo_string.h"

namespace {

constexpr const char* kTag = "UpdaterSvc";

struct UpdaterLog {
    VexoEventLoop* event_loop;
    UpdateTask* update_task;
    VexoString* last_status;
    int last_progress;
};

}  // namespace

extern "C" {

void updater_log_on_progress(const char* status, uint8_t progress, bool failed, void* context) {
    vexo_check(context);
    UpdaterLog* updater = static_cast<UpdaterLog*>(context);
    const char* text = status != nullptr ? status : (failed ? "Unknown error" : "Unknown stage");
    /* Reports come for every page and packet; the log gets the changes only. */
    if(vexo_string_cmp_str(updater->last_status, text) == 0 && updater->last_progress == progress) return;
    vexo_string_set_str(updater->last_status, text);
    updater->last_progress = progress;
    if(failed) {
        /* The error text's second line (#[stage-percent]) joins the first. */
        VexoString* line = vexo_string_alloc_set_str(text);
        for(size_t at; (at = vexo_string_search_char(line, '\n', 0)) != VEXO_STRING_FAILURE;) {
            vexo_string_replace_at(line, at, 1, " ");
        }
        VEXO_LOG_E(kTag, UPDATER_LOG_FAILED_TEXT "%s, at %d%%", vexo_string_get_cstr(line), progress);
        vexo_string_free(line);
    } else {
        VEXO_LOG_I(kTag, "%s: %d%%", text, progress);
    }
}

int32_t updater_log_srv(void* arg) {
    (void)arg;
    UpdaterLog* updater = static_cast<UpdaterLog*>(malloc(sizeof(UpdaterLog)));
    updater->event_loop = vexo_event_loop_alloc();
    updater->last_status = vexo_string_alloc();
    updater->last_progress = -1;
    updater->update_task = update_task_alloc();
    update_task_set_progress_cb(updater->update_task, updater_log_on_progress, updater);
    update_task_start(updater->update_task);
    /* Nothing stops the loop: the device resets after a successful update, and after a
     * failure the error stays until it is reset from outside. */
    vexo_event_loop_run(updater->event_loop);
    update_task_set_progress_cb(updater->update_task, nullptr, nullptr);
    update_task_free(updater->update_task);
    vexo_string_free(updater->last_status);
    vexo_event_loop_free(updater->event_loop);
    free(updater);
    return 0;
}

}  // extern "C"
