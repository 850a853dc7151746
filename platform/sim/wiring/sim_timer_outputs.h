// The timers' output pins as the devices wired to them see them.
#ifndef KESTRUM_PLATFORM_SIM_WIRING_SIM_TIMER_OUTPUTS_H
#define KESTRUM_PLATFORM_SIM_WIRING_SIM_TIMER_OUTPUTS_H

#include <cstdint>
#include <functional>

// Level changes of a PWM channel's output (`timer` 5 or 8, `channel` 1 to 4), as the
// pin shows them while the channel and the main output are enabled, each with the time
// it happened (at most one period ago). Returns an id.
int sim_tim_on_output(int timer, int channel, std::function<void(bool level, uint64_t at_ns)> listener);
// TIM8's runs: called when a trigger starts one, with the pulses its channel 4N puts
// out (0 when that output is off) and their period.
int sim_tim_on_run(int timer, std::function<void(uint32_t pulses, uint64_t period_ns)> listener);
void sim_tim_unlisten(int id);

#endif
