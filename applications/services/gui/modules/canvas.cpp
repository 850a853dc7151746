/*
 * Implements the canvas widget. A Canvas is a library object of its own class; its memory starts
 * with the Widget base, so one pointer serves as Canvas, Widget and library object. The
 * constructor makes the inner library canvas, and canvas_alloc then gives it an RGB888 buffer that
 * the Canvas owns and its destructor frees. draw_nested counts open canvas_draw_begin calls. The
 * layer is set up on the first begin, and the rectangles and text queued on it are rendered by the
 * last end. Pixels and lines go straight into the buffer.
 */
#include "applications/services/gui/modules/canvas.h"

#include <string.h>

#include "applications/services/gui/modules/widget_i.h"
#include "core/check.h"

// base must stay the first member, because the library object pointer is cast straight to Canvas.
struct Canvas {
    Widget base;
    lv_obj_t* canvas;
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    // Valid only while draw_nested is above zero; canvas_draw_begin sets it up.
    lv_layer_t layer;
    size_t draw_nested;
};

namespace {

void canvas_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->canvas = lv_canvas_create(obj);
    // Fill and line colours both start white.
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = canvas->fill_color;
    canvas->line_width = 1;
    canvas->fill_opacity = 255;
    canvas->line_opacity = 255;
}

/* The library canvas, a child, is deleted before this runs (children go first), so it
 * no longer shows the buffer when the buffer goes. */
void canvas_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->canvas = nullptr;
    // The null check covers a canvas deleted before canvas_alloc attached a buffer.
    if(canvas->draw_buf != nullptr) lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = nullptr;
}

Canvas* checked(Canvas* canvas) {
    vexo_check(canvas);
    return canvas;
}

// The guard for the calls that are only allowed between begin and end.
Canvas* drawing(Canvas* canvas) {
    vexo_check(canvas);
    vexo_check(canvas->draw_nested > 0);
    return canvas;
}

}  // namespace

extern "C" {

// The instance size is sizeof(Canvas), so the library allocates room for the extra fields. The
// object is sized to its content, which is the inner canvas.
const lv_obj_class_t canvas_lvgl_class = {
    &widget_lvgl_class, canvas_lvgl_constructor, canvas_lvgl_destructor, nullptr, nullptr, "widget-canvas",
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(Canvas), 0,
};

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    vexo_check(parent);
    vexo_check(width > 0 && height > 0);
    Canvas* canvas = reinterpret_cast<Canvas*>(widget_create_object(&canvas_lvgl_class, parent));
    // A stride of 0 lets the library work out the row length itself.
    canvas->draw_buf = lv_draw_buf_create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                          LV_COLOR_FORMAT_RGB888, 0);
    // The inner canvas shows this buffer but does not own it; the destructor destroys it.
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    lv_obj_delete(&checked(canvas)->base.base);
}

Widget* canvas_get_base(Canvas* canvas) {
    return &checked(canvas)->base;
}

void canvas_draw_begin(Canvas* canvas) {
    checked(canvas);
    // A nested begin only counts up, because the layer is already open. For begin, begin, end, end
    // the count goes 1, 2, 1, 0, and only the last end renders.
    if(canvas->draw_nested > 0) {
        canvas->draw_nested++;
        return;
    }
    /* Drawing outside the refresh cycle goes by the display being refreshed. */
    lv_refr_set_disp_refreshing(lv_obj_get_display(canvas->canvas));
    lv_canvas_init_layer(canvas->canvas, &canvas->layer);
    canvas->draw_nested = 1;
}

void canvas_draw_end(Canvas* canvas) {
    drawing(canvas);
    // Any end but the outermost only counts down.
    if(--canvas->draw_nested > 0) return;
    // With nothing queued, rendering is skipped. The canvas is still invalidated, so pixels and
    // lines written since begin show up.
    if(canvas->layer.draw_task_head != nullptr) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        lv_obj_invalidate(canvas->canvas);
    }
}

void canvas_clear(Canvas* canvas) {
    checked(canvas);
    /* The whole buffer, in the buffer's own coordinates, wherever the canvas stands. */
    lv_draw_buf_clear(canvas->draw_buf, nullptr);
    // Direct buffer writes do not redraw on their own, so the redraw is requested here.
    lv_obj_invalidate(canvas->canvas);
}

void canvas_fill(Canvas* canvas) {
    checked(canvas);
    lv_obj_t* obj = &canvas->base.base;
    // Takes the colour and opacity from the widget's own main-part background style, not from
    // fill_color.
    lv_canvas_fill_bg(canvas->canvas, lv_obj_get_style_bg_color(obj, LV_PART_MAIN),
                      lv_obj_get_style_bg_opa(obj, LV_PART_MAIN));
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    checked(canvas)->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    checked(canvas)->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    checked(canvas)->line_width = width;
}

void canvas_set_fill_opacity(Canvas* canvas, uint8_t opacity) {
    checked(canvas)->fill_opacity = opacity;
}

void canvas_set_line_opacity(Canvas* canvas, uint8_t opacity) {
    checked(canvas)->line_opacity = opacity;
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    drawing(canvas);
    lv_draw_rect_dsc_t dsc;
    // Zeroing leaves bg_opa at 0 unless fill is set, so an unfilled rectangle is transparent
    // inside.
    memset(&dsc, 0, sizeof dsc);
    dsc.border_color = widget_lv_color(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    if(fill) {
        dsc.bg_color = widget_lv_color(canvas->fill_color);
        dsc.bg_opa = canvas->fill_opacity;
    }
    // The area corners are inclusive. For x = 2 and width = 3 the area runs from column 2 to
    // column 4.
    const lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &area);
}

void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text) {
    drawing(canvas);
    vexo_check(text);
    lv_draw_label_dsc_t dsc;
    memset(&dsc, 0, sizeof dsc);
    dsc.text = text;
    dsc.text_length = static_cast<uint32_t>(strlen(text));
    dsc.font = lv_theme_get_font_normal(canvas->canvas);
    dsc.color = widget_lv_color(canvas->fill_color);
    dsc.opa = canvas->fill_opacity;
    dsc.ofs_x = x;
    dsc.ofs_y = y;
    // The area reaches the layer's bottom-right corner, so the text wraps at the canvas's right
    // edge.
    const lv_area_t area = {x, y, canvas->layer.buf_area.x2, canvas->layer.buf_area.y2};
    lv_draw_label(&canvas->layer, &dsc, &area);
}

// Uses Bresenham's error-term method. It uses checked rather than drawing, so it works with or
// without begin. For (0,0) to (3,1): dx = 3, dy = -1, error = 2, and the pixels are (0,0), (1,0),
// (2,1), (3,1).
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    checked(canvas);
    const int32_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
    // dy is the negated distance, so error = dx + dy balances the two axes.
    const int32_t dy = y2 > y1 ? y1 - y2 : y2 - y1;
    const int32_t step_x = x1 < x2 ? 1 : -1;
    const int32_t step_y = y1 < y2 ? 1 : -1;
    int32_t error = dx + dy;
    for(;;) {
        canvas_draw_pixel(canvas, x1, y1, canvas->line_color);
        if(x1 == x2 && y1 == y2) break;
        const int32_t doubled = 2 * error;
        if(doubled >= dy) {
            error += dy;
            x1 += step_x;
        }
        if(doubled <= dx) {
            error += dx;
            y1 += step_y;
        }
    }
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    checked(canvas);
    lv_draw_buf_t* buf = canvas->draw_buf;
    // Points outside the buffer's own size are dropped, so a line may run off the canvas without
    // harm.
    if(x < 0 || y < 0 || x >= static_cast<int32_t>(buf->header.w) || y >= static_cast<int32_t>(buf->header.h)) return;
    uint8_t* px = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    // An L8 buffer stores one luminance byte per pixel.
    if(buf->header.cf == LV_COLOR_FORMAT_L8) {
        px[0] = lv_color_luminance(widget_lv_color(color));
    } else {
        // RGB888 is stored in memory as blue, green, red.
        px[0] = color.b;
        px[1] = color.g;
        px[2] = color.r;
    }
}

}  // extern "C"
