/* The flex layout widget: its children in a row or a column. In a column every new
 * child spans the layout's width, in a row its height, so a label in a column wraps its
 * text at the column's width. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_FLEX_LAYOUT_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_FLEX_LAYOUT_H

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef Widget FlexLayout;

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
    FlexLayoutAlignMax = 6,
} FlexLayoutAlign;

/* Any type but row and column is fatal. */
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);

/* The gap between children along the flow. */
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross);
void flex_layout_set_wrap(FlexLayout* layout, bool wrap);
void flex_layout_set_reverse(FlexLayout* layout, bool reverse);
/* `child` must be a child of the layout. */
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif

#endif
