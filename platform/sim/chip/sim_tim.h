// TIM5, TIM6 and TIM8 of the simulated STM32U5, as far as the front panel's scan (TIM5,
// TIM8) and the USB-PD sink's receive timer (TIM6) use them: the counter at the kernel
// clock over the prescaler, the auto-reload period, the update event with its trigger
// output (TIM5's reaches GPDMA trigger 46 and TIM8's internal trigger input 8), one-pulse
// mode (the counter stops at the update), output compare with its flags and interrupts,
// PWM and toggle outputs, and TIM8 as a one-pulse slave that runs (repetition + 1)
// periods on each trigger. The counter is worked out from the time; events are scheduled
// only at the periods' ends (updates) and at compare points whose interrupt is enabled. A
// PWM output's edges are told at the end of their period, with the time each happened.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_TIM_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_TIM_H

#include "platform/sim/wiring/sim_timer_outputs.h"

#endif
