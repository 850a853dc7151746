/* Whether the charger answers on the bus, judged from the outcome of each read. One
 * failed read is a bus hiccup (the last good values stay); a few in a row mean the
 * charger is gone, until a read succeeds again. The power thread logs and publishes
 * only the changes this reports, so a charger that stays silent costs one line. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_CHARGER_LINK_H
#define KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_CHARGER_LINK_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Failed reads in a row after which the charger counts as absent. */
#define POWER_CHARGER_LINK_ABSENT_AFTER 3U

typedef enum {
    PowerChargerLinkAnswering = 0, /* the last read succeeded */
    PowerChargerLinkFailing = 1,   /* reads fail, not yet for long */
    PowerChargerLinkAbsent = 2,    /* reads have failed POWER_CHARGER_LINK_ABSENT_AFTER times in a row */
} PowerChargerLinkState;

typedef struct {
    PowerChargerLinkState state;
    uint8_t failures; /* in a row, saturating */
} PowerChargerLink;

/* Starts answering, or absent when the charger did not answer at start-up. */
void power_charger_link_init(PowerChargerLink* link, bool answering);

/* Takes the outcome of one read; true when the state changed (link->state is the new one). */
bool power_charger_link_note(PowerChargerLink* link, bool read_ok);

#ifdef __cplusplus
}
#endif

#endif
