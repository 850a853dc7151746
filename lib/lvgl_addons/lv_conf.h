/* The graphics library's settings for this system: the OS layer of lib/lvgl_addons/osal,
 * the 16 ms display refresh, one software draw unit rendering in the thread "swdraw"
 * (4096-byte stack, priority "high"), the C memory functions (the kernel heap), and the
 * fonts of lib/lvgl_addons/fonts. */
#ifndef LV_CONF_H
#define LV_CONF_H

/* Operating-system support: the custom layer (lv_os_custom.h). */
#define LV_USE_OS LV_OS_CUSTOM
#define LV_OS_CUSTOM_INCLUDE "lib/lvgl_addons/osal/lv_os_custom.h"

/* Default refresh period of each display, in milliseconds. */
#define LV_DEF_REFR_PERIOD 16

/* The software renderer's thread. */
#define LV_DRAW_SW_DRAW_UNIT_CNT 1
#define LV_DRAW_THREAD_STACK_SIZE 4096
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH

/* Invalidated areas kept per display before the whole screen is redrawn instead. */
#define LV_INV_BUF_SIZE 32

/* The font of objects that no style gives one. */
#define LV_FONT_CUSTOM_DECLARE LV_FONT_DECLARE(lv_font_tiny5_8)
#define LV_FONT_DEFAULT (&lv_font_tiny5_8)

/* Image decoders: the native format always; PNG through libpng where the build has it. */
#define LV_USE_FS_DRIVERS 1

#endif
