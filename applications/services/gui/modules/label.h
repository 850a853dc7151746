/* The label widget: a text shown by a library label inside the widget. A label sized by
 * its content wraps its text only where its parent limits it; a label given a size (by
 * its parent, a layout or the program) fills that size with its text. The label shows
 * its own copy of the text in place, so setting a text is one copy. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_LABEL_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_MODULES_LABEL_H

#include <stdint.h>

#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

typedef enum {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);

/* A null text or format is fatal. The format is the string printf's (a doubled percent
 * sign for a literal one). */
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void label_set_text_align(Label* label, TextAlign align);
void label_set_line_spacing(Label* label, int32_t spacing);
/* `duration`: the animation time of the scrolling modes, in milliseconds. */
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration);

#ifdef __cplusplus
}
#endif

#endif
