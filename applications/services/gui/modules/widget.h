/* The widget base: every widget of the GUI is a graphics-library object of a class
 * derived from the widget class, so the library's tree, layout, styles and deletion
 * apply unchanged. A widget may have an input feed callback; input reaches the
 * visible widgets of a layer through widget_input.
 *
 * Every widget function runs on the Gui thread or under the GUI lock (gui_lock). A
 * null widget, parent or out-of-range enumeration value is fatal. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_WIDGET_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_WIDGET_H

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/input_event.h"
#include "lib/toolbox/color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

/* Returns true when the widget consumed the event. */
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
    WidgetScrollBarModeCount = 4,
} WidgetScrollBarMode;

/* A plain widget (a container) under `parent`, without its own scrolling by keys. */
Widget* widget_alloc(Widget* parent);
/* Deletes the widget and everything under it. */
void widget_free(Widget* widget);

/* Hands the event to the widget: a hidden widget and everything under it see nothing;
 * otherwise its own feed callback first (true ends it), then every widget child in
 * child order, all of them. True when anything consumed the event. */
bool widget_input(Widget* widget, const InputEvent* event);
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(const Widget* widget);
/* A widget that ignores the layout keeps its own position inside a flex layout. */
void widget_set_ignore_layout(Widget* widget, bool ignore);
bool widget_does_ignore_layout(const Widget* widget);

void widget_set_width(Widget* widget, int32_t width);
int32_t widget_get_width(const Widget* widget);
void widget_set_height(Widget* widget, int32_t height);
int32_t widget_get_height(const Widget* widget);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
void widget_set_pos_x(Widget* widget, int32_t x);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_align(Widget* widget, Align align);
/* Last child of its parent (drawn on top), or first. */
void widget_move_to_foreground(Widget* widget);
void widget_move_to_background(Widget* widget);
/* `opacity` from 0 (transparent) to 1 (opaque). */
void widget_set_background_color(Widget* widget, Color color, float opacity);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
/* Any mode but Off also lets Up and Down (short press or repeat) scroll the widget's
 * content by one text line; the widget's input feed callback becomes that handler. */
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);

#ifdef __cplusplus
}
#endif

#endif
