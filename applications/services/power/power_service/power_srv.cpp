// The power thread "PowerSrv": charger set-up, the once-a-second supervision, the
// charger's interrupt line, USB PD updates and the API's messages, all in one event loop.
#include <cstdlib>
#include <cstring>

#include "applications/services/power/power_service/power_i.h"
#include "core/check.h"
#include "core/vexo_log.h"
#include "core/vexo_kernel.h"
#include "core/vexo_record.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_gpio.h"
#include "hal/vexo_hal_i2c.h"
#include "hal/vexo_hal_power.h"
#include "lib/drivers/bq25798/bq25798.h"
#include "lib/toolbox/dsp.h"

// Every charger access below goes through this I2C handle while a ChargerBus holds it.
#define POWER_I2C (&vexo_hal_i2c_handle_1)

namespace {

constexpr const char* kTag = "Power";

// Port C, pin 6. power_run sets it to interrupt on a falling edge with no pull, and each edge
// wakes the event loop through gpio_semaphore.
const GpioPin kChargerInterruptPin = {GPIOC, 1U << 6};

// The event loop's tick runs power_update_info at this interval, so a failed read or configuration
// is retried about a second later.
constexpr uint32_t kTickInterval = 1000;  // kernel ticks: once a second
constexpr uint32_t kInputCurrentLimitAtStartMa = 500;
constexpr uint32_t kChargeCurrentLimitAtStartMa = 1500;
constexpr uint32_t kChargeVoltageLimitMv = 4200;
constexpr uint32_t kPdDefaultVoltageMv = 5000;
constexpr uint32_t kPdHighVoltageMv = 9000;
// power_init_charger sets voltage_battery to 0, so the first good reading is stored as it is. For
// example, 3900 mV replaces 0 without passing through the filter. Later readings are blended with
// dsp_low_pass.
constexpr float kFilterFromMv = 2500.0f;  // a stored voltage below this is no reading yet
constexpr float kFilterFactor = 0.9f;
// Bit 0 of the interrupt flags, which matches the first entry of kInterruptFlagTexts.
constexpr uint32_t kFlagVbusPresent = 1U << 0;
constexpr uint32_t kHardwareRebootWaitMs = 100;

// Indexed by interrupt-flag bit position. A null entry marks a bit that is never printed.
constexpr const char* kInterruptFlagTexts[32] = {
    "\tVbus present", "\tAC1 present", "\tAC2 present", "\tPower good", "\tPoor source", "\tWatchdog",
    "\tVindpm Votg", "\tIindpm Iotg", "\tBC1.2 done", "\tVbat present", "\tThermal regulation", nullptr,
    "\tVbus status", nullptr, "\tICO status", "\tCharge status", "\tTop off timer", "\tPre charge timer",
    "\tTrickle charge timer", "\tFast charge timer", "\tVsys min regulation", "\tADC done", "\tDP DM done", nullptr,
    "\tThermal shutdown", "\tThermal warm", "\tThermal cool", "\tThermal cold", "\tVbat OTG low", nullptr, nullptr,
    nullptr,
};

// Charger accesses hold the bus for their duration.
class ChargerBus {
public:
    // The bus is acquired for the object's lifetime, so each braced scope with a ChargerBus is one
    // exclusive run of I2C accesses. Copying is deleted so the bus is never released twice.
    ChargerBus() { vexo_hal_i2c_acquire(POWER_I2C); }
    ~ChargerBus() { vexo_hal_i2c_release(POWER_I2C); }
    ChargerBus(const ChargerBus&) = delete;
    ChargerBus& operator=(const ChargerBus&) = delete;
};

// Divides by 1000, so the log calls also use it to turn mA into A.
float volts(uint32_t millivolts) { return static_cast<float>(millivolts) / 1000.0f; }

bool charge_stat_is_charging(uint8_t chg_stat) {
    // Termination is left out here, so a finished charge does not count as charging. It is still
    // counted by charge_stat_is_fast_or_later.
    return chg_stat == Bq25798ChargerStatusChargeStatTrickle || chg_stat == Bq25798ChargerStatusChargeStatPre ||
           chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff;
}

// Fast charging or later: the source can now be asked for more.
bool charge_stat_is_fast_or_later(uint8_t chg_stat) {
    return chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff ||
           chg_stat == Bq25798ChargerStatusChargeStatTermination;
}

// present_text is only printed when present is true, so callers that pass false may give nullptr.
void power_set_battery_present(Power* power, bool present, const char* present_text) {
    power->state.battery_ready = present;
    power_publish_event(power, present ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    VEXO_LOG_I(kTag, "%s", present ? present_text : "Battery is not present");
}

void power_set_charger_present(Power* power, bool present) {
    power->state.charger_alive = present;
    power->info.charger_present = present;
    power_publish_event(power, present ? PowerEventChargerPresent : PowerEventChargerAbsent);
}

// The fixed configuration and the limits the service holds, for a charger that has just
// answered (after power-on or after it was gone: it may have lost them). When an access
// fails it is done again at the next tick.
void power_configure_charger(Power* power) {
    bool ok = false;
    {
        ChargerBus bus;
        // Each step is attempted even after an earlier one fails, and ok is ANDed across all of
        // them. One failed write is enough to make the whole configuration count as failed.
        ok = bq25798_set_cfg(POWER_I2C);
        ok &= bq25798_set_charge_current_limit(POWER_I2C, power->charger_current_limit);
        ok &= bq25798_set_charge_voltage_limit(POWER_I2C, kChargeVoltageLimitMv);
        // The input limit is only written once it differs from the start value of 500 mA, for
        // example after a PD contract or standby has changed it.
        if(power->input_current_limit != kInputCurrentLimitAtStartMa) {
            ok &= bq25798_set_input_current_limit(POWER_I2C, power->input_current_limit);
        }
        // Charging is only written when it is disabled. The enabled state is never written here.
        if(!power->charger_enabled) ok &= bq25798_charge_enable(POWER_I2C, false);
    }
    // The warning is logged only on the change from configured to failed. Failures at each later
    // tick stay silent until a configuration succeeds again.
    if(!ok && power->state.charger_configured) VEXO_LOG_W(kTag, "Charger configuration failed, trying again");
    power->state.charger_configured = ok;
}

// Every read of the charger ends here. An update needs no charger: a failed read keeps
// the last values and is tried again at the next tick, and only the changes are logged.
// False when what was read is not to be used: the read failed, or the charger has just
// come back and its measurements predate the configuration that starts its converter.
bool power_note_charger_read(Power* power, bool read_ok) {
    const PowerChargerLinkState before = power->charger_link.state;
    // When the link state did not change, the read result passes straight through and nothing is
    // logged.
    if(!power_charger_link_note(&power->charger_link, read_ok)) return read_ok;
    switch(power->charger_link.state) {
    case PowerChargerLinkFailing: VEXO_LOG_W(kTag, "Charger read failed, keeping the last values"); break;
    case PowerChargerLinkAbsent:
        VEXO_LOG_E(kTag, "Charger is absent");
        power_set_charger_present(power, false);
        break;
    case PowerChargerLinkAnswering:
        if(before == PowerChargerLinkAbsent) {
            VEXO_LOG_I(kTag, "Charger is back");
            // After a return from Absent, the configuration is written again and presence is
            // published. The reply is false, so this tick's measurements are discarded and the
            // next tick reads fresh ones.
            power_configure_charger(power);
            power_set_charger_present(power, true);
            return false;
        }
        VEXO_LOG_I(kTag, "Charger answers again");
        break;
    }
    return read_ok;
}

// Status, faults and measurements, all or nothing: a failed read stops at once (a hung
// bus costs one time-out, not three).
bool power_read_charger(Bq25798ChargerStatus* status, Bq25798ChargerFault* fault, Bq25798AdcValues* adc_val) {
    ChargerBus bus;
    // The && short-circuits, so the first failed read skips the others while the bus is still
    // held.
    return bq25798_get_charger_status(POWER_I2C, status) && bq25798_get_charger_fault(POWER_I2C, fault) &&
           bq25798_get_adc_values(POWER_I2C, adc_val);
}

void power_update_info(Power* power) {
    Bq25798ChargerStatus status{};
    Bq25798ChargerFault fault{};
    Bq25798AdcValues adc_val{};
    // On a failed read or a fresh return, everything in info keeps its last values.
    if(!power_note_charger_read(power, power_read_charger(&status, &fault, &adc_val))) return;
    // A configuration that failed earlier is retried on each good read until it goes through.
    if(!power->state.charger_configured) power_configure_charger(power);
    power->info.debug.charger_fault = fault;
    power->info.debug.charger_status = status;

    // Battery events are published only when presence changes, not at every tick.
    if(!power->state.battery_ready && status.vbat_present_stat) {
        power_set_battery_present(power, true, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power_set_battery_present(power, false, nullptr);
    }
    power->state.usb_connected = status.vbus_present;

    PowerInfo& info = power->info;
    const auto reading = static_cast<float>(adc_val.bat_v);
    info.voltage_battery =
        info.voltage_battery < kFilterFromMv ? reading : dsp_low_pass(reading, info.voltage_battery, kFilterFactor);

    const bool is_charging = charge_stat_is_charging(status.chg_stat);
    // Events fire only when the value changes. The new value is stored right after the publish.
    if(is_charging != info.is_charging) power_publish_event(power, PowerEventChargingStateUpdate);
    info.is_charging = is_charging;

    // This is computed from the raw bat_v to decide whether to publish. It is then recomputed
    // below from the filtered voltage, and that second value is the one stored.
    const uint8_t charge = power_get_battery_charge(adc_val.bat_v, adc_val.bat_i, is_charging);
    if(charge != info.charge) power_publish_event(power, PowerEventChargeAmountUpdate);
    info.charge = charge;

    info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc_val.bat_i;
    info.current_usb = adc_val.usb_i;
    info.voltage_usb = adc_val.usb_v;
    info.temperature_charger = adc_val.temp_charger;
    info.temperature_battery = adc_val.temp_bat_pct;

    // The float is truncated to whole millivolts. This is the value used for charge and for the
    // battery-state machine.
    const auto filtered_mv = static_cast<uint32_t>(info.voltage_battery);
    info.charge = power_get_battery_charge(filtered_mv, adc_val.bat_i, is_charging);
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;

    // PD is started only once per power_init_charger, the first time charging reaches fast, taper,
    // top-off or termination. The pd_initialized flag then blocks a second start.
    if(charge_stat_is_fast_or_later(status.chg_stat) && !power->state.pd_initialized) {
        VEXO_LOG_I(kTag, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    power_process_battery_state(power, filtered_mv, is_charging);
}

void power_tick_callback(void* context) { power_update_info(static_cast<Power*>(context)); }

void power_print_interrupt_flags(uint32_t flags) {
    VEXO_LOG_D(kTag, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    // Only bits that are set and have a text are logged. Bits 11, 13, 23 and 29 to 31 never are.
    for(uint32_t bit = 0; bit < 32; ++bit) {
        if((flags & (1U << bit)) && kInterruptFlagTexts[bit] != nullptr) VEXO_LOG_D(kTag, "%s", kInterruptFlagTexts[bit]);
    }
}

void power_on_interrupt(void* object, void* context) {
    auto* power = static_cast<Power*>(context);
    // The semaphore holds at most one count, so several edges before this runs are handled as one.
    // The acquire with no wait must succeed because the loop only calls here when the semaphore is
    // signalled.
    vexo_check(object == power->gpio_semaphore);
    vexo_check(vexo_semaphore_acquire(power->gpio_semaphore, 0) == VexoStatusOk);
    bool read = false;
    {
        ChargerBus bus;
        uint32_t flags = 0;
        Bq25798ChargerStatus status{};
        // The flags are read before the status. If the flags read fails, the status read is
        // skipped.
        read = bq25798_get_charger_irq_flags(POWER_I2C, &flags) && bq25798_get_charger_status(POWER_I2C, &status);
        if(read) {
            power_print_interrupt_flags(flags);
            if(flags & kFlagVbusPresent) {
                const bool present = status.vbus_present;
                // The input limit held by the service is written again on each VBUS-present
                // interrupt where VBUS is now present. The same limit is therefore in force after
                // a new connection.
                if(present) bq25798_set_input_current_limit(POWER_I2C, power->input_current_limit);
                // The connection event is published only when the state really changed, so
                // repeated VBUS interrupts with the same state stay quiet.
                if(present != power->state.usb_connected) {
                    power_publish_event(power, PowerEventUsbConnectionStateUpdate);
                }
                power->state.usb_connected = present;
            }
            // The charger's ADC is switched on after each successful interrupt read.
            bq25798_adc_enable(POWER_I2C, true);
        }
    }
    // Interrupt reads feed the same link tracking as the ticks. A charger that returns here is
    // reconfigured here too.
    power_note_charger_read(power, read);
}

// The interrupt does no I2C work itself. It only releases the semaphore, and power_on_interrupt
// does the rest on the power thread.
void power_gpio_isr(void* context) { vexo_semaphore_release(static_cast<Power*>(context)->gpio_semaphore); }

void power_handle_shutdown(bool full_shutdown) {
    ChargerBus bus;
    // The Off message passes false, so it selects Bq25798PowerOff rather than the full shutdown.
    bq25798_power_switch(POWER_I2C, full_shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
}

void power_handle_reboot(PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware: {
        {
            ChargerBus bus;
            bq25798_power_switch(POWER_I2C, Bq25798PowerReset);
        }
        // The delay gives the charger's reset time to cut power. Getting past it means power never
        // dropped.
        vexo_delay_ms(kHardwareRebootWaitMs);
        vexo_crash("Should never happen");
    }
    case PowerRebootNormal:
        vexo_hal_power_reset_917(false);
        vexo_hal_power_reset();
    case PowerRebootNormalU5: vexo_hal_power_reset();
    case PowerRebootNormal917: vexo_hal_power_reset_917(false); return;
    case PowerRebootDfuU5:
        vexo_hal_deinit_early();
        vexo_hal_cortex_jump(VexoHalCortexJumpSystemBoot);
    case PowerRebootDfu917: vexo_hal_power_reset_917(true); return;
    }
    // Reached for a mode value outside the cases above.
    vexo_crash("Unknown reboot mode");
}

void power_log_capabilities(const PowerUsbPdCapability& caps) {
    VEXO_LOG_I(kTag, "PD Capabilities: %u (default %.3fA)", static_cast<unsigned>(caps.cap_number),
               static_cast<double>(volts(caps.passive_mode_current)));
    // The loop is bounded by both cap_number and the array size. A larger cap_number from the
    // engine cannot read past cap.
    for(size_t i = 0; i < caps.cap_number && i < POWER_USB_PD_CAP_MAX; ++i) {
        const PowerUsbPdCapabilityEntry& cap = caps.cap[i];
        if(cap.is_fixed) {
            VEXO_LOG_I(kTag, "[%u] fixed %.3fV %.3fA", static_cast<unsigned>(cap.pdo_id),
                       static_cast<double>(volts(cap.voltage_max)), static_cast<double>(volts(cap.current_max)));
        } else {
            VEXO_LOG_I(kTag, "[%u] PPS %.3f-%.3fV %.3fA", static_cast<unsigned>(cap.pdo_id),
                       static_cast<double>(volts(cap.voltage_min)), static_cast<double>(volts(cap.voltage_max)),
                       static_cast<double>(volts(cap.current_max)));
        }
    }
}

// Runs for each UsbPdUpdate message posted by the PD engine on this same thread.
void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    VEXO_LOG_I(kTag, "USB PD Mode: %.3fV %.3fA", static_cast<double>(volts(voltage)),
               static_cast<double>(volts(current)));
    PowerUsbPdCapability caps{};
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    power_log_capabilities(caps);

    PowerPdInfo& pd = power->pd_info;
    pd.voltage_set = voltage;
    pd.current_max = current;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.passive_mode_current = caps.passive_mode_current;
    // The copy is capped at POWER_PD_CAP_COUNT. For example, 7 offered with a cap of 5 keeps the
    // first 5, and cap_number reports 5.
    const size_t count = caps.cap_number < POWER_PD_CAP_COUNT ? caps.cap_number : POWER_PD_CAP_COUNT;
    pd.cap_number = static_cast<uint8_t>(count);
    for(size_t i = 0; i < count; ++i) {
        pd.cap[i] = PowerPdInfoCap{caps.cap[i].voltage_min, caps.cap[i].voltage_max, caps.cap[i].current_max,
                                   caps.cap[i].pdo_id, caps.cap[i].is_fixed};
    }

    // A 5 V contract from a source offering more than one capability leads to a 9 V request. The
    // current of 0 asks for that capability's maximum.
    if(voltage == kPdDefaultVoltageMv && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdHighVoltageMv, 0);
    }
    // The limit is stored before it is written. Later reconfiguration and VBUS interrupts then
    // reapply the negotiated value and not the start value.
    power->input_current_limit = current;
    ChargerBus bus;
    bq25798_set_input_current_limit(POWER_I2C, current);
}

void power_message_callback(void* object, void* context) {
    auto* power = static_cast<Power*>(context);
    vexo_check(object == power->message_queue);
    PowerMessage message;
    // The callback runs only when the queue has a message, so getting it with no wait must
    // succeed.
    vexo_check(vexo_message_queue_get(power->message_queue, &message, 0) == VexoStatusOk);
    switch(message.type) {
    case PowerMessageTypeOff: power_handle_shutdown(false); break;
    case PowerMessageTypeReboot: power_handle_reboot(message.reboot_mode); break;
    case PowerMessageTypeGetInfo:
        vexo_check(message.power_info != nullptr);
        *message.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        vexo_check(message.param_bool != nullptr);
        *message.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        vexo_check(message.param_bool != nullptr);
        *message.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable: {
        vexo_check(message.param_bool != nullptr);
        power->charger_enabled = *message.param_bool;
        ChargerBus bus;
        bq25798_charge_enable(POWER_I2C, power->charger_enabled);
        break;
    }
    case PowerMessageTypeSetChargeCurrent: {
        vexo_check(message.param_int != nullptr);
        power->charger_current_limit = static_cast<uint32_t>(*message.param_int);
        ChargerBus bus;
        bq25798_set_charge_current_limit(POWER_I2C, power->charger_current_limit);
        break;
    }
    case PowerMessageTypePdGetInfo:
        vexo_check(message.pd_info != nullptr);
        *message.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        vexo_check(message.param_int != nullptr);
        // A PD request is ignored unless the battery is ready and PD has started. The caller is
        // still unlocked below.
        if(power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_request_power(power->usb_pd, static_cast<uint32_t>(*message.param_int), 0);
        }
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
        break;
    case PowerMessageTypeUsbPdStandby: {
        VEXO_LOG_I(kTag, "USB PD standby: %.3fA", static_cast<double>(volts(message.pd_mode.current)));
        power->input_current_limit = message.pd_mode.current;
        ChargerBus bus;
        bq25798_set_input_current_limit(POWER_I2C, message.pd_mode.current);
        break;
    }
    default: vexo_crash("Unknown power message");
    }
    // Unlocking after the reply is written lets a waiting caller read its result. A null lock
    // means the sender does not wait.
    if(message.lock != nullptr) vexo_api_lock_unlock(message.lock);
}

Power* power_alloc() {
    auto* power = static_cast<Power*>(malloc(sizeof(Power)));
    power->event_loop = vexo_event_loop_alloc();
    // The semaphore has a maximum of 1 and starts at 0, so it only signals once an interrupt edge
    // arrives.
    power->gpio_semaphore = vexo_semaphore_alloc(1, 0);
    power->message_queue = vexo_message_queue_alloc(POWER_MESSAGE_QUEUE_DEPTH, sizeof(PowerMessage));
    power->input_current_limit = kInputCurrentLimitAtStartMa;
    power->charger_current_limit = kChargeCurrentLimitAtStartMa;
    power->charger_enabled = true;
    power->state.battery_ready = false;
    // Starting as configured means the first failed configuration still logs its warning.
    power->state.charger_configured = true;  // until a configuration fails
    power->info.is_charging = false;
    power->info.charge = 0;
    power->battery_state = PowerBatteryStateNormal;
    // The API queue and the PD engine's queue share this one loop. Their handlers therefore run on
    // the power thread in turn, never at the same time.
    vexo_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, VexoEventLoopEventIn,
                                            power_message_callback, power);
    VexoMessageQueue* pd_queue = nullptr;
    // The engine hands back its own queue through pd_queue so that it can be subscribed here.
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    vexo_event_loop_subscribe_message_queue(power->event_loop, pd_queue, VexoEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    vexo_event_loop_tick_set(power->event_loop, kTickInterval, power_tick_callback, power);
    power->event_pubsub = vexo_pubsub_alloc();
    return power;
}

// Only identification decides at start-up: a charger that does not answer is absent
// (the device runs without it, and the periodic update finds it when it answers).
void power_init_charger(Power* power) {
    VEXO_LOG_I(kTag, "Initializing charger");
    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;
    bool alive = false;
    {
        ChargerBus bus;
        // Only bq25798_init decides whether the charger is alive. The reset that follows it does
        // not affect that result.
        alive = bq25798_init(POWER_I2C);
        if(alive) {
            VEXO_LOG_I(kTag, "Charger is ready");
            bq25798_reset(POWER_I2C);
        }
    }
    power_charger_link_init(&power->charger_link, alive);
    if(!alive) {
        VEXO_LOG_E(kTag, "Charger is absent");
        power_set_charger_present(power, false);
        // Without a charger the battery is also reported as not present.
        power_set_battery_present(power, false, nullptr);
        return;
    }
    power->state.charger_alive = true;
    power->info.charger_present = true;
    power_configure_charger(power);
    Bq25798ChargerStatus status{};
    bool read = false;
    {
        ChargerBus bus;
        // If this read fails, status stays zeroed, so USB is reported disconnected and the battery
        // not present until a tick reads otherwise.
        read = bq25798_get_charger_status(POWER_I2C, &status);
    }
    power_note_charger_read(power, read);
    power->state.usb_connected = status.vbus_present;
    power_set_battery_present(power, status.vbat_present_stat, "Battery is present");
}

void power_run(Power* power) {
    VEXO_LOG_I(kTag, "Configuring interrupt source");
    // The semaphore is subscribed and the edge interrupt hooked before power_init_charger. An edge
    // during initialisation is kept as a pending release.
    vexo_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, VexoEventLoopEventIn,
                                        power_on_interrupt, power);
    vexo_hal_gpio_init(&kChargerInterruptPin, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    vexo_hal_gpio_add_int_callback(&kChargerInterruptPin, power_gpio_isr, power);
    power_init_charger(power);
    // The record is created after the charger is initialised. The PD engine opens RECORD_POWER to
    // report, and it is only started later from power_update_info.
    vexo_record_create(RECORD_POWER, power);
    VEXO_LOG_I(kTag, "Running event loop");
    vexo_event_loop_run(power->event_loop);
}

}  // namespace

extern "C" {

void power_publish_event(Power* power, PowerEventType type) {
    // The event type is narrowed to uint8_t in the published PowerEvent.
    PowerEvent event{static_cast<uint8_t>(type)};
    vexo_pubsub_publish(power->event_pubsub, &event);
}

int32_t power_srv_app(void* arg) {
    (void)arg;
    // The Power object is allocated and handed to power_run, which enters the event loop on this
    // thread.
    power_run(power_alloc());
    return 0;
}

}  // extern "C"
