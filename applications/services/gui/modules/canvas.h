/* The canvas widget: a picture of its own pixels (RGB888) that the program draws into.
 * Rectangles and text are batched: they are queued between canvas_draw_begin and
 * canvas_draw_end (which nest) and rendered once, when the outermost end runs; pixels,
 * lines, clearing and filling write into the pixels at once. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_CANVAS_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_CANVAS_H

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/modules/widget.h"
#include "lib/toolbox/color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

/* A canvas of width x height pixels, all black; a zero size is fatal. */
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

void canvas_draw_begin(Canvas* canvas);
/* Fatal without a begin; the outermost end renders what was queued and redraws. */
void canvas_draw_end(Canvas* canvas);

/* Every pixel to zero (black), also between begin and end: what is queued is still
 * rendered at the end. */
void canvas_clear(Canvas* canvas);
/* Every pixel to the widget's background colour. */
void canvas_fill(Canvas* canvas);

/* Settings for the drawing that follows (white, width 1, opaque at the start). */
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);
void canvas_set_fill_opacity(Canvas* canvas, uint8_t opacity);
void canvas_set_line_opacity(Canvas* canvas, uint8_t opacity);

/* Between begin and end only. A rectangle from (x, y), width x height pixels: a border
 * of the line colour and width, filled with the fill colour when `fill`. */
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);
/* Between begin and end only. Text in the fill colour and the normal font of the
 * display's theme. As the library adds the text offset to the area's corner, the first
 * glyph's top-left corner is at (2x, 2y); text wraps at the right edge. */
void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text);
/* A one-pixel line in the line colour, written at once like canvas_draw_pixel. */
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/* One pixel, written at once without redrawing; ignored outside the canvas. */
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);

#ifdef __cplusplus
}
#endif

#endif
