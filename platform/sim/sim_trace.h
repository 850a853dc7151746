// Optional trace of what the CPU did, with virtual times: context switches and
// interrupts. Off by default; for debugging and for checking that two runs of a
// scenario did exactly the same thing.
#ifndef KESTRUM_PLATFORM_SIM_SIM_TRACE_H
#define KESTRUM_PLATFORM_SIM_SIM_TRACE_H

#include <string>

void sim_trace_enable(bool on);
bool sim_trace_is_enabled();
const std::string& sim_trace_text();

void sim_trace_switch(const char* from, const char* to);
void sim_trace_irq(int irqn, bool enter);
void sim_trace_text(const char* line);

#endif
