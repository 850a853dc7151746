// Scenarios for the power service on the simulated board: the charger model on I2C1
// with the battery and USB input models, the board brought up, "PowerSrv" started as
// the image starts it, then the scenario's body in a thread of its own with record
// "power" open. What the body records ("@" lines) comes back to the test.
#pragma once

#include <cstdio>
#include <string>

#include "applications/services/power/power_service/power.h"
#include "core/tests/sync_scenario.h"
#include "core/vexo.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/board/sim_battery.h"
#include "platform/sim/board/sim_bq25798.h"
#include "platform/sim/board/sim_usb_input.h"
#include "platform/sim/sim_console.h"
#include "startup/kestrum_boot.h"

namespace power_scenario {

using sync_scenario::record;
using sync_scenario::records;

inline const KestrumInternalApplication kPowerService = {power_srv_app, "PowerSrv", "power", 2048,
                                                         KestrumInternalApplicationFlagDefault};

inline void (*g_body)(Power*) = nullptr;

inline int32_t scenario_thread(void*) {
    auto* power = static_cast<Power*>(vexo_record_open(RECORD_POWER));
    sim_harness_body_begin();
    if (g_body) g_body(power);
    sim_harness_body_end();
    record("end");
    return 0;
}

inline int32_t init_thread(void*) {
    vexo_hal_init();
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
    vexo_log_set_level(VexoLogLevelDebug);  // interrupt flags and state transitions
    kestrum_start_service(&kPowerService);
    VexoThread* scenario = vexo_thread_alloc_ex("Scenario", 4096, scenario_thread, nullptr);
    vexo_thread_start(scenario);
    vexo_background();
    return 0;
}

// Boots with the charger attached (after `prepare`, which sets the battery, the USB
// input and faults) and runs until the body has ended, the board halted, or `max_ns`.
inline SimResult run(void (*body)(Power*), void (*prepare)() = nullptr, uint64_t max_ns = 600 * kSimSecond) {
    return sim_test_scenario([body, prepare, max_ns] {
        sim_bq25798_attach();
        if (prepare) prepare();
        g_body = body;
        sim_harness_boot([] { kestrum_boot(init_thread); });
        sim_harness_run_until([] { return sim_console_text().find("@end\n") != std::string::npos; }, max_ns);
    });
}

// The log's messages with tag `tag`, one per line, without tick and colours.
inline std::string log_of(const std::string& console, const std::string& tag) {
    std::string out;
    const std::string marker = "[" + tag + "] \033[0m";
    for (size_t at = console.find(marker); at != std::string::npos; at = console.find(marker, at + 1)) {
        const size_t begin = at + marker.size();
        const size_t end = console.find("\r\n", begin);
        out += console.substr(begin, end - begin) + "\n";
    }
    return out;
}

// Power events as their numbers, in the order published, recorded as "@event N".
inline void record_events(Power* power) {
    vexo_pubsub_subscribe(
        power_get_pubsub(power),
        [](const void* message, void*) { record("event %u", static_cast<const PowerEvent*>(message)->type); },
        nullptr);
}

}  // namespace power_scenario
