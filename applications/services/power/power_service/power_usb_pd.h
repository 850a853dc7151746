/* USB Power Delivery sink on the UCPD1 peripheral.
 *
 * The engine finds the CC line the source advertises on, reads the Type-C current
 * level, takes the source's capabilities, asks for a fixed or programmable (PPS)
 * supply, answers the few messages a sink must answer and recovers from hard resets.
 * Every negotiated voltage and current goes to the power service
 * (`power_on_usb_pd_update` on record "power"), which sets the charger's input
 * current limit from it.
 *
 * It runs on the power service's thread: the caller subscribes the queue handed out by
 * `power_usb_pd_alloc` to its event loop with `power_usb_pd_msg_handler` and the
 * engine as context. Interrupts and timers only post to that queue (and send the
 * GoodCRC replies the protocol requires from the interrupt). Logs with tag "UsbPD". */
#ifndef KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_USB_PD_H
#define KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_USB_PD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/vexo_message_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capabilities the engine keeps from one Source_Capabilities message. */
#define POWER_USB_PD_CAP_MAX 7

/* One supply the source offers. Fixed supplies have voltage_min == voltage_max. */
typedef struct {
    uint32_t voltage_min; /* mV */
    uint32_t voltage_max; /* mV */
    uint32_t current_max; /* mA, never above 3000 */
    uint8_t pdo_id;       /* position in the source's list, from 1 */
    bool is_fixed;        /* false: programmable (PPS) */
} PowerUsbPdCapabilityEntry;

typedef struct {
    uint32_t passive_mode_current; /* mA allowed by the Type-C advertisement alone */
    size_t cap_number;             /* valid entries of cap */
    uint8_t cc_line;               /* 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id_current;        /* pdo_id of the accepted capability, 0 none */
    PowerUsbPdCapabilityEntry cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

typedef struct PowerUsbPd PowerUsbPd;

/* Creates the engine (stopped) and hands out its queue through `pd_queue` for the
 * caller's event loop. Never freed. */
PowerUsbPd* power_usb_pd_alloc(VexoMessageQueue** pd_queue);

/* Event-loop callback for that queue; `object` must be the queue and `context` the
 * engine (fatal otherwise). */
void power_usb_pd_msg_handler(void* object, void* context);

/* Both below are called on the power thread, which alone empties the engine's queue:
 * they never wait for room, and a full queue drops the event with a log line. */

/* Starts the UCPD peripheral and the line detection. Starting twice is fatal. */
void power_usb_pd_start(PowerUsbPd* usb_pd);

/* Asks for `voltage_mv` at `current_ma` (0: the chosen capability's maximum). A fixed
 * supply of exactly that voltage is preferred, then a PPS range holding it; a request
 * that matches nothing sends nothing and keeps the present contract. */
void power_usb_pd_request_power(PowerUsbPd* usb_pd, uint32_t voltage_mv, uint32_t current_ma);

/* Copies the present capabilities into `caps` (null arguments are fatal). */
void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerUsbPdCapability* caps);

#ifdef __cplusplus
}
#endif

#endif
