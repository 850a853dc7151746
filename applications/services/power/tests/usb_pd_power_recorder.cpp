// Stands in for the power service's side of the USB-PD engine in its tests: records
// every report and, as the service does, asks for more after a 5 V contract when the
// source offers more than one capability (9 V, or what the test sets).
#include "applications/services/power/tests/usb_pd_power_recorder.h"

#include "platform/sim/sim_time.h"

std::vector<UsbPdReport> g_usb_pd_reports;
PowerUsbPd* g_usb_pd_engine = nullptr;
uint32_t g_usb_pd_follow_up_mv = 9000;

extern "C" void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    (void)power;
    g_usb_pd_reports.push_back({voltage, current, sim_time_now_ns()});
    if(voltage != 5000 || g_usb_pd_follow_up_mv == 0 || g_usb_pd_engine == nullptr) return;
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(g_usb_pd_engine, &caps);
    if(caps.cap_number > 1) power_usb_pd_request_power(g_usb_pd_engine, g_usb_pd_follow_up_mv, 0);
}

std::vector<UsbPdReport> g_usb_pd_standby;

extern "C" void power_on_usb_pd_standby(Power* power, uint32_t current_ma) {
    (void)power;
    g_usb_pd_standby.push_back({0, current_ma, sim_time_now_ns()});
}
