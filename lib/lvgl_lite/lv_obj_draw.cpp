/*
 * Fills draw descriptors for rectangles, text and images from an object's style values for one
 * part, ready for that object's own drawing code to hand to the draw functions. Each main opacity
 * is multiplied by the opacity gathered over the object and its ancestors, so a half-transparent
 * container also fades what its children draw.
 */
#include "lv_obj_draw.h"

#include "lv_obj_style.h"

namespace {

// Scales one 0–255 opacity by another with integer division: 200 scaled by 128 gives 200 * 128 /
// 255 = 100, and a `whole` of 255 leaves `opa` unchanged.
lv_opa_t scaled(lv_opa_t opa, lv_opa_t whole) { return static_cast<lv_opa_t>(opa * whole / 255); }

}  // namespace

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc) {
    lv_draw_rect_dsc_init(draw_dsc);
    // Read once and applied to both the background and the border opacity.
    const lv_opa_t whole = lv_obj_get_style_opa_recursive(obj, part);
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->radius = lv_obj_get_style_radius(obj, part);
    draw_dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    draw_dsc->bg_opa = scaled(lv_obj_get_style_bg_opa(obj, part), whole);
    draw_dsc->border_width = lv_obj_get_style_border_width(obj, part);
    draw_dsc->border_color = lv_obj_get_style_border_color(obj, part);
    draw_dsc->border_opa = scaled(lv_obj_get_style_border_opa(obj, part), whole);
    draw_dsc->border_side = lv_obj_get_style_border_side(obj, part);
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc) {
    lv_draw_label_dsc_init(draw_dsc);
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->color = lv_obj_get_style_text_color(obj, part);
    draw_dsc->opa = scaled(lv_obj_get_style_text_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    draw_dsc->font = lv_obj_get_style_text_font(obj, part);
    draw_dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    draw_dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    draw_dsc->align = lv_obj_get_style_text_align(obj, part);
}

void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc) {
    lv_draw_image_dsc_init(draw_dsc);
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->opa = scaled(lv_obj_get_style_image_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    draw_dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    draw_dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
}
