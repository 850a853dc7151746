/* The updater service's record, and its widgets apart from the task, for its tests. */
#ifndef KESTRUM_APPLICATIONS_SYSTEM_UPDATER_UPDATER_I_H
#define KESTRUM_APPLICATIONS_SYSTEM_UPDATER_UPDATER_I_H

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/canvas.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/storage/storage.h"
#include "applications/system/updater/updater.h"
#include "applications/system/updater/worker/update_task.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_string.h"

/* The front panel's picture. */
#define UPDATER_CANVAS_WIDTH 72
#define UPDATER_CANVAS_HEIGHT 16

struct Updater {
    Gui* gui;
    Storage* storage;
    VexoEventLoop* event_loop;
    FlexLayout* flex;
    Label* stage_label;
    Label* progress_label;
    Canvas* canvas;
    UpdateTask* update_task;
    VexoString* startup_arg;
    VexoString* last_status; /* the stage last logged */
    uint8_t last_progress;   /* and the percentage last drawn with it */
    bool failure_logged;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Under the GUI lock: the two labels in a column on the back panel's main layer and the
 * canvas on the front's, with the texts shown before the first report. */
void updater_widgets_alloc(Updater* updater);
void updater_widgets_free(Updater* updater);

#ifdef __cplusplus
}
#endif

#endif
