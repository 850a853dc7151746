/* The power service's record and messages, shared by its files and its tests. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_I_H
#define KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_I_H

#include "applications/services/power/power_service/power.h"
#include "applications/services/power/power_service/power_charger_link.h"
#include "applications/services/power/power_service/power_usb_pd.h"
#include "core/vexo_api_lock.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_semaphore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every other thread of the image has at most one message in the queue at a time (each
 * call waits for its answer; power_off first waits for the USB answer, which comes after
 * its previous Off), and the PD engine's handler, which shares the power thread, posts at
 * most one UsbPdUpdate per event and takes turns with the queue's own callback. Ten
 * other threads plus the engine's one message stay below 16: the engine's unbounded put
 * from the power thread can never find the queue full and wait on itself. */
#define POWER_MESSAGE_QUEUE_DEPTH 16U

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
    PowerMessageTypeUsbPdStandby = 10,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    VexoApiLock lock; /* may be null */
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
    };
} PowerMessage;

struct Power {
    VexoEventLoop* event_loop;
    VexoMessageQueue* message_queue;
    VexoSemaphore* gpio_semaphore; /* released by the charger's interrupt line */
    PowerUsbPd* usb_pd;
    VexoPubSub* event_pubsub;

    struct {
        bool charger_alive; /* the charger answers (info.charger_present) */
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
        bool charger_configured; /* the last configuration went through whole */
    } state;

    PowerInfo info;
    PowerPdInfo pd_info;
    PowerChargerLink charger_link;

    uint32_t input_current_limit;   /* mA */
    uint32_t charger_current_limit; /* mA */
    bool charger_enabled;
    PowerBatteryState battery_state;
};

/* Battery charge in percent from a voltage and the battery current. */
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging);
/* The state the battery goes to from `state` at `voltage_mv`. */
PowerBatteryState power_battery_state_next(PowerBatteryState state, uint32_t voltage_mv, bool charging);

/* Service internals (the service's own thread). */
void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging);
void power_publish_event(Power* power, PowerEventType type);

#ifdef __cplusplus
}
#endif

#endif
