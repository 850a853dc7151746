// Scenarios for the storage service on the simulated board: a card in the slot, the
// kernel and board brought up, the storage thread started as the image starts it,
// then the scenario's body in a thread with the appid "scenario". What the body
// records ("@" lines) comes back to the test.
#pragma once

#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "core/tests/sync_scenario.h"
#include "core/vexo.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/chip/sdmmc_model.h"
#include "startup/kestrum_boot.h"
#include "startup/kestrum_services.h"

namespace storage_scenario {

using sync_scenario::record;
using sync_scenario::records;

inline void (*g_body)(Storage*) = nullptr;
inline bool g_service = true;

inline int32_t scenario_thread(void*) {
    Storage* storage = g_service ? static_cast<Storage*>(vexo_record_open(RECORD_STORAGE)) : nullptr;
    sim_harness_body_begin();
    g_body(storage);
    sim_harness_body_end();
    record("end");
    return 0;
}

inline int32_t init_thread(void*) {
    vexo_hal_init();
    // The log goes to its port as start-up routes it.
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
    if (g_service) kestrum_start_service(&KESTRUM_SERVICE_STORAGE);
    VexoThread* scenario = vexo_thread_alloc_ex("Scenario", 8192, scenario_thread, nullptr);
    vexo_thread_set_appid(scenario, "scenario");
    vexo_thread_start(scenario);
    vexo_background();
    return 0;
}

// Boots with `card` in the slot (writes kept in memory unless `write_through`); without
// `service` the body runs on the bare board (its Storage is none).
inline SimResult run(const SimSdCardConfig& card, void (*body)(Storage*), bool service = true,
                     void (*prepare)() = nullptr, uint64_t max_ns = 600 * kSimSecond) {
    return sim_test_scenario([&card, body, service, prepare, max_ns] {
        sim_sdmmc_insert_card(card);
        if (prepare) prepare();
        g_body = body;
        g_service = service;
        sim_harness_boot([] { kestrum_boot(init_thread); });
        sim_harness_run_until(
            [] {
                const std::string& text = sim_console_text();
                return text.find("@end\n") != std::string::npos;
            },
            max_ns);
    });
}

inline SimSdCardConfig card(const std::string& image, SimSdCardKind kind = SimSdCardKind::SdV2HighCapacity,
                            bool write_through = false) {
    SimSdCardConfig config;
    config.kind = kind;
    config.image = image;
    config.write_through = write_through;
    return config;
}

}  // namespace storage_scenario
