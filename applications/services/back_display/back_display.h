/* The back display service "BackDisplaySrv": takes 8-bit grey frames from the GUI,
 * packs them to 4 bits a pixel and sends the newest one to the SSD1320 when the panel
 * starts its next refresh (its FR signal), so a frame is never written while the panel
 * scans it out; sets the contrast from the brightness and puts the panel to sleep. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_BACK_DISPLAY_BACK_DISPLAY_H
#define KESTRUM_APPLICATIONS_SERVICES_BACK_DISPLAY_BACK_DISPLAY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

/* brightness_override that follows the light level instead. */
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255

typedef struct BackDisplaySrv BackDisplaySrv;

/* Thread body of "BackDisplaySrv": builds the service, publishes "back_display", runs. */
int32_t back_display_srv(void* arg);

size_t back_display_get_width(void);
size_t back_display_get_height(void);

/* `data`: 160 x 80 pixels of 8-bit luminance, rows top first. Packs it and returns; the
 * panel gets it at its next refresh, unless a newer frame comes first. */
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);

/* Percent (above 100 counts as 100), or BACK_DISPLAY_BRIGHTNESS_AUTO; applied and saved
 * to the settings file by the service thread. */
void back_display_set_brightness(BackDisplaySrv* instance, uint8_t brightness);
uint8_t back_display_get_brightness(BackDisplaySrv* instance);
/* Counts a holder in (true) or out (false); the panel sleeps while any holds it. */
void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep);

/* The arithmetic behind the service, pure. */
uint8_t back_display_brightness_to_contrast(uint8_t brightness);
uint8_t back_display_sensor_level_to_contrast(uint32_t level);
/* 12800 bytes of 8-bit pixels into 6400 bytes of 4-bit pairs (left pixel low). */
void buffer_l8_to_l4(uint8_t* dst, const uint8_t* src);

#ifdef __cplusplus
}
#endif

#endif
