/*
 * Powers the simulated board on, runs it through sim_cpu_run under a virtual-time deadline and an
 * optional stop condition, and turns why the CPU paused into an outcome. sim_harness_isolate forks
 * a child for each scenario. The child streams tagged records up a pipe: each failed check as it
 * happens, then the violations and the final result. The parent reads them under a real-time
 * limit, decodes them and marks a child that hung, died or left no complete result as crashed.
 * sim_harness_verdict then judges a result against what the test expects.
 */
#include "platform/sim/sim_harness.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sim/sim_console.h"
#include "platform/sim/sim_core.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_trace.h"

namespace {

// Outcome of the last run, read by sim_harness_result; boot sets it back to Running.
SimOutcome g_outcome = SimOutcome::Running;
bool g_body_begun = false;
bool g_body_ended = false;
unsigned g_child_limit_s = 0;  // 0: the environment's or the default

// `timed`: the run's limit is its end (run_for), not a limit on waiting for something.
SimOutcome outcome_of(SimPause pause, bool timed) {
  // Condition becomes Running because the harness itself asked to stop. Deadline becomes Running
  // only for a timed run: run_for(5 ms) ending at its deadline is Running, while run_until_idle
  // ending there is Deadline.
  switch (pause) {
    case SimPause::Idle: return SimOutcome::Idle;
    case SimPause::Halted: return SimOutcome::Halted;
    case SimPause::Reset: return SimOutcome::Reset;
    case SimPause::Deadline: return timed ? SimOutcome::Running : SimOutcome::Deadline;
    case SimPause::Condition: break;
  }
  return SimOutcome::Running;
}

uint64_t deadline_after(uint64_t ns) {
  uint64_t now = sim_time_now_ns();
  // Saturates instead of wrapping: with now = kSimTimeNever - 10 and ns = 20, the test 20 > 10
  // gives kSimTimeNever.
  return ns > kSimTimeNever - now ? kSimTimeNever : now + ns;
}

SimOutcome run(uint64_t max_ns, std::function<bool()> done, bool timed) {
  // A run without its own limit still stops after kSimDefaultRunNs of virtual time.
  sim_time_set_deadline(deadline_after(max_ns == kSimTimeNever ? kSimDefaultRunNs : max_ns));
  sim_cpu_set_stop_condition(std::move(done));
  g_outcome = outcome_of(sim_cpu_run(), timed);
  // Cleared after the run so that no later run checks a condition left over from this one.
  sim_cpu_set_stop_condition(nullptr);
  return g_outcome;
}

// --- the child's report to the parent ---------------------------------------------------------
// A stream of records, each a tag and length-prefixed fields: a failed check as soon as it
// is reported (so it survives a child that dies later), the board's result at the end.

constexpr char kRecordFailure = 'F';
constexpr char kRecordResult = 'R';
constexpr char kRecordViolation = 'V';

int g_report_fd = -1;  // the child's end of the pipe; -1 in the parent

// The length goes first as 8 raw host-order bytes; both ends of the pipe come from one fork, so
// they share that layout.
void put(std::string& out, const std::string& field) {
  uint64_t size = field.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += field;
}

bool get(const std::string& in, size_t& at, std::string& field) {
  uint64_t size = 0;
  // Each length is checked against the bytes left, so a record cut short returns false instead of
  // reading past the end; at never exceeds in.size(), so the subtraction cannot wrap.
  if (in.size() - at < sizeof size) return false;
  std::memcpy(&size, in.data() + at, sizeof size);
  at += sizeof size;
  if (in.size() - at < size) return false;
  field.assign(in, at, size);
  at += size;
  return true;
}

std::string encode(const SimCheckFailure& f) {
  std::string out(1, kRecordFailure);
  put(out, f.file);
  put(out, std::to_string(f.line));
  put(out, f.message);
  return out;
}

// Every violation gets its own V record ahead of the single R record.
std::string encode(const SimResult& r) {
  std::string out;
  for (const SimViolation& v : r.violations) {
    out += kRecordViolation;
    put(out, v.model);
    put(out, v.text);
    put(out, std::to_string(v.at_ns));
  }
  out += kRecordResult;
  put(out, std::to_string(static_cast<int>(r.outcome)));
  put(out, std::to_string(r.time_ns));
  put(out, r.message);
  put(out, r.console);
  put(out, r.trace);
  // The two flags travel as two characters, for example "10" for a body that began and never
  // ended.
  put(out, std::string(r.body_begun ? "1" : "0") + (r.body_ended ? "1" : "0"));
  return out;
}

bool decode_violation(const std::string& in, size_t& at, SimViolation& v) {
  std::string time;
  if (!get(in, at, v.model) || !get(in, at, v.text) || !get(in, at, time)) return false;
  v.at_ns = std::stoull(time);
  return true;
}

bool decode_failure(const std::string& in, size_t& at, SimCheckFailure& f) {
  std::string line;
  if (!get(in, at, f.file) || !get(in, at, line) || !get(in, at, f.message)) return false;
  f.line = std::stoi(line);
  return true;
}

bool decode_result(const std::string& in, size_t& at, SimResult& r) {
  std::string outcome, time, body;
  if (!get(in, at, outcome) || !get(in, at, time) || !get(in, at, r.message) ||
      !get(in, at, r.console) || !get(in, at, r.trace) || !get(in, at, body) || body.size() != 2) {
    return false;
  }
  r.body_begun = body[0] == '1';
  r.body_ended = body[1] == '1';
  r.outcome = static_cast<SimOutcome>(std::stoi(outcome));
  r.time_ns = std::stoull(time);
  return true;
}

// Reads the child's records into `r`; true when the result record was complete.
bool decode(const std::string& in, SimResult& r) {
  size_t at = 0;
  bool have_result = false;
  // Decoding stops at the first unknown tag or truncated record. Records already read stay in r,
  // which the hung-child path relies on.
  while (at < in.size()) {
    char tag = in[at++];
    if (tag == kRecordFailure) {
      SimCheckFailure f;
      if (!decode_failure(in, at, f)) return false;
      r.failures.push_back(std::move(f));
    } else if (tag == kRecordViolation) {
      SimViolation v;
      if (!decode_violation(in, at, v)) return false;
      r.violations.push_back(std::move(v));
    } else if (tag == kRecordResult) {
      std::vector<SimCheckFailure> failures = std::move(r.failures);
      std::vector<SimViolation> violations = std::move(r.violations);
      if (!decode_result(in, at, r)) return false;
      r.failures = std::move(failures);
      r.violations = std::move(violations);
      have_result = true;
    } else {
      return false;
    }
  }
  // True only when an R record was read in full.
  return have_result;
}

void write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    // Stops silently on an error or a zero-byte write. The parent then finds no complete result
    // and treats the child as crashed.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until the writer closes; false when `limit_s` of real time passed first.
bool read_all(int fd, unsigned limit_s, std::string& data) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Each poll waits at most 60 s and an interrupted poll is retried, so the remaining time is
    // rechecked after every wake.
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file, meaning every write end is closed, or a read error counts as the writer having
    // finished.
    if (n <= 0) return true;
    data.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

const char* sim_outcome_name(SimOutcome outcome) {
  switch (outcome) {
    case SimOutcome::Running: return "running";
    case SimOutcome::Deadline: return "deadline reached";
    case SimOutcome::Idle: return "idle";
    case SimOutcome::Halted: return "halted";
    case SimOutcome::Reset: return "reset";
  }
  return "?";
}

void sim_harness_boot(SimEntry entry) {
  sim_irq_reset();
  sim_core_power_on();
  sim_cpu_boot(std::move(entry));
  sim_violations_clear();
  g_outcome = SimOutcome::Running;
  g_body_begun = g_body_ended = false;
}

void sim_harness_body_begin() {
  g_body_begun = true;
  g_body_ended = false;
}

void sim_harness_body_end() { g_body_ended = true; }

void sim_harness_trace_enable(bool on) { sim_trace_enable(on); }

SimOutcome sim_harness_run_for(uint64_t ns) { return run(ns, nullptr, true); }

SimOutcome sim_harness_run_until(const std::function<bool()>& done, uint64_t max_ns) {
  // When done already holds, no virtual time passes and the outcome is Running.
  if (done()) return g_outcome = SimOutcome::Running;
  return run(max_ns, done, false);
}

SimOutcome sim_harness_run_until_idle(uint64_t max_ns) { return run(max_ns, nullptr, false); }

SimResult sim_harness_result() {
  SimResult r;
  r.outcome = g_outcome;
  r.message = sim_cpu_halt_message();
  r.console = sim_console_text();
  r.trace = sim_trace_text();
  r.time_ns = sim_time_now_ns();
  r.violations = sim_violations();
  r.body_begun = g_body_begun;
  r.body_ended = g_body_ended;
  return r;
}

std::string sim_harness_verdict(const SimResult& result, const SimExpected& expected) {
  // The first reason that applies wins, starting with a crashed child.
  if (result.crashed) return result.message;
  if (!result.violations.empty() && !expected.violations) {
    std::string text = "a model refused what the image did:";
    for (const SimViolation& v : result.violations) text += "\n  " + sim_violation_line(v);
    return text;
  }
  if (result.outcome == SimOutcome::Halted && !expected.halt) {
    return "the image halted: " + result.message + "\nlog:\n" + result.console;
  }
  if (result.outcome == SimOutcome::Deadline && !expected.deadline) {
    // The time is shown in whole milliseconds; the default limit of 3600 s reads as 3600000 ms.
    return "the run reached its limit (" + std::to_string(result.time_ns / 1000000) +
           " ms of virtual time) before what it waited for\nlog:\n" + result.console;
  }
  // Going idle with a body that began and never ended counts as a deadlock unless a deadline guard
  // is alive.
  if (result.outcome == SimOutcome::Idle && result.body_begun && !result.body_ended && !expected.deadline) {
    return "the scenario's body did not run to its end: the board went idle while it waited\nlog:\n" +
           result.console;
  }
  return "";
}

void sim_harness_set_child_limit(unsigned seconds) { g_child_limit_s = seconds; }

unsigned sim_harness_child_limit() {
  if (g_child_limit_s != 0) return g_child_limit_s;
  const char* env = std::getenv("KESTRUM_SCENARIO_LIMIT");
  // Only a positive integer in the environment counts; a value that atoi reads as 0 falls back to
  // 300.
  if (env != nullptr && std::atoi(env) > 0) return static_cast<unsigned>(std::atoi(env));
  return 300;
}

void sim_harness_report_failure(const SimCheckFailure& failure) {
  // Only the child has a report descriptor; in the parent this is a no-op.
  if (g_report_fd >= 0) write_all(g_report_fd, encode(failure));
}

SimResult sim_harness_isolate(const std::function<void()>& scenario) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  // Flushed before the fork so that text still buffered in stdio is not written by both processes.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    // Each side closes the end it does not use. The parent must close the write end for read_all
    // to see end of file when the child finishes.
    close(pipe_fds[0]);
    g_report_fd = pipe_fds[1];
    scenario();
    // Failed checks went up as they happened; only the final result is written here.
    write_all(pipe_fds[1], encode(sim_harness_result()));
    close(pipe_fds[1]);
    std::fflush(nullptr);
    // _exit skips atexit handlers and static destructors.
    _exit(0);  // the board's fibers and globals die with the process
  }
  close(pipe_fds[1]);
  std::string report;
  const unsigned limit = sim_harness_child_limit();
  const bool ended = read_all(pipe_fds[0], limit, report);
  close(pipe_fds[0]);
  // A child over its limit is killed before waitpid reaps it.
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  SimResult r;
  if (!ended) {
    decode(report, r);  // the checks that failed before it hung still count
    r.crashed = true;
    r.message = "scenario process still running after its limit of " + std::to_string(limit) +
                " s of real time; killed";
    return r;
  }
  // Success needs both a complete report and a normal exit with status 0. Anything else is
  // crashed, including an exit with status 0 whose report is incomplete.
  if (decode(report, r) && WIFEXITED(status) && WEXITSTATUS(status) == 0) return r;
  r.crashed = true;
  r.message = WIFSIGNALED(status) ? "scenario process killed by signal " + std::to_string(WTERMSIG(status))
                                  : "scenario process exited with status " + std::to_string(WEXITSTATUS(status));
  return r;
}
