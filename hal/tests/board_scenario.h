// The board brought up as the image brings it up: the early stage in main, the
// second stage in the Init thread, then the scenario's body in that thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "core/vexo.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_gtest.h"
#include "startup/kestrum_boot.h"

namespace board_scenario {

inline std::function<void()> g_body;

inline int32_t init_thread(void*) {
    vexo_hal_init();
    // The log goes to its port as start-up routes it.
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
    if(g_body) {
        sim_harness_body_begin();
        g_body();
        sim_harness_body_end();
    }
    vexo_background();
    return 0;
}

inline void boot_image() { kestrum_boot(init_thread); }

// `prepare` runs before power-on, `body` after bring-up, `after` once the board has
// stopped (all in the board's process).
inline SimResult run(std::function<void()> body, std::function<void()> prepare = nullptr,
                     std::function<void()> after = nullptr, uint64_t max_ns = 30 * kSimSecond) {
    return sim_test_scenario([&] {
        if(prepare) prepare();
        g_body = body;
        sim_harness_boot(&boot_image);
        sim_harness_run_until_idle(max_ns);
        if(after) after();
    });
}

// A line for the parent to read, written into the log port's text.
inline void report(const std::string& text) { sim_console_write_text(("\n@" + text + "\n").c_str()); }

inline std::string reported(const std::string& console) {
    std::string out;
    for(size_t at = console.find("\n@"); at != std::string::npos; at = console.find("\n@", at + 1)) {
        const size_t end = console.find('\n', at + 2);
        out += console.substr(at + 2, end - at - 2) + "\n";
    }
    return out;
}

// A misuse and the crash report's message it must end in.
struct FatalCase {
    const char* name;
    void (*body)();
    const char* message;
};

inline void expect_fatal(const FatalCase& c) {
    SimExpectHalt halt;
    const SimResult r = run(c.body);
    EXPECT_EQ(r.outcome, SimOutcome::Halted) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
}

}  // namespace board_scenario
