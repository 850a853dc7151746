// GoogleTest helper: runs a scenario on a fresh simulated board in a child process
// and hands back what the board showed; a child that dies fails the test.
#ifndef KESTRUM_PLATFORM_SIM_SIM_GTEST_H
#define KESTRUM_PLATFORM_SIM_SIM_GTEST_H

#include <gtest/gtest.h>

#include <ostream>

#include "platform/sim/sim_harness.h"

inline std::ostream& operator<<(std::ostream& out, SimOutcome outcome) {
  return out << sim_outcome_name(outcome);
}

// `scenario` runs in the child: it boots the board and runs it with the
// sim_harness_* calls.
inline SimResult sim_test_scenario(const std::function<void()>& scenario) {
  SimResult result = sim_harness_isolate(scenario);
  if (result.crashed) ADD_FAILURE() << result.message;
  return result;
}

// The common case: boot `entry`, run until idle (or `max_ns` of virtual time).
inline SimResult sim_test_run(SimEntry entry, uint64_t max_ns = kSimTimeNever, bool trace = false) {
  return sim_test_scenario([&] {
    sim_harness_trace_enable(trace);
    sim_harness_boot(entry);
    sim_harness_run_until_idle(max_ns);
  });
}

#endif
