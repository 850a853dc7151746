#include "platform/sim/sim_cpu.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/sim/sim_fiber.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_background.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_trace.h"

namespace {

SimFiber g_host;
std::unique_ptr<SimFiber> g_reset_fiber;
std::function<void()> g_entry;
SimFiber* g_cpu = nullptr;  // fiber holding the CPU
bool g_running = false;     // board code executing (not the harness)
bool g_halted = false;
bool g_reset = false;
std::string g_halt_message;
SimPause g_pause_reason = SimPause::Deadline;
std::function<bool()> g_stop_condition;
void (*g_preempt_hook)(void) = nullptr;
bool g_deadline_reached = false;  // a sleep ended at the deadline; pause at the next one

void pause(SimPause reason) {
  sim_time_note_activity();  // the harness may change the board meanwhile
  g_pause_reason = reason;
  g_running = false;
  g_cpu->switch_to(g_host);
  g_running = true;
}

void check_stop_condition() {
  if (g_stop_condition && g_stop_condition()) pause(SimPause::Condition);
}

[[noreturn]] void stop_for_good(SimPause reason) {
  if (!g_running) {
    std::fprintf(stderr, "sim: %s outside the board: %s\n",
                 reason == SimPause::Halted ? "halt" : "reset", g_halt_message.c_str());
    std::abort();
  }
  for (;;) pause(reason);
}

void reset_entry(void*) {
  g_entry();
  // main returned: the reset code spins; interrupts still run.
  for (;;) sim_cpu_wfi();
}

}  // namespace

void sim_cpu_halt(const char* message) {
  if (!g_halted) {
    g_halted = true;
    g_halt_message = message == nullptr ? "" : message;
    sim_trace_text("halt");
  }
  stop_for_good(SimPause::Halted);
}

void sim_cpu_reset_request() {
  g_reset = true;
  sim_trace_text("reset");
  stop_for_good(SimPause::Reset);
}

bool sim_cpu_is_halted() { return g_halted; }

const std::string& sim_cpu_halt_message() { return g_halt_message; }

bool sim_cpu_is_running() { return g_running; }

void sim_cpu_poll() {
  if (!g_running) return;
  if (g_preempt_hook != nullptr) g_preempt_hook();
  sim_irq_dispatch();
  check_stop_condition();
}

void sim_cpu_wfi() {
  if (g_deadline_reached) {
    g_deadline_reached = false;
    pause(SimPause::Deadline);
  }
  while (!sim_irq_wake_pending()) {
    if (sim_time_next_event_ns() == kSimTimeNever || sim_time_quiet()) {
      pause(SimPause::Idle);
    } else if (sim_time_run_next_event()) {
      check_stop_condition();
    } else {
      // Nothing due before the deadline. Wake up there without cause (WFI may) so
      // that a tickless sleeper steps its tick count first; the next WFI pauses.
      sim_time_move_to_deadline();
      g_deadline_reached = true;
      break;
    }
  }
  sim_irq_dispatch();
}

void sim_cpu_pause_at_deadline() {
  // The clock stands at the deadline until the harness moves it.
  pause(SimPause::Deadline);
}

void sim_cpu_boot(std::function<void()> entry) {
  g_entry = std::move(entry);
  g_reset_fiber = std::make_unique<SimFiber>(&reset_entry, nullptr);
  g_cpu = g_reset_fiber.get();
}

SimPause sim_cpu_run() {
  if (g_halted) return SimPause::Halted;
  if (g_reset) return SimPause::Reset;
  if (g_cpu == nullptr) return SimPause::Idle;
  g_running = true;
  g_host.switch_to(*g_cpu);
  return g_pause_reason;
}

void sim_cpu_set_stop_condition(std::function<bool()> condition) {
  g_stop_condition = std::move(condition);
}

SimFiber* sim_cpu_fiber() { return g_cpu; }

void sim_cpu_switch_to(SimFiber* next) {
  sim_time_note_activity();
  SimFiber* previous = g_cpu;
  g_cpu = next;
  previous->switch_to(*next);
}

void sim_cpu_exit_to(SimFiber* next) {
  sim_time_note_activity();
  SimFiber* previous = g_cpu;
  g_cpu = next;
  previous->exit_to(*next);
}

void sim_cpu_set_preempt_hook(void (*hook)(void)) { g_preempt_hook = hook; }
