// The power API: each call is a message to the power thread, answered before it returns.
#include "applications/services/power/power_service/power.h"

#include "applications/services/power/power_service/power_i.h"
#include "core/check.h"

namespace {

// Blocks until the queue has room, and any status other than VexoStatusOk is fatal. Messages sent
// with put alone carry no lock, so the sender does not wait for the power thread to handle them.
void put(Power* power, const PowerMessage& message) {
    vexo_check(vexo_message_queue_put(power->message_queue, &message, VexoWaitForever) == VexoStatusOk);
}

// Posts `message` with a lock of its own and waits until the power thread has done it.
void call(Power* power, PowerMessage message) {
    vexo_check(power != nullptr);
    // Each call allocates its own lock. The message holds pointers into the caller's stack, and
    // waiting here before returning keeps those pointers valid while the power thread uses them.
    message.lock = vexo_api_lock_alloc();
    put(power, message);
    vexo_api_lock_wait_unlock_and_free(message.lock);
}

bool ask_bool(Power* power, PowerMessageType type) {
    // The message carries only the address of this local, so the answer is read after call
    // returns.
    bool answer = false;
    PowerMessage message{};
    message.type = type;
    message.param_bool = &answer;
    call(power, message);
    return answer;
}

void tell_int(Power* power, PowerMessageType type, uint32_t value) {
    // param_int points to a signed 32-bit value, so the unsigned argument is converted into a
    // local before its address is sent.
    auto parameter = static_cast<int32_t>(value);
    PowerMessage message{};
    message.type = type;
    message.param_int = &parameter;
    call(power, message);
}

}  // namespace

extern "C" {

bool power_is_battery_ready(Power* power) { return ask_bool(power, PowerMessageTypeIsBatteryReady); }

bool power_is_usb_connected(Power* power) { return ask_bool(power, PowerMessageTypeIsUsbConnected); }

void power_get_info(Power* power, PowerInfo* info) {
    PowerMessage message{};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    call(power, message);
}

void power_get_pd_info(Power* power, PowerPdInfo* pd_info) {
    PowerMessage message{};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = pd_info;
    call(power, message);
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage message{};
    message.type = PowerMessageTypeChargeEnable;
    // The message points at the parameter's own copy, which stays alive because call waits.
    message.param_bool = &enable;
    call(power, message);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    tell_int(power, PowerMessageTypeSetChargeCurrent, current_ma);
}

void power_set_pd_mode(Power* power, uint32_t voltage_mv) { tell_int(power, PowerMessageTypePdRequest, voltage_mv); }

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message{};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    call(power, message);
}

bool power_off(Power* power) {
    // With USB power present the charger leaves ship mode at once: refuse instead.
    if(power_is_usb_connected(power)) return false;
    // This is a second message after the USB query. It is posted without a lock, so true means the
    // request was queued, not that it has been carried out.
    PowerMessage message{};
    message.type = PowerMessageTypeOff;
    put(power, message);
    return true;
}

VexoPubSub* power_get_pubsub(Power* power) {
    vexo_check(power != nullptr);
    return power->event_pubsub;
}

void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    vexo_check(power != nullptr);
    // Only values, not pointers, go into this message, so nothing has to outlive the call.
    PowerMessage message{};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage;
    message.pd_mode.current = current;
    put(power, message);
}

void power_on_usb_pd_standby(Power* power, uint32_t current_ma) {
    vexo_check(power != nullptr);
    PowerMessage message{};
    message.type = PowerMessageTypeUsbPdStandby;
    message.pd_mode.current = current_ma;
    put(power, message);
}

}  // extern "C"
