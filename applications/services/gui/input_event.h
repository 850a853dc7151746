/* Input events as the GUI's queue carries them (8 bytes each): which key, what
 * happened to it, and where it came from. This image has no input source; the types
 * are here for the queue, its dispatch and the widgets that react to keys. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_GUI_INPUT_EVENT_H
#define KESTRUM_APPLICATIONS_SERVICES_GUI_INPUT_EVENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyAction = 7,
    InputKeyStatus = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

typedef struct {
    uint8_t key;  /* InputKey */
    uint8_t type; /* InputType */
    uint8_t sequence_source;
    uint32_t sequence_number;
} InputEvent;

#ifdef __cplusplus
static_assert(sizeof(InputEvent) == 8, "the input queue carries 8-byte events");
#endif

#ifdef __cplusplus
}
#endif

#endif
