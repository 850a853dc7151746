// GoogleTest helper: runs a scenario on a fresh simulated board in a child process
// and hands back what the board showed. A failed check inside the scenario, and a
// child that dies, fail the test.
#ifndef KESTRUM_PLATFORM_SIM_SIM_GTEST_H
#define KESTRUM_PLATFORM_SIM_SIM_GTEST_H

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <ostream>

#include "platform/sim/sim_harness.h"

inline std::ostream& operator<<(std::ostream& out, SimOutcome outcome) {
  return out << sim_outcome_name(outcome);
}

namespace sim_gtest_detail {

// In the child, GoogleTest's own record of a failure would die with the process: while
// it lives, every failed check is sent to the parent instead. The board's tasks are
// fibers of this one host thread, so their checks are caught too.
class ChildFailureReporter : public testing::ScopedFakeTestPartResultReporter {
 public:
  ChildFailureReporter() : ScopedFakeTestPartResultReporter(INTERCEPT_ONLY_CURRENT_THREAD, &unused_) {}
  void ReportTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    sim_harness_report_failure(
        {result.file_name() ? result.file_name() : "", result.line_number(), result.message()});
  }

 private:
  testing::TestPartResultArray unused_;
};

}  // namespace sim_gtest_detail

// `scenario` runs in the child: it boots the board and runs it with the
// sim_harness_* calls, and may use EXPECT_* and ASSERT_* anywhere, in the board's
// tasks too.
inline SimResult sim_test_scenario(const std::function<void()>& scenario) {
  SimResult result = sim_harness_isolate([&] {
    sim_gtest_detail::ChildFailureReporter reporter;
    scenario();
  });
  for (const SimCheckFailure& failure : result.failures) {
    ADD_FAILURE_AT(failure.file.c_str(), failure.line) << "in the scenario: " << failure.message;
  }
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
