// TIM5 and TIM8 of the simulated STM32U5, as far as the front panel's scan uses them:
// the counter at the kernel clock over the prescaler, the auto-reload period, the
// update event with its trigger output (TIM5's reaches GPDMA trigger 46 and TIM8's
// internal trigger input 8), output compare with its flags and interrupts, PWM and
// toggle outputs, and TIM8 as a one-pulse slave that runs (repetition + 1) periods on
// each trigger. The counter is worked out from the time; events are scheduled only at
// the periods' ends (updates) and at compare points whose interrupt is enabled. A PWM
// output's edges are told at the end of their period, with the time each happened.
#ifndef KESTRUM_PLATFORM_SIM_MODELS_SIM_TIM_H
#define KESTRUM_PLATFORM_SIM_MODELS_SIM_TIM_H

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
