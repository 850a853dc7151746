// A stand-in for the USB PD engine in the power service's test programs: it records
// what the service asks of it and hands out capabilities the test chose.
#pragma once

#include <cstdint>
#include <vector>

#include "applications/services/power/power_service/power_usb_pd.h"

namespace power_usb_pd_double {

struct Request {
    uint32_t voltage_mv;
    uint32_t current_ma;
};

inline PowerUsbPdCapability g_caps{};
inline int g_starts = 0;
inline std::vector<Request> g_requests;

}  // namespace power_usb_pd_double
