/* The widget record and class, for the widget modules that derive from it. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_WIDGET_I_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_WIDGET_I_H

#include "applications/services/gui/modules/widget.h"
#include "lib/lvgl_lite/lvgl.h"

struct Widget {
    lv_obj_t base;
    WidgetInputFeedCallback input_feed_callback;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t widget_lvgl_class;

/* Creates an object of `cls` under `parent` as every widget module does (the class's
 * constructors run); a null parent is fatal. */
lv_obj_t* widget_create_object(const lv_obj_class_t* cls, Widget* parent);

/* The library's colour of a Color (the same three bytes in the same order). */
lv_color_t widget_lv_color(Color color);

#ifdef __cplusplus
}
#endif

#endif
