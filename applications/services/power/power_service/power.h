/* The power service: battery and charger supervision, USB Power Delivery, power-off and
 * reboot. Other threads use it through record "power" and these calls; each one (except
 * power_on_usb_pd_update and the Off request) is synchronous: it posts a message to the
 * service's thread and waits until that thread has answered from the state of its last
 * periodic update. A null `power` is fatal everywhere. */
#ifndef KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_H
#define KESTRUM_APPLICATIONS_SERVICES_POWER_POWER_SERVICE_POWER_H

#include <stdbool.h>
#include <stdint.h>

#include "core/vexo_pubsub.h"
#include "lib/drivers/bq25798/bq25798.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the service's record in the record registry. */
#define RECORD_POWER "power"

/* Number of source capabilities the service keeps. */
#define POWER_PD_CAP_COUNT 7U

typedef struct Power Power;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;              /* percent */
    int32_t current_battery;     /* mA, positive while charging */
    uint32_t current_usb;        /* mA */
    float voltage_battery;       /* mV, filtered */
    float voltage_usb;           /* mV */
    float temperature_charger;   /* degrees Celsius, the charger die */
    float temperature_battery;   /* thermistor, percent of its reference */
    uint32_t charge_ilim_usb;    /* mA */
    uint32_t charge_ilim_battery; /* mA */
    /* The charger answers on the bus. While it does not, the fields above keep what it
     * last said. */
    bool charger_present;
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
} PowerInfo;

typedef struct {
    uint32_t voltage_min; /* mV */
    uint32_t voltage_max; /* mV */
    uint32_t current_max; /* mA */
    uint8_t pdo_id;       /* position in the source's list, from 1 */
    bool is_fixed;
} PowerPdInfoCap;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;              /* 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id;               /* position of the accepted capability, 0 none */
    uint32_t voltage_set;         /* mV */
    uint32_t current_max;         /* mA */
    uint32_t passive_mode_current; /* mA allowed by the Type-C advertisement alone */
    PowerPdInfoCap cap[POWER_PD_CAP_COUNT];
} PowerPdInfo;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventChargerAbsent = 11,  /* its reads have failed several times in a row */
    PowerEventChargerPresent = 12, /* it answers again */
} PowerEventType;

/* Published on the service's hub (power_get_pubsub). */
typedef struct {
    uint8_t type; /* PowerEventType */
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

/* The service thread "PowerSrv". */
int32_t power_srv_app(void* arg);

bool power_is_battery_ready(Power* power);
bool power_is_usb_connected(Power* power);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* pd_info);
void power_charge_enable(Power* power, bool enable);
void power_set_charge_current(Power* power, uint32_t current_ma);
/* Asks the PD source for `voltage_mv` at the capability's maximum current; ignored until
 * a battery is present and PD has been started. */
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
void power_reboot(Power* power, PowerRebootMode mode);
/* Ship mode. Refused (false, nothing done) while USB power is present: the charger would
 * come straight back up from the input. */
bool power_off(Power* power);
VexoPubSub* power_get_pubsub(Power* power);

/* From the PD engine: the source now gives `voltage` mV and allows `current` mA. Does
 * not wait for the service. */
void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current);
/* From the PD engine: the source changes its supply (between Accept and PS_RDY); the
 * input may draw only `current_ma` until the next update. Does not wait. */
void power_on_usb_pd_standby(Power* power, uint32_t current_ma);

const char* power_battery_state_to_string(PowerBatteryState state);

#ifdef __cplusplus
}
#endif

#endif
