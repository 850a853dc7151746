// Benchmarks on a fresh simulated board with the storage service: a card in the slot,
// the storage thread started as the image starts it, then the benchmark's body in a
// thread "Bench". The run ends when the body has returned.
#pragma once

#include <cstdint>

#include "core/vexo.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "platform/sim/chip/sdmmc_model.h"
#include "platform/sim/sim_harness.h"
#include "startup/kestrum_boot.h"
#include "startup/kestrum_services.h"

namespace storage_board {

inline VexoThreadCallback g_body = nullptr;
inline bool g_finished = false;

inline int32_t bench_thread(void* context) {
    const int32_t result = g_body(context);
    g_finished = true;
    return result;
}

inline int32_t init_thread(void*) {
    vexo_hal_init();
    kestrum_start_service(&KESTRUM_SERVICE_STORAGE);
    VexoThread* bench = vexo_thread_alloc_ex("Bench", 8192, bench_thread, nullptr);
    vexo_thread_start(bench);
    vexo_background();
    return 0;
}

// Boots with `card` in the slot and runs `body` (at most `max_ns` of virtual time).
inline SimResult run(const SimSdCardConfig& card, VexoThreadCallback body, uint64_t max_ns) {
    g_body = body;
    return sim_harness_isolate([&card, max_ns] {
        sim_sdmmc_insert_card(card);
        sim_harness_boot([] { kestrum_boot(init_thread); });
        sim_harness_run_until([] { return g_finished; }, max_ns);
    });
}

}  // namespace storage_board
