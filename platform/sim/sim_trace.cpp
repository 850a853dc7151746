#include "platform/sim/sim_trace.h"

#include <cinttypes>
#include <cstdio>

#include "platform/sim/sim_time.h"

namespace {

bool g_enabled = false;
std::string g_text;

void append(const char* what) {
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%12" PRIu64 " ", sim_time_now_ns());
  g_text += stamp;
  g_text += what;
  g_text += '\n';
}

}  // namespace

void sim_trace_enable(bool on) { g_enabled = on; }

bool sim_trace_is_enabled() { return g_enabled; }

const std::string& sim_trace_text() { return g_text; }

void sim_trace_switch(const char* from, const char* to) {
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
