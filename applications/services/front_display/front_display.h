/* The front display service "FrontDisplaySrv" (record "front_display"): takes rendered
 * 72 x 16 frames from the GUI, keeps the latest, encodes it for the LED driver chain and
 * sends it when the transfer is free; applies the brightness (from the settings file or
 * the light level); follows the panel's power line and starts the panel again when its
 * power returns. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_H
#define KESTRUM_APPLICATIONS_SERVICES_FRONT_DISPLAY_FRONT_DISPLAY_H

#include <stdint.h>

#include "applications/services/front_display/front_display_encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"
#define FRONT_DISPLAY_SETTINGS_PATH "/data/config.json"
#define FRONT_DISPLAY_SETTINGS_KEY "brightness"

typedef struct FrontDisplaySrv FrontDisplaySrv;

/* Thread body of "FrontDisplaySrv". */
int32_t front_display_srv(void* p);

/* Hands over a 3456-byte frame (blue, green, red a pixel, row-major) and returns once
 * the service has copied it; the transfer goes on without the caller. */
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);
/* Any thread; 255 selects the light-level mapping. Stored in the settings file. */
void front_display_set_brightness(FrontDisplaySrv* instance, uint8_t brightness);
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* instance);

#ifdef __cplusplus
}
#endif

#endif
