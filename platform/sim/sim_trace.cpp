/*
 * Keeps two independent records of the CPU's work: a text trace whose lines each begin with the
 * virtual time in nanoseconds, right-aligned in twelve columns, and per-thread totals of virtual
 * and host processor time. sim_trace_switch feeds both, and the totals are charged to the thread
 * being left.
 */
#include "platform/sim/sim_trace.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

#include "platform/sim/sim_time.h"

namespace {

bool g_enabled = false;
std::string g_text;

bool g_times_enabled = false;
std::map<std::string, SimThreadTime> g_times;
uint64_t g_switched_ns = 0;
double g_switched_s = 0;

// The host thread's processor time: every fiber runs on it.
double processor_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Charges the span since the last marks to `thread`, creating its entry on first use, then moves
// both marks to now, so consecutive charges never count the same span twice.
void charge(const char* thread) {
  const uint64_t now_ns = sim_time_now_ns();
  const double now_s = processor_seconds();
  SimThreadTime& time = g_times[thread];
  time.device_ns += now_ns - g_switched_ns;
  time.processor_s += now_s - g_switched_s;
  g_switched_ns = now_ns;
  g_switched_s = now_s;
}

void append(const char* what) {
  char stamp[24];
  // Twenty digits hold any uint64_t, so the stamp plus its space and terminator fit in 24 bytes.
  std::snprintf(stamp, sizeof stamp, "%12" PRIu64 " ", sim_time_now_ns());
  g_text += stamp;
  g_text += what;
  g_text += '\n';
}

}  // namespace

void sim_trace_enable(bool on) { g_enabled = on; }

bool sim_trace_is_enabled() { return g_enabled; }

const std::string& sim_trace_text() { return g_text; }

// Clears the totals and restarts both marks whether turning on or off, so the first charge after
// enabling covers only time since this call.
void sim_trace_thread_times_enable(bool on) {
  g_times_enabled = on;
  g_times.clear();
  g_switched_ns = sim_time_now_ns();
  g_switched_s = processor_seconds();
}

const std::map<std::string, SimThreadTime>& sim_trace_thread_times() { return g_times; }

void sim_trace_switch(const char* from, const char* to) {
  if (g_times_enabled) charge(from);
  if (!g_enabled) return;
  std::string what = "switch ";
  what += from;
  what += " -> ";
  what += to;
  append(what.c_str());
}

void sim_trace_irq(int irqn, bool enter) {
  if (!g_enabled) return;
  char what[32];
  std::snprintf(what, sizeof what, enter ? "irq %d" : "irq %d end", irqn);
  append(what);
}

void sim_trace_text(const char* text) {
  if (g_enabled) append(text);
}
