/* The graphics library: the subset of the LVGL 9 interface this system uses, with the
 * same names, types and meaning (README.md beside this file says what is covered). */
#ifndef LVGL_H
#define LVGL_H

#include "lv_anim.h"
#include "lv_area.h"
#include "lv_bar.h"
#include "lv_canvas.h"
#include "lv_color.h"
#include "lv_display.h"
#include "lv_draw.h"
#include "lv_draw_buf.h"
#include "lv_event.h"
#include "lv_flex.h"
#include "lv_font.h"
#include "lv_fs.h"
#include "lv_group.h"
#include "lv_image.h"
#include "lv_image_decoder.h"
#include "lv_init.h"
#include "lv_label.h"
#include "lv_log.h"
#include "lv_obj.h"
#include "lv_obj_draw.h"
#include "lv_obj_pos.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_os.h"
#include "lv_refr.h"
#include "lv_style.h"
#include "lv_text.h"
#include "lv_theme.h"
#include "lv_tick.h"
#include "lv_timer.h"
#include "lv_types.h"

#endif
