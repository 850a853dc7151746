/*
 * Draw-task queueing and rendering. Each lv_draw_* call copies its descriptor into a task appended
 * to the layer's list and clipped to the layer's current clip area. lv_draw_dispatch_layer hands
 * the layer to a single render thread through one sync object. It then waits on another until the
 * thread has rendered every task in order, and frees the tasks. _lv_draw_init must run before the
 * first dispatch so the thread and the sync objects exist.
 */
#include "lv_draw.h"

#include <stdlib.h>
#include <string.h>

#include "lv_area.h"
#include "lv_color.h"
#include "lv_draw_sw.h"
#include "lv_font.h"
#include "lv_os.h"

namespace {

// The one software draw unit: the thread that renders, the layer handed to it, and the
// two hand-overs (work to the unit, completion back to the caller).
struct DrawUnit {
    lv_thread_t thread;
    lv_thread_sync_t work;
    lv_thread_sync_t done;
    // Set by the dispatcher just before it signals work; read only by the render thread.
    lv_layer_t* layer;
};

DrawUnit g_unit;

lv_draw_task_t* add_task(lv_layer_t* layer, lv_draw_task_type_t type, const lv_area_t* area) {
    lv_draw_task_t* task = static_cast<lv_draw_task_t*>(calloc(1, sizeof(lv_draw_task_t)));
    task->type = type;
    task->area = *area;
    // The clip area is captured now, so later changes to the layer's clip do not affect tasks
    // already queued.
    task->clip_area = layer->_clip_area;
    // Appending keeps drawing order: earlier tasks are rendered first.
    lv_draw_task_t** tail = &layer->draw_task_head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = task;
    return task;
}

void free_task(lv_draw_task_t* task) {
    // Only label tasks own a heap copy of their text.
    if (task->type == LV_DRAW_TASK_TYPE_LABEL && task->dsc.label.text_local) {
        free(const_cast<char*>(task->dsc.label.text));
    }
    free(task);
}

void render_layer(lv_layer_t* layer) {
    for (lv_draw_task_t* task = layer->draw_task_head; task != nullptr; task = task->next) {
        lv_draw_sw_render_task(layer, task);
    }
}

}  // namespace

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    *dsc = {};
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->outline_opa = LV_OPA_COVER;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    *dsc = {};
    dsc->opa = LV_OPA_COVER;
    dsc->font = LV_FONT_DEFAULT;
}

void lv_draw_line_dsc_init(lv_draw_line_dsc_t* dsc) {
    *dsc = {};
    dsc->width = 1;
    dsc->opa = LV_OPA_COVER;
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    *dsc = {};
    dsc->opa = LV_OPA_COVER;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    add_task(layer, LV_DRAW_TASK_TYPE_FILL, coords)->dsc.rect = *dsc;
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->text == nullptr || dsc->font == nullptr) return;
    lv_draw_task_t* task = add_task(layer, LV_DRAW_TASK_TYPE_LABEL, coords);
    task->dsc.label = *dsc;
    // With text_length 0 the copy runs to the terminating zero; otherwise exactly text_length
    // bytes are taken. Either way the copy is terminated.
    const size_t length = dsc->text_length != 0 ? dsc->text_length : strlen(dsc->text);
    char* copy = static_cast<char*>(malloc(length + 1));
    memcpy(copy, dsc->text, length);
    copy[length] = '\0';
    task->dsc.label.text = copy;
    task->dsc.label.text_length = static_cast<uint32_t>(length);
    // Marks the copy as owned so free_task releases it.
    task->dsc.label.text_local = 1;
}

void lv_draw_line(lv_layer_t* layer, const lv_draw_line_dsc_t* dsc) {
    // The task area is the bounding box of the two end points; e.g. (10,5) and (2,8) give
    // {2,5,10,8}.
    const lv_area_t area = {dsc->p1.x < dsc->p2.x ? dsc->p1.x : dsc->p2.x, dsc->p1.y < dsc->p2.y ? dsc->p1.y : dsc->p2.y,
                            dsc->p1.x < dsc->p2.x ? dsc->p2.x : dsc->p1.x,
                            dsc->p1.y < dsc->p2.y ? dsc->p2.y : dsc->p1.y};
    add_task(layer, LV_DRAW_TASK_TYPE_LINE, &area)->dsc.line = *dsc;
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->src == nullptr) return;
    add_task(layer, LV_DRAW_TASK_TYPE_IMAGE, coords)->dsc.image = *dsc;
}

void lv_draw_dispatch_layer(lv_layer_t* layer) {
    // An empty layer returns without waking the thread.
    if (layer->draw_task_head == nullptr) return;
    g_unit.layer = layer;
    lv_thread_sync_signal(&g_unit.work);
    // The caller blocks here, so one layer at a time is rendered and the layer stays valid while
    // the thread uses it.
    lv_thread_sync_wait(&g_unit.done);
    // The list is empty afterwards, so the layer can take new tasks.
    while (layer->draw_task_head != nullptr) {
        lv_draw_task_t* task = layer->draw_task_head;
        layer->draw_task_head = task->next;
        free_task(task);
    }
}

void lv_draw_sw_thread(void*) {
    // Each wake-up renders the layer the dispatcher set, then signals completion.
    for (;;) {
        lv_thread_sync_wait(&g_unit.work);
        render_layer(g_unit.layer);
        lv_thread_sync_signal(&g_unit.done);
    }
}

void _lv_draw_init(void) {
    lv_thread_sync_init(&g_unit.work);
    lv_thread_sync_init(&g_unit.done);
    lv_thread_init(&g_unit.thread, "swdraw", LV_DRAW_THREAD_PRIO, lv_draw_sw_thread, LV_DRAW_THREAD_STACK_SIZE,
                   nullptr);
}
