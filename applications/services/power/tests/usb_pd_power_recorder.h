// The power service's side of the USB-PD engine, recorded for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "applications/services/power/power_service/power.h"
#include "applications/services/power/power_service/power_usb_pd.h"

struct UsbPdReport {
    uint32_t voltage;
    uint32_t current;
    uint64_t at_ns;
};

extern std::vector<UsbPdReport> g_usb_pd_reports;
// Standby limits between Accept and PS_RDY (voltage 0).
extern std::vector<UsbPdReport> g_usb_pd_standby;
// The engine the recorder asks, and for what after 5 V (0: nothing).
extern PowerUsbPd* g_usb_pd_engine;
extern uint32_t g_usb_pd_follow_up_mv;
