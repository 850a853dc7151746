// Booting the image on a fresh simulated board and reading its log lines.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/sim_gtest.h"
#include "startup/image_main.h"

namespace startup_test {

// Runs the image on a fresh board; `prepare` runs in the board's process before power-on.
inline SimResult boot(void (*prepare)() = nullptr) {
    return sim_test_scenario([prepare] {
        if (prepare) prepare();
        sim_harness_boot([] { kestrum_image_main(); });
        sim_harness_run_until_idle(10 * kSimSecond);
    });
}

// The log lines' texts, colour and tick stripped: "[I][Kestrum] Startup complete".
inline std::vector<std::string> lines_of(const std::string& console) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < console.size()) {
        size_t end = console.find("\r\n", at);
        if (end == std::string::npos) end = console.size();
        std::string line = console.substr(at, end - at);
        const size_t header = line.find(" \033[0m");
        const size_t level = line.find("m[");
        if (header != std::string::npos && level != std::string::npos && level < header) {
            line = line.substr(level + 1, header - level - 1) + " " + line.substr(header + 5);
        }
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

}  // namespace startup_test
