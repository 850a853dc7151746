// Figures of a benchmark run on the simulated board: the board writes them on its
// console as "figure <name> <value>" lines, the benchmark reads them back from the
// run's result. "elapsed" (nanoseconds) is the measured section.
#pragma once

#include <benchmark/benchmark.h>

#include <optional>
#include <sstream>
#include <string>

#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"

namespace board_figures {

// On the board: one figure of the run.
inline void report(const char* name, double value) {
    std::ostringstream line;
    line << "figure " << name << ' ' << value << '\n';
    sim_console_write_text(line.str().c_str());
}

// In the benchmark: "elapsed" becomes the iteration's time and is returned, every other
// figure a counter (the same in every run: the board is deterministic). A board that did
// not finish skips the benchmark with its outcome and returns nothing. A run stopped by
// its own condition rather than by idleness ends as `finished` Running.
inline std::optional<double> take(benchmark::State& state, const SimResult& r,
                                  SimOutcome finished = SimOutcome::Idle) {
    if(r.outcome != finished || r.console.find("figure elapsed ") == std::string::npos) {
        state.SkipWithError(
            ("board did not finish: " + std::string(sim_outcome_name(r.outcome)) + " " + r.message).c_str());
        return std::nullopt;
    }
    double elapsed_ns = 0;
    std::istringstream lines(r.console);
    for(std::string word, name; lines >> word;) {
        double value = 0;
        if(word != "figure" || !(lines >> name >> value)) continue;
        if(name == "elapsed") {
            elapsed_ns = value;
            state.SetIterationTime(value * 1e-9);
        } else {
            state.counters[name] = value;
        }
    }
    return elapsed_ns;
}

} // namespace board_figures
