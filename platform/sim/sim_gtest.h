// GoogleTest helper: runs a scenario on a fresh simulated board in a child process
// and hands back what the board showed. A failed check inside the scenario, a child
// that dies or hangs, and a model's violation fail the test; so do a halt, a run that
// reached its limit before its condition, and a body that began and never ended, unless
// the test says it expects them:
//
//   SimExpectHalt halt;          // the image is meant to stop in a fatal check
//   SimExpectDeadline deadline;  // the run is meant to reach its limit, or the body to wait for good
//   SimExpectViolations refused; // a model is meant to refuse what the image does
#ifndef KESTRUM_PLATFORM_SIM_SIM_GTEST_H
#define KESTRUM_PLATFORM_SIM_SIM_GTEST_H

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/sim/sim_harness.h"

inline std::ostream& operator<<(std::ostream& out, SimOutcome outcome) {
  return out << sim_outcome_name(outcome);
}

namespace sim_gtest_detail {

// How many guards of each kind live in the test (the parent's side).
inline int& expected_halts() {
  static int count = 0;
  return count;
}
inline int& expected_deadlines() {
  static int count = 0;
  return count;
}
inline int& expected_violations() {
  static int count = 0;
  return count;
}

template <int& (*Counter)()>
class Expectation {
 public:
  Expectation() { ++Counter(); }
  ~Expectation() { --Counter(); }
  Expectation(const Expectation&) = delete;
  Expectation& operator=(const Expectation&) = delete;
};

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

using SimExpectHalt = sim_gtest_detail::Expectation<sim_gtest_detail::expected_halts>;
using SimExpectDeadline = sim_gtest_detail::Expectation<sim_gtest_detail::expected_deadlines>;
using SimExpectViolations = sim_gtest_detail::Expectation<sim_gtest_detail::expected_violations>;

// Whether a scenario's result counts as a failed test, by the guards that live now:
// "" when it does not, else why.
inline std::string sim_test_verdict(const SimResult& result) {
  using namespace sim_gtest_detail;
  SimExpected expected;
  expected.halt = expected_halts() > 0;
  expected.deadline = expected_deadlines() > 0;
  expected.violations = expected_violations() > 0;
  return sim_harness_verdict(result, expected);
}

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
  const std::string verdict = sim_test_verdict(result);
  if (!verdict.empty()) ADD_FAILURE() << verdict;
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
