/*
 * Implements an image widget on the base object class. Setting a source classifies it by its first
 * byte, then either keeps a pointer to an in-memory picture or decodes a file into an owned draw
 * buffer, and records the width and height that the self-size event reports. Drawing places the
 * picture unscaled at the content area's top-left using the object's image draw descriptor; the
 * destructor and each new source free the decoded buffer.
 */
#include "lv_image.h"

#include "lv_draw.h"
#include "lv_image_decoder.h"
#include "lv_obj_draw.h"
#include "lv_obj_pos.h"

namespace {

lv_image_t* as_image(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj); }

// Images take no clicks and do not scroll by default.
void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* image = as_image(obj);
    lv_draw_buf_destroy(image->decoded);
    image->decoded = nullptr;
}

void image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    lv_obj_event_base(class_p, e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_image_t* image = as_image(obj);
    switch (lv_event_get_code(e)) {
        // Reports the picture's own size, 0 x 0 when there is no usable source.
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t* p = lv_event_get_self_size_info(e);
            *p = {image->w, image->h};
            break;
        }
        case LV_EVENT_DRAW_MAIN: {
            const void* picture = image->decoded != nullptr ? image->decoded : image->src;
            // Only in-memory sources are drawn straight from src; a file that failed to decode, a
            // symbol or an unknown source draws nothing.
            if (picture == nullptr || (image->src_type != LV_IMAGE_SRC_VARIABLE && image->decoded == nullptr)) break;
            lv_draw_image_dsc_t dsc;
            lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
            if (dsc.opa < LV_OPA_MIN) break;
            dsc.src = picture;
            // Both picture kinds are read as starting with an lv_image_header_t.
            dsc.header = *static_cast<const lv_image_header_t*>(picture);
            lv_area_t content;
            lv_obj_get_content_coords(obj, &content);
            // Drawn at its own size: a 40 x 20 picture with content starting at (10, 5) covers
            // (10, 5) to (49, 24).
            const lv_area_t at = {content.x1, content.y1, content.x1 + image->w - 1, content.y1 + image->h - 1};
            lv_draw_image(lv_event_get_layer(e), &dsc, &at);
            break;
        }
        default:
            break;
    }
}

}  // namespace

const lv_obj_class_t lv_image_class = {
    &lv_obj_class, image_constructor, image_destructor, image_event, nullptr, "image", LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_image_t), 0,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_image_src_t lv_image_src_get_type(const void* src) {
    if (src == nullptr) return LV_IMAGE_SRC_UNKNOWN;
    // The first byte decides: the header magic means memory, 0x20 to 0x7F means a path such as
    // "C:/a.png", 0x80 and up means a symbol, and anything else is unknown.
    const uint8_t first = *static_cast<const uint8_t*>(src);
    if (first == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    if (first >= 0x20 && first <= 0x7F) return LV_IMAGE_SRC_FILE;
    if (first >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_UNKNOWN;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* image = as_image(obj);
    // Invalidated before and after the change so both the old and the new extent are redrawn.
    lv_obj_invalidate(obj);
    // The old decoded buffer is freed even when the same path is set again; the file is then
    // decoded anew.
    lv_draw_buf_destroy(image->decoded);
    image->decoded = nullptr;
    image->src = src;
    image->src_type = lv_image_src_get_type(src);
    image->w = 0;
    image->h = 0;
    const lv_image_header_t* header = nullptr;
    if (image->src_type == LV_IMAGE_SRC_VARIABLE) {
        header = static_cast<const lv_image_header_t*>(src);
    } else if (image->src_type == LV_IMAGE_SRC_FILE) {
        // Decoding happens here, synchronously; only the pointer to the path is kept.
        image->decoded = lv_image_decode_file(static_cast<const char*>(src));
        if (image->decoded != nullptr) header = &image->decoded->header;
    }
    if (header != nullptr) {
        image->w = header->w;
        image->h = header->h;
    }
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) { return as_image(obj)->src; }
