// Scenarios for the kernel objects on the simulated board: the kernel is set up, the
// scenario's body runs in a thread of normal priority, and what the body records
// ("@" lines on the log port) comes back to the test.
#pragma once

#include <FreeRTOS.h>
#include <core_cm33.h>
#include <task.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/vexo.h"
#include "hal/vexo_hal.h"
#include "core/vexo_base.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/tests/sim_test_board.h"

namespace sync_scenario {

inline void (*g_body)() = nullptr;
inline std::function<void()> g_isr_body;
constexpr IRQn_Type kTestLine = static_cast<IRQn_Type>(40);

// "@<text>" on the log port.
inline void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void record(const char* format, ...) {
    char text[200] = "@";
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + 1, sizeof text - 2, format, args);
    va_end(args);
    std::string line = std::string(text) + "\n";
    sim_console_write_text(line.c_str());
}

inline uint32_t now() {
    return xTaskGetTickCount();
}

// Runs `body` at once in the handler of a test interrupt line (kernel-safe priority).
inline void in_interrupt(std::function<void()> body) {
    g_isr_body = std::move(body);
    NVIC_SetVector(kTestLine, [] { g_isr_body(); });
    NVIC_SetPriority(kTestLine, 6);
    NVIC_EnableIRQ(kTestLine);
    NVIC_SetPendingIRQ(kTestLine);
}

// Boots the kernel with `body` in a thread of normal priority and runs the board until
// it is idle or `max_ns` of virtual time have passed.
inline SimResult run(void (*body)(), uint64_t max_ns = 60 * kSimSecond) {
    return sim_test_run(
        [body] {
            g_body = body;
            vexo_init();
            vexo_hal_init_early();
            spawn("Scenario", VexoThreadPriorityNormal, [](void*) {
                sim_harness_body_begin();
                g_body();
                sim_harness_body_end();
                record("end");
                vTaskSuspend(nullptr);
            });
            vexo_run();
        },
        max_ns);
}

// The recorded lines, in order.
inline std::vector<std::string> records(const SimResult& result) {
    std::vector<std::string> lines;
    std::istringstream in(result.console);
    for(std::string line; std::getline(in, line);) {
        if(!line.empty() && line[0] == '@') lines.push_back(line.substr(1));
    }
    return lines;
}

} // namespace sync_scenario
