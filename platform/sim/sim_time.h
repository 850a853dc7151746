// Virtual time of the simulated board: a clock in nanoseconds since power-on and a
// queue of timed events. Time passes only when the running code waits on hardware
// (a busy-wait, a register access, a read of the cycle counter), when every task is
// blocked (the clock jumps to the next event), and through the events models
// schedule. Computation itself takes no time.
#ifndef KESTRUM_PLATFORM_SIM_SIM_TIME_H
#define KESTRUM_PLATFORM_SIM_SIM_TIME_H

#include <cstdint>
#include <functional>

constexpr uint64_t kSimTimeNever = UINT64_MAX;
constexpr uint64_t kSimCpuClockHz = 160000000;  // core clock: 6.25 ns per cycle
constexpr uint64_t kSimRegisterAccessNs = 25;   // four core cycles

// Handle of a scheduled event; events at the same time run in the order they were
// scheduled.
struct SimEventId {
  uint64_t at = 0;
  uint64_t seq = 0;  // 0: no event
};

uint64_t sim_time_now_ns();
// Core clock cycles since power-on (what DWT->CYCCNT counts).
uint64_t sim_time_cycles();

// Runs `callback` when the clock reaches `at_ns` (now, if that is in the past).
// Callbacks run in the CPU's context between instructions: they change model state
// and raise interrupt lines; they must not block.
SimEventId sim_time_schedule_at(uint64_t at_ns, std::function<void()> callback);
SimEventId sim_time_schedule_in(uint64_t delay_ns, std::function<void()> callback);
// An event of a device on the board whose work the running code cannot see until it
// reaches the chip: it changes no register of the chip itself (what it sends the chip
// arrives through events of its own), and a pin it drives or an interrupt it raises
// counts as activity (below) anyway. It does not end a polling loop's skip, so a loop
// that waits for the chip goes on skipping over the far end's work.
// KESTRUM_SIM_UNSEEN_EVENTS=0 in the environment makes them ordinary events.
SimEventId sim_time_schedule_unseen_at(uint64_t at_ns, std::function<void()> callback);
// Forgets a scheduled event; harmless for one that already ran. Clears `id`.
void sim_time_cancel(SimEventId& id);
bool sim_time_is_scheduled(const SimEventId& id);

// The running code waits `ns` on hardware: the clock advances, due events run and
// interrupts are taken on the way (a preemption point).
void sim_time_busy_wait_ns(uint64_t ns);
void sim_time_delay_us(uint32_t us);

// --- for the CPU model and the harness ----------------------------------------------
// A count that changes whenever something happens that could change what a register
// reads: an event runs (but an unseen one), an interrupt is raised or taken, a pin
// changes its level, the CPU switches task or pauses for the
// harness, the code writes a register or reads one whose read has an effect. Between
// two equal counts only the clock has moved.
uint64_t sim_time_activity();
void sim_time_note_activity();
// Polling: the code is in a loop whose every pass takes `period_ns` and reads the same
// values, which nothing but an event can change. Moves the clock over the whole passes
// that would end before the next event (so the pass that sees the event's change runs at
// the time it would have), not beyond the deadline and not more than `limit_ns`.
// Returns the passes skipped.
uint64_t sim_time_skip_polling(uint64_t period_ns, uint64_t limit_ns);

uint64_t sim_time_next_event_ns();  // kSimTimeNever when the queue is empty
// Advances the clock to the next event (not beyond the harness's deadline) and runs
// it. Returns false, leaving the clock alone, when no event is due by the deadline.
bool sim_time_run_next_event();
// The harness's horizon: the clock never passes it. Code that would wait beyond it
// moves the clock to it and pauses the CPU there.
void sim_time_set_deadline(uint64_t at_ns);
void sim_time_move_to_deadline();
void sim_time_stop_at_deadline();
uint64_t sim_time_deadline();

#endif
