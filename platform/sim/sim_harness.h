// The harness: powers the simulated board on, runs it until a condition, a
// virtual time or idleness, and reports what happened.
//
// One board per process, and a fresh process per scenario (sim_harness_isolate),
// so every scenario starts from power-on with fresh globals:
//
//   SimResult r = sim_harness_isolate([] {
//     sim_harness_boot([] { image_main(); });
//     sim_harness_run_until_idle(30 * kSimSecond);
//   });
//   // r.outcome, r.message (halt), r.console (log port), r.trace
#ifndef KESTRUM_PLATFORM_SIM_SIM_HARNESS_H
#define KESTRUM_PLATFORM_SIM_SIM_HARNESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_time.h"
#include "platform/sim/sim_violation.h"

constexpr uint64_t kSimMicrosecond = 1000;
constexpr uint64_t kSimMillisecond = 1000 * kSimMicrosecond;
constexpr uint64_t kSimSecond = 1000 * kSimMillisecond;

enum class SimOutcome {
  Running,   // stopped by the harness: the condition was met or the timed run ended; can go on
  Deadline,  // the limit of a run until a condition or idleness came first; can go on
  Idle,     // every task blocked and nothing left that could wake one
  Halted,   // a fatal error stopped the CPU; see the message
  Reset,    // the image requested a system reset
};
const char* sim_outcome_name(SimOutcome outcome);

using SimEntry = std::function<void()>;

// Power-on: the board is reset and the CPU will start in `entry` (the image's
// main, or a test's stand-in that ends in vTaskStartScheduler).
void sim_harness_boot(SimEntry entry);
void sim_harness_trace_enable(bool on);

// Each runs the board from where it stands; `max_ns` is relative to now.
SimOutcome sim_harness_run_for(uint64_t ns);
SimOutcome sim_harness_run_until(const std::function<bool()>& done, uint64_t max_ns = kSimTimeNever);
SimOutcome sim_harness_run_until_idle(uint64_t max_ns = kSimTimeNever);

// Virtual time a run without a limit of its own stops after: the board is never left
// running for ever (the power service alone wakes it every second).
constexpr uint64_t kSimDefaultRunNs = 3600 * kSimSecond;

// A scenario's body (the part of a test that makes its checks, often a task of the
// board) marks where it starts and where it has ended, so that a body that never ended
// (a deadlock, a halt, a board gone idle) fails the test instead of passing unchecked.
void sim_harness_body_begin();
void sim_harness_body_end();

// A check that failed inside a scenario's child process, to be reported again by
// the parent, where the test runs.
struct SimCheckFailure {
  std::string file;
  int line = 0;
  std::string message;
};

struct SimResult {
  SimOutcome outcome = SimOutcome::Running;
  std::string message;  // halt message
  std::string console;  // everything written to the log port
  std::string trace;    // context switches and interrupts, when enabled
  uint64_t time_ns = 0;
  bool crashed = false;  // the scenario's process died (isolate only)
  std::vector<SimCheckFailure> failures;  // failed checks of the scenario (isolate only)
  std::vector<SimViolation> violations;   // what the models refused of the image
  bool body_begun = false;                // a body was marked as begun...
  bool body_ended = false;                // ...and as ended
};

// The board as it stands after the last run.
SimResult sim_harness_result();

// Runs `scenario` in a fresh child process and returns the board's state when it
// ends. A child that dies (signal, sanitizer report, exit) comes back as
// `crashed` with a description in `message`; so does a child still running after its
// limit of real time, which is killed then.
SimResult sim_harness_isolate(const std::function<void()>& scenario);

// The real-time limit of a scenario's child, in seconds: 300 unless the environment's
// KESTRUM_SCENARIO_LIMIT says otherwise; a test may set its own (0: the default again).
void sim_harness_set_child_limit(unsigned seconds);
unsigned sim_harness_child_limit();

// What a test means to see, which then does not fail it.
struct SimExpected {
  bool halt = false;        // the image stops in a fatal check
  bool deadline = false;    // the run reaches its limit, or the body waits for good
  bool violations = false;  // a model refuses what the image does
};

// Whether a scenario's result is a failed test: "" when it ran as it should, else why.
// It did not when its child died or hung, a model reported a violation, the image
// halted, a run until a condition or idleness reached its limit, or the board went idle
// while a scenario body that had begun had not ended (a deadlock the body's checks never
// saw). A body still running when the run ended at its condition or time, or when the
// device reset, is the scenario's own business.
std::string sim_harness_verdict(const SimResult& result, const SimExpected& expected);

// Called in the child: a check of the scenario failed. The failure travels back
// with the result (SimResult::failures), also when the child dies afterwards.
void sim_harness_report_failure(const SimCheckFailure& failure);

#endif
