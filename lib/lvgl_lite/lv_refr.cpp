/*
 * Keeps, for each display, a short list of invalid screen areas that lv_inv_area fills and a
 * refresh empties. A refresh comes from the display's timer or from lv_refr_now. It first updates
 * the layout of the display's four screens and joins the listed areas. It then draws each area
 * into the one display buffer, going through the screens from the bottom layer to the system
 * layer, and hands the bounding box of all areas to the flush callback once. g_refreshing names
 * the display being refreshed and is restored afterwards, so a nested refresh leaves it as it was.
 */
#include "lv_refr.h"

#include "lv_area.h"
#include "lv_display_private.h"
#include "lv_obj.h"
#include "lv_obj_pos.h"
#include "lv_tick.h"
#include "lv_timer.h"

namespace {

lv_display_t* g_refreshing = nullptr;

// Coordinates are inclusive, so a 320 by 240 display gives 0,0 to 319,239.
lv_area_t screen_area(const lv_display_t* disp) { return {0, 0, disp->hor_res - 1, disp->ver_res - 1}; }

// Joins areas whose union costs less to redraw than the two apart, until none does.
void join_areas(lv_display_t* disp) {
    bool joined = true;
    while (joined) {
        joined = false;
        for (uint32_t i = 0; i < disp->inv_p && !joined; i++) {
            for (uint32_t j = i + 1; j < disp->inv_p && !joined; j++) {
                lv_area_t both;
                lv_area_join(&both, &disp->inv_areas[i], &disp->inv_areas[j]);
                // Joins when the union costs no more than the two areas apart. 0,0-9,9 with
                // 5,0-14,9 gives 150 against 200 and joins; 0,0-9,9 with 100,100-109,109 gives
                // 12100 and does not.
                if (lv_area_get_size(&both) > lv_area_get_size(&disp->inv_areas[i]) + lv_area_get_size(&disp->inv_areas[j])) {
                    continue;
                }
                disp->inv_areas[i] = both;
                // The last area fills the slot of j, and the scan starts over because the grown
                // area may now join others.
                disp->inv_areas[j] = disp->inv_areas[--disp->inv_p];
                joined = true;
            }
        }
    }
}

void draw_area(lv_display_t* disp, const lv_area_t& area) {
    lv_layer_t layer = {};
    layer.draw_buf = &disp->buf;
    layer.buf_area = screen_area(disp);
    layer.color_format = disp->color_format;
    layer._clip_area = area;
    // Later screens are drawn over earlier ones; the layer spans the whole screen buffer, and only
    // the clip limits drawing to the area.
    lv_obj_t* const order[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* screen : order) {
        if (screen != nullptr) lv_obj_redraw(&layer, screen);
    }
    lv_draw_dispatch_layer(&layer);
}

void refresh(lv_display_t* disp) {
    lv_display_t* previous = g_refreshing;
    g_refreshing = disp;
    lv_obj_t* const screens[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* screen : screens) {
        // Layout runs first because moving objects invalidates areas that this frame must include.
        if (screen != nullptr) lv_obj_update_layout(screen);
    }
    // With nothing to draw or no buffer, the timer is paused so that it stops firing with nothing
    // to do.
    if (disp->inv_p == 0 || !disp->has_buf) {
        lv_timer_pause(disp->refr_timer);
        g_refreshing = previous;
        return;
    }
    join_areas(disp);
    // While this is set, lv_inv_area ignores new areas, so drawing events cannot add to the list
    // being drawn.
    disp->rendering_in_progress = true;
    // Starts from the first area and grows to the bounding box of all of them, which is the one
    // region flushed.
    lv_area_t flushed = disp->inv_areas[0];
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        draw_area(disp, disp->inv_areas[i]);
        lv_area_join(&flushed, &flushed, &disp->inv_areas[i]);
    }
    disp->inv_p = 0;
    disp->rendering_in_progress = false;
    if (disp->flush_cb != nullptr) {
        // The flush is waited for by polling every millisecond until flushing is false again;
        // nothing in this file clears it, so the callback or the code it starts must.
        disp->flushing = true;
        disp->flush_cb(disp, &flushed, disp->buf.data);
        while (disp->flushing) lv_delay_ms(1);
    }
    g_refreshing = previous;
}

}  // namespace

void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if (disp == nullptr) return;
    // A null area drops the whole list without drawing anything.
    if (area_p == nullptr) {
        disp->inv_p = 0;
        return;
    }
    // What changes while the frame is drawn is drawn in this frame already or in the next.
    if (disp->rendering_in_progress) return;
    const lv_area_t screen = screen_area(disp);
    lv_area_t area;
    if (!lv_area_intersect(&area, area_p, &screen)) return;
    // An area inside one already listed adds nothing; an area that only overlaps is kept and left
    // to join_areas.
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        if (lv_area_is_in(&area, &disp->inv_areas[i], 0)) return;
    }
    if (disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = area;
    } else {
        disp->inv_areas[0] = screen;
        disp->inv_p = 1;
    }
    _lv_display_request_refresh(disp);
}

void lv_refr_now(lv_display_t* disp) {
    if (disp != nullptr) {
        refresh(disp);
        return;
    }
    // A null display refreshes each display returned in turn by lv_display_get_next.
    for (lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) refresh(d);
}

void lv_refr_set_disp_refreshing(lv_display_t* disp) { g_refreshing = disp; }

lv_display_t* lv_refr_get_disp_refreshing(void) { return g_refreshing; }

// The timer's user_data must hold its display.
void lv_display_refr_timer(lv_timer_t* timer) { refresh(static_cast<lv_display_t*>(timer->user_data)); }

void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj) {
    // A hidden object is skipped together with all its children, and so is any object whose
    // coordinates miss the clip.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    const lv_area_t outer_clip = layer->_clip_area;
    lv_area_t own_clip;
    if (!lv_area_intersect(&own_clip, &outer_clip, &obj->coords)) return;
    layer->_clip_area = own_clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    // With overflow visible, children are clipped by the parent's clip rather than by this
    // object's area, so they can show outside it.
    const lv_area_t children_clip = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) ? outer_clip : own_clip;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        // Reset before each child, so one child's drawing cannot leave a narrower clip for the
        // next.
        layer->_clip_area = children_clip;
        lv_obj_redraw(layer, obj->children[i]);
    }
    // Post events draw over the children and are clipped to the object again.
    layer->_clip_area = own_clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    // Restored so that the caller's next sibling sees the clip it passed in.
    layer->_clip_area = outer_clip;
}
