#include "platform/sim/sim_harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sim/sim_console.h"
#include "platform/sim/sim_core.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_trace.h"

namespace {

SimOutcome g_outcome = SimOutcome::Running;

SimOutcome outcome_of(SimPause pause) {
  switch (pause) {
    case SimPause::Idle: return SimOutcome::Idle;
    case SimPause::Halted: return SimOutcome::Halted;
    case SimPause::Reset: return SimOutcome::Reset;
    case SimPause::Deadline:
    case SimPause::Condition: break;
  }
  return SimOutcome::Running;
}

uint64_t deadline_after(uint64_t ns) {
  uint64_t now = sim_time_now_ns();
  return ns > kSimTimeNever - now ? kSimTimeNever : now + ns;
}

SimOutcome run(uint64_t max_ns, std::function<bool()> done) {
  sim_time_set_deadline(deadline_after(max_ns));
  sim_cpu_set_stop_condition(std::move(done));
  g_outcome = outcome_of(sim_cpu_run());
  sim_cpu_set_stop_condition(nullptr);
  return g_outcome;
}

// --- the child's report to the parent ---------------------------------------------------------
// A stream of records, each a tag and length-prefixed fields: a failed check as soon as it
// is reported (so it survives a child that dies later), the board's result at the end.

constexpr char kRecordFailure = 'F';
constexpr char kRecordResult = 'R';

int g_report_fd = -1;  // the child's end of the pipe; -1 in the parent

void put(std::string& out, const std::string& field) {
  uint64_t size = field.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += field;
}

bool get(const std::string& in, size_t& at, std::string& field) {
  uint64_t size = 0;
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

std::string encode(const SimResult& r) {
  std::string out(1, kRecordResult);
  put(out, std::to_string(static_cast<int>(r.outcome)));
  put(out, std::to_string(r.time_ns));
  put(out, r.message);
  put(out, r.console);
  put(out, r.trace);
  return out;
}

bool decode_failure(const std::string& in, size_t& at, SimCheckFailure& f) {
  std::string line;
  if (!get(in, at, f.file) || !get(in, at, line) || !get(in, at, f.message)) return false;
  f.line = std::stoi(line);
  return true;
}

bool decode_result(const std::string& in, size_t& at, SimResult& r) {
  std::string outcome, time;
  if (!get(in, at, outcome) || !get(in, at, time) || !get(in, at, r.message) ||
      !get(in, at, r.console) || !get(in, at, r.trace)) {
    return false;
  }
  r.outcome = static_cast<SimOutcome>(std::stoi(outcome));
  r.time_ns = std::stoull(time);
  return true;
}

// Reads the child's records into `r`; true when the result record was complete.
bool decode(const std::string& in, SimResult& r) {
  size_t at = 0;
  bool have_result = false;
  while (at < in.size()) {
    char tag = in[at++];
    if (tag == kRecordFailure) {
      SimCheckFailure f;
      if (!decode_failure(in, at, f)) return false;
      r.failures.push_back(std::move(f));
    } else if (tag == kRecordResult) {
      std::vector<SimCheckFailure> failures = std::move(r.failures);
      if (!decode_result(in, at, r)) return false;
      r.failures = std::move(failures);
      have_result = true;
    } else {
      return false;
    }
  }
  return have_result;
}

void write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

const char* sim_outcome_name(SimOutcome outcome) {
  switch (outcome) {
    case SimOutcome::Running: return "running";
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
  g_outcome = SimOutcome::Running;
}

void sim_harness_trace_enable(bool on) { sim_trace_enable(on); }

SimOutcome sim_harness_run_for(uint64_t ns) { return run(ns, nullptr); }

SimOutcome sim_harness_run_until(const std::function<bool()>& done, uint64_t max_ns) {
  if (done()) return g_outcome = SimOutcome::Running;
  return run(max_ns, done);
}

SimOutcome sim_harness_run_until_idle(uint64_t max_ns) { return run(max_ns, nullptr); }

SimResult sim_harness_result() {
  SimResult r;
  r.outcome = g_outcome;
  r.message = sim_cpu_halt_message();
  r.console = sim_console_text();
  r.trace = sim_trace_text();
  r.time_ns = sim_time_now_ns();
  return r;
}

void sim_harness_report_failure(const SimCheckFailure& failure) {
  if (g_report_fd >= 0) write_all(g_report_fd, encode(failure));
}

SimResult sim_harness_isolate(const std::function<void()>& scenario) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(pipe_fds[0]);
    g_report_fd = pipe_fds[1];
    scenario();
    write_all(pipe_fds[1], encode(sim_harness_result()));
    close(pipe_fds[1]);
    std::fflush(nullptr);
    _exit(0);  // the board's fibers and globals die with the process
  }
  close(pipe_fds[1]);
  std::string report = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  SimResult r;
  if (decode(report, r) && WIFEXITED(status) && WEXITSTATUS(status) == 0) return r;
  r.crashed = true;
  r.message = WIFSIGNALED(status) ? "scenario process killed by signal " + std::to_string(WTERMSIG(status))
                                  : "scenario process exited with status " + std::to_string(WEXITSTATUS(status));
  return r;
}
