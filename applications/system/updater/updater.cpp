#include "applications/system/updater/updater_i.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "lib/toolbox/color.h"

namespace {

constexpr const char* kTag = "UpdaterSvc";
constexpr uint32_t kColorGreen = 0x008C14;
constexpr uint32_t kColorRed = 0x8C000A;
constexpr uint32_t kColorWhite = 0xFFFFFF;
/* The bar's full length in pixels and where it stands. */
constexpr int32_t kBarLength = 70;
constexpr int32_t kBarX = 1;
constexpr int32_t kBarY = 7;
constexpr int32_t kBarHeight = 8;

/* A bar of height 8 whose four corner pixels stay dark, once it is long enough to
 * have corners. */
void draw_bar(Canvas* canvas, int32_t width) {
    if(width == 0) return;
    if(width <= 2) {
        canvas_draw_rect(canvas, kBarX, kBarY, width, kBarHeight, true);
        return;
    }
    canvas_draw_rect(canvas, kBarX + 1, kBarY, width - 2, kBarHeight, true);
    canvas_draw_rect(canvas, kBarX, kBarY + 1, width, kBarHeight - 2, true);
}

/* The log line of a failure, once: the log port is what a run without a person (the
 * simulator's outcome, a test) reads. The error's second line joins the first. */
void log_failure(Updater* updater, const char* text, uint8_t progress) {
    if(updater->failure_logged) return;
    updater->failure_logged = true;
    VexoString* line = vexo_string_alloc_set_str(text);
    for(size_t at; (at = vexo_string_search_char(line, '\n', 0)) != VEXO_STRING_FAILURE;) {
        vexo_string_replace_at(line, at, 1, " ");
    }
    VEXO_LOG_E(kTag, UPDATER_LOG_FAILED_TEXT "%s, at %d%%", vexo_string_get_cstr(line), progress);
    vexo_string_free(line);
}

/* A line for each new stage, with the percentage it starts at: whoever reads the log
 * port follows the update as the back panel shows it, without a line per page. */
void log_stage(Updater* updater, const char* text, uint8_t progress) {
    if(vexo_string_cmp_str(updater->last_status, text) == 0) return;
    vexo_string_set_str(updater->last_status, text);
    VEXO_LOG_I(kTag, "%s: %d%%", text, progress);
}

}  // namespace

extern "C" {

void updater_widgets_alloc(Updater* updater) {
    gui_lock(updater->gui);
    GuiLayer* layer = gui_get_layer(updater->gui, GuiLayerIdMain);
    updater->flex = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    updater->stage_label = label_alloc(flex_layout_get_base(updater->flex));
    label_set_text(updater->stage_label, "Updater is starting...");
    updater->progress_label = label_alloc(flex_layout_get_base(updater->flex));
    label_set_text(updater->progress_label, "Waiting for update...");
    updater->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), UPDATER_CANVAS_WIDTH,
                                   UPDATER_CANVAS_HEIGHT);
    gui_unlock(updater->gui);
}

void updater_widgets_free(Updater* updater) {
    gui_lock(updater->gui);
    /* The labels first: deleting the layout would take them with it. */
    label_free(updater->stage_label);
    label_free(updater->progress_label);
    flex_layout_free(updater->flex);
    canvas_free(updater->canvas);
    gui_unlock(updater->gui);
}

void updater_task_on_progress(const char* status, uint8_t progress, bool failed, void* context) {
    vexo_check(context);
    Updater* updater = static_cast<Updater*>(context);
    /* Reports come for every page and packet: the panels are drawn again only when what
     * they show changes, which spares the processor a frame and its transfer each time. */
    const bool unchanged = !failed && !updater->failure_logged && updater->last_progress == progress &&
                           vexo_string_cmp_str(updater->last_status, status != nullptr ? status : "Unknown stage") == 0;
    if(unchanged) return;
    updater->last_progress = progress;
    VexoString* percent = vexo_string_alloc_printf("%d%%", progress);
    if(failed) {
        log_failure(updater, status != nullptr ? status : "Unknown error", progress);
    } else {
        log_stage(updater, status != nullptr ? status : "Unknown stage", progress);
    }

    gui_lock(updater->gui);
    if(failed) {
        label_set_text_fmt(updater->stage_label, "Error: %s", status != nullptr ? status : "Unknown error");
        label_set_text_fmt(updater->progress_label, "Failed at %d%%", progress);
    } else {
        label_set_text_fmt(updater->stage_label, "%s", status != nullptr ? status : "Unknown stage");
        label_set_text_fmt(updater->progress_label, "Update progress: %d%%", progress);
    }
    Canvas* canvas = updater->canvas;
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    const Color bar_color = color_hex_to_rgb(failed ? kColorRed : kColorGreen);
    canvas_set_fill_color(canvas, bar_color);
    canvas_set_line_color(canvas, bar_color);
    canvas_set_line_width(canvas, 1);
    draw_bar(canvas, progress * kBarLength / 100);
    canvas_set_fill_color(canvas, color_hex_to_rgb(kColorWhite));
    /* Text offsets count twice: the first glyph starts at column 32. */
    canvas_draw_text(canvas, 16, 0, vexo_string_get_cstr(percent));
    canvas_draw_end(canvas);
    gui_unlock(updater->gui);

    vexo_string_free(percent);
}

Updater* updater_alloc(void* arg) {
    Updater* updater = static_cast<Updater*>(calloc(1, sizeof(Updater)));
    updater->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    updater->startup_arg = vexo_string_alloc_set_str(arg != nullptr ? static_cast<const char*>(arg) : "");
    updater->last_status = vexo_string_alloc();
    updater->update_task = update_task_alloc();
    updater->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    updater->event_loop = vexo_event_loop_alloc();
    updater_widgets_alloc(updater);
    update_task_set_progress_cb(updater->update_task, updater_task_on_progress, updater);
    update_task_start(updater->update_task);
    return updater;
}

void updater_free(Updater* instance) {
    vexo_check(instance);
    update_task_set_progress_cb(instance->update_task, nullptr, nullptr);
    update_task_free(instance->update_task);
    updater_widgets_free(instance);
    vexo_event_loop_free(instance->event_loop);
    vexo_string_free(instance->startup_arg);
    vexo_string_free(instance->last_status);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(RECORD_STORAGE);
    free(instance);
}

int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc(arg);
    /* Nothing stops the loop: the device resets after a successful update, and after a
     * failure the error stays until it is reset from outside. */
    vexo_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}

}  // extern "C"
