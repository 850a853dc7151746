// The PD engine's functions as the power service calls them, recording instead of
// negotiating.
#include "applications/services/power/tests/power_usb_pd_double.h"

#include "core/check.h"

struct PowerUsbPd {
    VexoMessageQueue* queue;
};

namespace {
// The only engine the double hands out; every function below checks that it is given this object.
PowerUsbPd g_engine{};
}

extern "C" {

PowerUsbPd* power_usb_pd_alloc(VexoMessageQueue** pd_queue) {
    // Each call allocates a new queue of 16 messages of 40 bytes and stores it here as well as in
    // the caller's pointer.
    g_engine.queue = vexo_message_queue_alloc(16, 40);
    *pd_queue = g_engine.queue;
    return &g_engine;
}

void power_usb_pd_msg_handler(void* object, void* context) {
    vexo_check(object == g_engine.queue && context == &g_engine);
    uint8_t message[40];
    // Takes one message, passing 0 as the wait, and drops it unread; the check fails if the queue
    // gives anything but VexoStatusOk.
    vexo_check(vexo_message_queue_get(g_engine.queue, message, 0) == VexoStatusOk);
}

void power_usb_pd_start(PowerUsbPd* usb_pd) {
    vexo_check(usb_pd == &g_engine);
    ++power_usb_pd_double::g_starts;
}

void power_usb_pd_request_power(PowerUsbPd* usb_pd, uint32_t voltage_mv, uint32_t current_ma) {
    vexo_check(usb_pd == &g_engine);
    power_usb_pd_double::g_requests.push_back({voltage_mv, current_ma});
}

void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerUsbPdCapability* caps) {
    vexo_check(usb_pd == &g_engine && caps != nullptr);
    *caps = power_usb_pd_double::g_caps;
}

}  // extern "C"
