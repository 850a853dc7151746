/* The back panel's theme (160 x 80 grey OLED): grey text on black, the focused entry
 * of a list inverted (white box, black text). */
#ifndef LV_THEME_BACK_H
#define LV_THEME_BACK_H

#include "lib/lvgl_lite/lv_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new theme for the display (never freed): its fonts, styles and apply callback. */
lv_theme_t* lv_theme_back_alloc(lv_display_t* disp);

#ifdef __cplusplus
}
#endif

#endif
