// The simulated CPU: which fiber holds it, the preemption points, sleeping (WFI),
// halting, and handing control back to the harness.
//
// The harness runs on the host thread; the board runs on fibers (the reset context
// that runs the image's entry, then the tasks). The CPU pauses, back to the harness,
// when the harness's deadline or stop condition is reached, when the board is idle
// (asleep with nothing left that could wake it), and for good when it halts or
// requests a reset.
#ifndef KESTRUM_PLATFORM_SIM_SIM_CPU_H
#define KESTRUM_PLATFORM_SIM_SIM_CPU_H

#include <functional>
#include <string>

class SimFiber;

enum class SimPause { Deadline, Condition, Idle, Halted, Reset };

// Halts the simulated CPU for good: no task or interrupt runs again, the harness
// sees "halted" with `message`. The fatal-error path calls it after its report.
[[noreturn]] void sim_cpu_halt(const char* message);
// A system reset: the run ends with the outcome "reset".
[[noreturn]] void sim_cpu_reset_request();
bool sim_cpu_is_halted();
const std::string& sim_cpu_halt_message();

// True while board code runs (in a fiber, not halted); false in the harness.
bool sim_cpu_is_running();
// A preemption point: takes pending interrupts, switches to a more urgent task,
// pauses for the harness when asked to. Costs no time.
void sim_cpu_poll();
// Sleeps until an interrupt is pending that would preempt were PRIMASK clear;
// the clock jumps from event to event. With nothing left to wake it the board is
// idle: the harness gets control until it adds something to do. It may also return
// without cause (at the harness's deadline), as WFI may on the chip.
void sim_cpu_wfi();

// --- for the harness -----------------------------------------------------------------
// Power-on: the reset context will run `entry` on its own fiber.
void sim_cpu_boot(std::function<void()> entry);
// Runs the board until it pauses; returns why.
SimPause sim_cpu_run();
// Checked at every preemption point and after every event.
void sim_cpu_set_stop_condition(std::function<bool()> condition);

// --- for the time and interrupt models and the kernel ----------------------------------
void sim_cpu_pause_at_deadline();
SimFiber* sim_cpu_fiber();
void sim_cpu_switch_to(SimFiber* next);
[[noreturn]] void sim_cpu_exit_to(SimFiber* next);
// The kernel's check run at every preemption point (a more urgent task is ready).
void sim_cpu_set_preempt_hook(void (*hook)(void));

#endif
