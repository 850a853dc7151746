// The USB-PD sink alone on the simulated board, against the PD source model: the power
// service's thread as far as the engine needs it (its loop with the engine's queue, the
// record "power", PD started at once), with the engine's reports going to the recorder.
#pragma once

#include <functional>
#include <vector>

#include "applications/services/power/power_service/power_usb_pd.h"
#include "applications/services/power/tests/usb_pd_power_recorder.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "hal/tests/board_scenario.h"
#include "platform/sim/board/sim_pd_source.h"

namespace usb_pd_sink_scenario {

inline int g_power_stub;

inline void power_thread() {
    vexo_log_set_level(VexoLogLevelDebug);
    VexoEventLoop* loop = vexo_event_loop_alloc();
    VexoMessageQueue* queue = nullptr;
    g_usb_pd_engine = power_usb_pd_alloc(&queue);
    vexo_event_loop_subscribe_message_queue(loop, queue, VexoEventLoopEventIn, power_usb_pd_msg_handler,
                                            g_usb_pd_engine);
    vexo_record_create("power", &g_power_stub);
    power_usb_pd_start(g_usb_pd_engine);
    vexo_event_loop_run(loop);
}

// Fixed 5 V 3 A and 9 V 2 A, PPS 3.3 to 11 V at 3 A.
inline const std::vector<uint32_t> kCharger = {sim_pd_fixed_pdo(5000, 3000), sim_pd_fixed_pdo(9000, 2000),
                                               sim_pd_pps_apdo(3300, 11000, 3000)};

inline SimPdSourceConfig charger(int orientation = 1, uint8_t advertisement = 3) {
    SimPdSourceConfig config;
    config.orientation = orientation;
    config.advertisement = advertisement;
    config.capabilities = kCharger;
    return config;
}

// Boots the sink with `source` plugged in, then runs `script` (which runs the board).
inline SimResult with_source(const SimPdSourceConfig& config, const std::function<void(SimPdSource&)>& script) {
    return sim_test_scenario([&] {
        SimPdSource source(config);
        source.plug();
        board_scenario::g_body = power_thread;
        sim_harness_boot(&board_scenario::boot_image);
        script(source);
    });
}

}  // namespace usb_pd_sink_scenario
