// Threads on the simulated board, started the way the image starts them: the kernel
// is initialised, an "Init" thread (priority 4) starts the scenario's body in a thread
// of normal priority with the appid "scenario" and then serves as the thread scrubber.
#pragma once

#include "core/tests/sync_scenario.h"
#include "core/vexo.h"
#include "hal/vexo_hal.h"
#include "core/vexo_thread.h"

namespace thread_scenario {

inline void (*g_body)() = nullptr;
inline void (*g_before_scheduler)() = nullptr;

inline int32_t scenario_thread(void*) {
    sim_harness_body_begin();
    g_body();
    sim_harness_body_end();
    sync_scenario::record("end");
    return 0;
}

inline int32_t init_thread(void*) {
    VexoThread* scenario = vexo_thread_alloc_ex("Scenario", 4096, scenario_thread, nullptr);
    vexo_thread_set_appid(scenario, "scenario");
    vexo_thread_start(scenario);
    vexo_background();
    return 0;
}

// `before_scheduler` runs in main, after the Init thread has been created.
inline SimResult run(void (*body)(), void (*before_scheduler)() = nullptr,
                     uint64_t max_ns = 60 * kSimSecond) {
    return sim_test_run(
        [body, before_scheduler] {
            g_body = body;
            g_before_scheduler = before_scheduler;
            vexo_init();
            vexo_hal_init_early();
            VexoThread* init = vexo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
            vexo_thread_set_priority(init, VexoThreadPriorityInit);
            vexo_thread_start(init);
            if(g_before_scheduler) g_before_scheduler();
            vexo_run();
        },
        max_ns);
}

} // namespace thread_scenario
