/* Images: a picture from memory (native format) or from a file through the file
 * system ("C:/path": native format or PNG), drawn at its size with the image styles
 * (opacity, recolour). */
#ifndef LV_IMAGE_H
#define LV_IMAGE_H

#include "lv_draw_buf.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_SRC_VARIABLE,
    LV_IMAGE_SRC_FILE,
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

typedef struct {
    lv_obj_t obj;
    const void* src;        /* what the picture is drawn from */
    lv_draw_buf_t* decoded; /* the picture of a file source, owned */
    int32_t w;
    int32_t h;
    uint8_t src_type : 2;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
/* An lv_image_dsc_t or lv_draw_buf_t (kept by reference) or a file path (decoded at once);
 * null or an undecodable file shows nothing. */
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);
lv_image_src_t lv_image_src_get_type(const void* src);

#ifdef __cplusplus
}
#endif

#endif
