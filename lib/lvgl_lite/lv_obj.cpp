/*
 * Implements the base object: creation, a tree of parent and child pointers in heap arrays,
 * deletion, flags, states and invalidation. Creation takes two calls: lv_obj_class_create_obj
 * allocates the instance and links it to its parent or, without one, to the default display as a
 * screen; lv_obj_class_init_obj then applies the theme and runs constructors from the base class
 * down with style refresh held off. Deletion runs depth first through delete_core, and redraw
 * requests climb the parent chain, narrowed by each ancestor that clips.
 */
#include "lv_obj.h"

#include <stdlib.h>
#include <string.h>

#include "lv_area.h"
#include "lv_display.h"
#include "lv_group.h"
#include "lv_obj_draw.h"
#include "lv_obj_pos.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_refr.h"
#include "lv_theme.h"

namespace {

void obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                 LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    // Only child objects get press lock and gesture bubbling; screens are built without them.
    if (obj->parent != nullptr) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_GESTURE_BUBBLE;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

void obj_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Runs last of the destructors, so styles and event descriptors outlive every subclass
    // destructor.
    lv_obj_remove_style_all(obj);
    free(obj->event_dsc);
    obj->event_dsc = nullptr;
    obj->event_dsc_cnt = 0;
}

void obj_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch (lv_event_get_code(e)) {
        case LV_EVENT_DRAW_MAIN: {
            lv_draw_rect_dsc_t dsc;
            lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
            // The rectangle is drawn only when the background or a nonzero border would be
            // visible.
            if (dsc.bg_opa >= LV_OPA_MIN || (dsc.border_width > 0 && dsc.border_opa >= LV_OPA_MIN)) {
                lv_draw_rect(lv_event_get_layer(e), &dsc, &obj->coords);
            }
            break;
        }
        case LV_EVENT_DRAW_POST:
            _lv_obj_draw_scrollbar(obj, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

void construct(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    // Recursing first runs constructors from the root class down, so a subclass edits its base's
    // defaults: an image first gets the base flags, then loses CLICKABLE and SCROLLABLE.
    if (class_p->base_class != nullptr) construct(class_p->base_class, obj);
    if (class_p->constructor_cb != nullptr) class_p->constructor_cb(class_p, obj);
}

void destruct(lv_obj_t* obj) {
    // Destructors run the opposite way, subclass first, base last.
    for (const lv_obj_class_t* cls = obj->class_p; cls != nullptr; cls = cls->base_class) {
        if (cls->destructor_cb != nullptr) cls->destructor_cb(cls, obj);
    }
}

void detach_from_parent(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if (parent == nullptr) {
        // A screen has no parent; it is taken off its display's screen list instead.
        if (obj->disp != nullptr) _lv_display_remove_screen(obj->disp, obj);
        return;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < parent->child_cnt; i++) {
        // Compacts in place, keeping order; the array is freed only when it empties.
        if (parent->children[i] != obj) parent->children[kept++] = parent->children[i];
    }
    parent->child_cnt = kept;
    if (kept == 0) {
        free(parent->children);
        parent->children = nullptr;
    }
}

void attach_to_parent(lv_obj_t* obj, lv_obj_t* parent) {
    parent->children =
        static_cast<lv_obj_t**>(realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*)));
    parent->children[parent->child_cnt++] = obj;
    obj->parent = parent;
}

// Children go first (the parent's destructor finds none left), then the object's
// destructors run from its own class down to the base.
void delete_core(lv_obj_t* obj) {
    // The flag stops a second deletion if a DELETE handler or a nested delete reaches the same
    // object.
    if (obj->being_deleted) return;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    obj->being_deleted = 1;
    while (obj->child_cnt > 0) delete_core(obj->children[obj->child_cnt - 1]);
    // being_deleted is already set, so group removal does not hand focus to an object that is
    // itself going away.
    if (obj->group != nullptr) lv_group_remove_obj(obj);
    // Detached before destructors run and memory is freed, so the parent keeps no pointer to freed
    // memory.
    detach_from_parent(obj);
    destruct(obj);
    free(obj);
}

bool contains(const lv_obj_t* root, const lv_obj_t* obj) {
    if (root == obj) return true;
    for (uint32_t i = 0; i < root->child_cnt; i++) {
        if (contains(root->children[i], obj)) return true;
    }
    return false;
}

}  // namespace

const lv_obj_class_t lv_obj_class = {
    nullptr, obj_constructor, obj_destructor, obj_event, nullptr, "obj", LV_DPI_DEF, LV_DPI_DEF,
    LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_obj_t), 0,
};

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    uint32_t size = 0;
    // Takes the first nonzero instance size walking toward the base, so a subclass that sets 0
    // gets its base's size.
    for (const lv_obj_class_t* cls = class_p; cls != nullptr && size == 0; cls = cls->base_class) {
        size = cls->instance_size;
    }
    lv_obj_t* obj = static_cast<lv_obj_t*>(calloc(1, size));
    obj->class_p = class_p;
    if (parent == nullptr) {
        lv_display_t* disp = lv_display_get_default();
        // Without a parent the object becomes a screen of the default display; with no default
        // display it is attached to nothing.
        if (disp != nullptr) _lv_display_add_screen(disp, obj);
    } else {
        attach_to_parent(obj, parent);
    }
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    // Style refresh is held off while the theme and constructors set styles, then done once for
    // all parts and properties.
    lv_obj_enable_style_refresh(false);
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    if (obj->parent != nullptr) {
        // The parent hears of the child only once it is fully built.
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

void lv_obj_delete(lv_obj_t* obj) {
    if (obj == nullptr) return;
    lv_obj_invalidate(obj);
    // Saved because delete_core frees obj.
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    if (parent != nullptr) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

// Deletes from the last child so each removal leaves earlier indexes in place; the object itself
// stays.
void lv_obj_clean(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    while (obj->child_cnt > 0) delete_core(obj->children[obj->child_cnt - 1]);
    lv_obj_mark_layout_as_dirty(obj);
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    // Exact class only; lv_obj_has_class also matches base classes.
    return obj != nullptr && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for (const lv_obj_class_t* cls = obj->class_p; cls != nullptr; cls = cls->base_class) {
        if (cls == class_p) return true;
    }
    return false;
}

bool lv_obj_is_valid(const lv_obj_t* obj) {
    // Only objects reachable from a display's layers or its active screen count, so an inactive
    // screen and its children are not found.
    for (lv_display_t* disp = lv_display_get_next(nullptr); disp != nullptr; disp = lv_display_get_next(disp)) {
        lv_obj_t* const screens[] = {lv_display_get_layer_bottom(disp), lv_display_get_screen_active(disp),
                                     lv_display_get_layer_top(disp), lv_display_get_layer_sys(disp)};
        for (lv_obj_t* screen : screens) {
            if (screen != nullptr && contains(screen, obj)) return true;
        }
    }
    return false;
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj->parent; }

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    const lv_obj_t* o = obj;
    while (o->parent != nullptr) o = o->parent;
    return const_cast<lv_obj_t*>(o);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) { return lv_obj_get_screen(obj)->disp; }

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    const int32_t count = static_cast<int32_t>(obj->child_cnt);
    // Negative indexes count from the end, -1 being the last child; anything out of range gives
    // null.
    if (idx < 0) idx += count;
    return idx >= 0 && idx < count ? obj->children[idx] : nullptr;
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) { return obj->child_cnt; }

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if (obj->parent == nullptr) return -1;
    for (uint32_t i = 0; i < obj->parent->child_cnt; i++) {
        if (obj->parent->children[i] == obj) return static_cast<int32_t>(i);
    }
    return -1;
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if (parent == nullptr) return;
    const int32_t count = static_cast<int32_t>(parent->child_cnt);
    // Out-of-range indexes are clamped: with 4 children, -1 becomes 3, -9 becomes 0 and 10 becomes
    // 3.
    if (index < 0) index += count;
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
    const int32_t from = lv_obj_get_index(obj);
    if (from == index) return;
    // Children in between shift by one. Moving index 1 to 3 in [A B C D] copies C and D down,
    // giving [A C D D], then B lands at 3: [A C D B].
    if (from < index) {
        memmove(&parent->children[from], &parent->children[from + 1], (index - from) * sizeof(lv_obj_t*));
    } else {
        memmove(&parent->children[index + 1], &parent->children[index], (from - index) * sizeof(lv_obj_t*));
    }
    parent->children[index] = obj;
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_invalidate(parent);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
}

void lv_obj_move_foreground(lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }

void lv_obj_move_background(lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }

void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    // Screens and a null target are left alone; reparenting to the current parent does nothing.
    if (obj->parent == nullptr || parent == nullptr || obj->parent == parent) return;
    lv_obj_invalidate(obj);
    lv_obj_t* old = obj->parent;
    detach_from_parent(obj);
    attach_to_parent(obj, parent);
    lv_obj_mark_layout_as_dirty(old);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) { lv_obj_set_flag(obj, f, true); }

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) { lv_obj_set_flag(obj, f, false); }

void lv_obj_set_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    const lv_obj_flag_t before = obj->flags;
    const lv_obj_flag_t after = v ? (before | f) : (before & ~f);
    if (before == after) return;
    // A hidden object is invalidated while it is still shown, and after it is shown.
    if ((before ^ after) & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags = after;
    if ((before ^ after) & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    // Hidden, ignored or floating objects change their parent's layout, so the parent is marked,
    // or the object itself when it is a screen.
    if ((before ^ after) & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) {
        lv_obj_mark_layout_as_dirty(obj->parent != nullptr ? obj->parent : obj);
    }
}

// Every bit of f must be set; lv_obj_has_flag_any needs just one.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == f; }

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, true); }

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, false); }

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    const lv_state_t after = static_cast<lv_state_t>(v ? (obj->state | state) : (obj->state & ~state));
    if (after == obj->state) return;
    obj->state = after;
    // Every part is restyled, since any style may depend on state.
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) == state; }

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }

void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

bool lv_obj_is_visible(const lv_obj_t* obj) {
    for (const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
    }
    return true;
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if (disp == nullptr || !lv_obj_is_visible(obj)) return;
    lv_area_t visible = *area;
    // Each ancestor that does not let overflow show clips the area in turn; an empty result drops
    // the request.
    for (const lv_obj_t* o = obj->parent; o != nullptr; o = o->parent) {
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) continue;
        if (!lv_area_intersect(&visible, &visible, &o->coords)) return;
    }
    const lv_obj_t* screen = lv_obj_get_screen(obj);
    // Changes on a screen that is neither active nor one of the display's layers are not redrawn.
    if (screen != lv_display_get_screen_active(disp) && screen != lv_display_get_layer_top(disp) &&
        screen != lv_display_get_layer_sys(disp) && screen != lv_display_get_layer_bottom(disp)) {
        return;
    }
    lv_inv_area(disp, &visible);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    // Coordinates with x2 < x1 or y2 < y1 describe an empty box, and nothing is invalidated.
    if (obj->coords.x2 < obj->coords.x1 || obj->coords.y2 < obj->coords.y1) return;
    lv_obj_invalidate_area(obj, &obj->coords);
}
