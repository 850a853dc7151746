// Optional trace of what the CPU did, with virtual times: context switches and
// interrupts. Off by default; for debugging and for checking that two runs of a
// scenario did exactly the same thing.
#ifndef KESTRUM_PLATFORM_SIM_SIM_TRACE_H
#define KESTRUM_PLATFORM_SIM_SIM_TRACE_H

#include <cstdint>
#include <map>
#include <string>

void sim_trace_enable(bool on);
bool sim_trace_is_enabled();
const std::string& sim_trace_text();

void sim_trace_switch(const char* from, const char* to);
void sim_trace_irq(int irqn, bool enter);
void sim_trace_text(const char* line);

// Per thread (by name), from the moment they are turned on: the virtual time it held
// the CPU (what its register accesses, waits on hardware and interrupts taken meanwhile
// cost) and the host processor time the simulation spent meanwhile (the models' work it
// set off included). Independent of the trace.
struct SimThreadTime {
  uint64_t device_ns = 0;
  double processor_s = 0;
};
void sim_trace_thread_times_enable(bool on);
const std::map<std::string, SimThreadTime>& sim_trace_thread_times();

#endif
