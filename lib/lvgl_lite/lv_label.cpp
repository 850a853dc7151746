/*
 * Implements the label widget: a text pointer that is either a heap copy owned by the label or a
 * caller's string marked static_txt, plus a long mode. Every setter ends in text_changed, which
 * invalidates and asks for the size again. The self-size event measures the text at the width it
 * is offered, and drawing clips to the label's box within the layer's clip area. In dots mode a
 * shortened heap copy is built for each draw and freed right after it.
 */
#include "lv_label.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lv_area.h"
#include "lv_draw.h"
#include "lv_font.h"
#include "lv_obj_draw.h"
#include "lv_obj_pos.h"
#include "lv_obj_style.h"

namespace {

lv_label_t* as_label(lv_obj_t* obj) { return reinterpret_cast<lv_label_t*>(obj); }

// Only the scroll modes expand lines instead of breaking them, so they stay one line; wrap, dots
// and clip break at the width.
lv_text_flag_t text_flags(const lv_label_t* label) {
    return label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR
               ? LV_TEXT_FLAG_EXPAND
               : LV_TEXT_FLAG_NONE;
}

// Static text belongs to the caller and is never freed; the pointer is cleared in both cases.
void release_text(lv_label_t* label) {
    if (!label->static_txt) free(label->text);
    label->text = nullptr;
}

// The text shown in the dots mode when it needs more lines than the label has room for:
// the lines that fit, the last one ending in "..." (a new heap string), or null when
// everything fits.
char* text_with_dots(const char* text, const lv_draw_label_dsc_t& dsc, int32_t width, int32_t height) {
    const int32_t line_height = lv_font_get_line_height(dsc.font);
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    uint32_t start = 0;
    int32_t y = 0;
    while (start < length) {
        const uint32_t count =
            lv_text_get_next_line(text + start, length - start, dsc.font, dsc.letter_space, width, dsc.flag);
        // True when one more line would pass the height. With line height 16, line space 2 and
        // height 40: at y 0, 0 + 32 + 2 = 34 fits; at y 18, 18 + 32 + 2 = 52 does not, so the
        // second line is the last.
        const bool last_room = y + 2 * line_height + dsc.line_space > height;
        // Dots are added only if text remains after this line; text ending here is shown as is.
        if (last_room && start + count < length) {
            // Drop characters from the end of this line until the dots fit behind it.
            const int32_t dots = lv_text_get_width("...", 3, dsc.font, dsc.letter_space) + dsc.letter_space;
            uint32_t end = start + count;
            // A trailing newline is dropped too, so the dots stay on this line.
            while (end > start &&
                   (text[end - 1] == '\n' ||
                    lv_text_get_line_width(text + start, end - start, dsc.font, dsc.letter_space) + dots > width)) {
                // Stepping back over UTF-8 continuation bytes (10xxxxxx) removes whole characters,
                // never half of one.
                do end--;
                while (end > start && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80);
            }
            // end bytes of text, three dots and the terminator.
            char* shown = static_cast<char*>(malloc(end + 4));
            memcpy(shown, text, end);
            memcpy(shown + end, "...", 4);
            return shown;
        }
        start += count;
        y += line_height + dsc.line_space;
    }
    return nullptr;
}

void text_changed(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    lv_obj_refresh_self_size(obj);
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    // A copied placeholder means text is not null after construction.
    lv_label_set_text(obj, "Text");
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) { release_text(as_label(obj)); }

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    lv_obj_event_base(class_p, e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_label_t* label = as_label(obj);
    // A label without text neither reports a size nor draws.
    if (label->text == nullptr) return;
    switch (lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t* p = lv_event_get_self_size_info(e);
            lv_point_t size;
            // The width offered in p->x is the wrap width; in the scroll modes the text ignores
            // it.
            lv_text_get_size(&size, label->text, lv_obj_get_style_text_font(obj, LV_PART_MAIN),
                             lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                             lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), p->x, text_flags(label));
            *p = size;
            break;
        }
        case LV_EVENT_DRAW_MAIN: {
            lv_draw_label_dsc_t dsc;
            lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
            if (dsc.opa < LV_OPA_MIN) break;
            dsc.text = label->text;
            dsc.flag = text_flags(label);
            lv_layer_t* layer = lv_event_get_layer(e);
            const lv_area_t clip = layer->_clip_area;
            lv_area_t text_clip;
            // Nothing is drawn when the label lies wholly outside the clip area.
            if (!lv_area_intersect(&text_clip, &clip, &obj->coords)) break;
            lv_area_t content;
            lv_obj_get_content_coords(obj, &content);
            char* dotted = label->long_mode == LV_LABEL_LONG_DOT
                               ? text_with_dots(label->text, dsc, lv_area_get_width(&content),
                                                lv_area_get_height(&content))
                               : nullptr;
            if (dotted != nullptr) dsc.text = dotted;
            // The clip is narrowed to the label's own box for this draw and put back afterwards,
            // so text spilling past the content area stays inside the label.
            layer->_clip_area = text_clip;
            lv_draw_label(layer, &dsc, &content);  // copies the text
            layer->_clip_area = clip;
            free(dotted);
            break;
        }
        default:
            break;
    }
}

}  // namespace

const lv_obj_class_t lv_label_class = {
    &lv_obj_class, label_constructor, label_destructor, label_event, nullptr, "label", LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_label_t), 0,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if (text != nullptr && text != label->text) {
        const size_t length = strlen(text);
        // Copying before releasing matters because the new text may lie inside the old buffer.
        char* copy = static_cast<char*>(malloc(length + 1));
        memcpy(copy, text, length + 1);
        release_text(label);
        label->text = copy;
        label->static_txt = 0;
    }
    text_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // A second list is needed because the measuring call uses up the first.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // vsnprintf with a null buffer returns the needed length; a format error or an empty result
    // leaves an empty string.
    char* text = static_cast<char*>(malloc(length > 0 ? length + 1 : 1));
    text[0] = '\0';
    if (length > 0) vsnprintf(text, length + 1, fmt, again);
    va_end(again);
    lv_label_t* label = as_label(obj);
    release_text(label);
    label->text = text;
    label->static_txt = 0;
    text_changed(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if (text != nullptr && text != label->text) {
        release_text(label);
        label->text = const_cast<char*>(text);
        label->static_txt = 1;
    }
    text_changed(obj);
}

char* lv_label_get_text(const lv_obj_t* obj) { return reinterpret_cast<const lv_label_t*>(obj)->text; }

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    // The mode changes how text is measured, so the size is asked for again.
    as_label(obj)->long_mode = long_mode;
    text_changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return static_cast<lv_label_long_mode_t>(reinterpret_cast<const lv_label_t*>(obj)->long_mode);
}
