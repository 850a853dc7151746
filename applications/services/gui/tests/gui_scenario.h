// The GUI service on the simulated board without the services around it: the records it
// waits for ("power", "front_display", "back_display", "storage") are published by the
// scenario with stand-ins, and the panels' services are doubles that keep the last frame
// each was handed. The service runs in its thread "Gui" as the image starts it; the
// scenario's body runs in a thread of its own once "gui" exists.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "applications/services/back_display/back_display.h"
#include "applications/services/front_display/front_display.h"
#include "applications/services/gui/gui_i.h"
#include "core/tests/sync_scenario.h"
#include "core/vexo.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/sim_console.h"
#include "startup/kestrum_boot.h"

namespace gui_scenario {

// What the doubles of the panels' services were handed last (gui_panel_doubles.cpp).
extern std::array<uint8_t, 72 * 16 * 3> g_front;
extern std::array<uint8_t, 160 * 80> g_back;
extern int g_front_frames;
extern int g_back_frames;
inline bool g_power = true;
inline void (*g_body)(Gui*) = nullptr;

inline int32_t scenario_thread(void*) {
    Gui* gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    sim_harness_body_begin();
    g_body(gui);
    sim_harness_body_end();
    sync_scenario::record("end");
    return 0;
}

inline int32_t init_thread(void*) {
    vexo_hal_init();
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
    static int stand_in;
    vexo_record_create("storage", &stand_in);
    vexo_record_create(RECORD_FRONT_DISPLAY, &stand_in);
    vexo_record_create(RECORD_BACK_DISPLAY, &stand_in);
    if(g_power) vexo_record_create(RECORD_POWER, &stand_in);
    vexo_thread_start(vexo_thread_alloc_service("Gui", 8192, gui_srv, nullptr));
    VexoThread* scenario = vexo_thread_alloc_ex("Scenario", 8192, scenario_thread, nullptr);
    vexo_thread_start(scenario);
    vexo_background();
    return 0;
}

// Runs `body` once the GUI is up, until it ends or `max_ns` have passed.
inline SimResult run(void (*body)(Gui*), bool power = true, uint64_t max_ns = 10 * kSimSecond) {
    return sim_test_scenario([body, power, max_ns] {
        g_body = body;
        g_power = power;
        sim_harness_boot([] { kestrum_boot(init_thread); });
        sim_harness_run_until(
            [] { return sim_console_text().find("@end\n") != std::string::npos; }, max_ns);
    });
}

}  // namespace gui_scenario

