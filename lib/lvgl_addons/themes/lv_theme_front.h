/* The front panel's theme (72 x 16 LED panel): dim grey text on black, the focused
 * entry white; sub-labels, arrows and cursors show only on the focused entry. */
#ifndef LV_THEME_FRONT_H
#define LV_THEME_FRONT_H

#include "lib/lvgl_lite/lv_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new theme for the display (never freed): its fonts, styles and apply callback. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* disp);

#ifdef __cplusplus
}
#endif

#endif
