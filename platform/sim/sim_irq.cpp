/*
 * Models the simulated core's exception state: a table indexed by exception number (16 + IRQn), a
 * bitset and count of pending entries, PRIMASK and BASEPRI, and a stack of active exceptions whose
 * top sets the handler priority. The public setters change the table. sim_irq_dispatch repeatedly
 * picks the most urgent pending, enabled exception, and while it beats the execution priority,
 * take runs its handler synchronously on the caller's stack, pushing and popping the active stack
 * around it. Apart from reset, the pending flag, count and bitset change together only through
 * set_pending.
 */
#include "platform/sim/sim_irq.h"

#include <array>
#include <cstdio>

#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_trace.h"

namespace {

// Entry 0 is never used: find rejects number 0, and most_urgent_pending returns 0 to mean none.
constexpr int kExceptions = 16 + kSimIrqLines;
constexpr int kThreadPriority = 256;  // below everything a handler can have
constexpr int kMaxNesting = 64;

struct Exception {
  SimIrqHandler handler = nullptr;
  bool enabled = false;
  bool pending = false;
  bool active = false;
  uint8_t priority = 0;
};

std::array<Exception, kExceptions> g_exceptions;
int g_pending_count = 0;
// Pending exceptions as bits, so finding the most urgent one visits only those.
constexpr int kPendingWords = (kExceptions + 63) / 64;
std::array<uint64_t, kPendingWords> g_pending_bits;
uint32_t g_primask = 0;
uint32_t g_basepri = 0;
std::array<int, kMaxNesting> g_active_stack;
int g_active_depth = 0;

int number_of(int irqn) { return irqn + 16; }

Exception* find(int irqn) {
  int n = number_of(irqn);
  // IRQn below -15 or at or above kSimIrqLines yields nullptr, so every public accessor ignores
  // it.
  if (n < 1 || n >= kExceptions) return nullptr;
  return &g_exceptions[n];
}

// Reset, NMI and HardFault have fixed priorities above every configurable one.
int priority_of(int number) {
  if (number == 1) return -3;
  if (number == 2) return -2;
  if (number == 3) return -1;
  return g_exceptions[number].priority;
}

// System exceptions cannot be disabled here.
bool is_enabled(int number) { return number < 16 || g_exceptions[number].enabled; }

// Priority of the innermost active exception, or 256 in thread mode.
int handler_priority() {
  return g_active_depth == 0 ? kThreadPriority
                             : priority_of(g_active_stack[g_active_depth - 1]);
}

int execution_priority(bool with_primask) {
  int priority = handler_priority();
  // BASEPRI 0 masks nothing; otherwise it can only make the priority more urgent. With a handler
  // at 0x40 and BASEPRI 0x20 the result is 0x20, while a handler at 0x10 keeps 0x10.
  if (g_basepri != 0 && static_cast<int>(g_basepri) < priority) priority = g_basepri;
  // PRIMASK lowers the priority to 0, so only the fixed negative priorities can still preempt; an
  // already negative priority is kept.
  if (with_primask && g_primask != 0 && priority > 0) priority = 0;
  return priority;
}

// Most urgent pending, enabled exception: lowest priority value, then lowest number.
int most_urgent_pending() {
  if (g_pending_count == 0) return 0;
  int best = 0;
  for (int word = 0; word < kPendingWords; ++word) {
    // Each round clears the lowest set bit, so numbers are visited in ascending order and the
    // strict < keeps the lowest number on a tie.
    for (uint64_t bits = g_pending_bits[word]; bits != 0; bits &= bits - 1) {
      const int n = word * 64 + __builtin_ctzll(bits);
      if (!is_enabled(n)) continue;
      if (best == 0 || priority_of(n) < priority_of(best)) best = n;
    }
  }
  return best;
}

void set_pending(int number, bool pending) {
  Exception& e = g_exceptions[number];
  if (e.pending == pending) return;
  sim_time_note_activity();  // the pending registers read differently now
  e.pending = pending;
  g_pending_count += pending ? 1 : -1;
  // XOR is right only because the early return guarantees the bit differs from the new state.
  g_pending_bits[number / 64] ^= uint64_t{1} << (number % 64);
}

void take(int number) {
  sim_time_note_activity();
  set_pending(number, false);
  Exception& e = g_exceptions[number];
  if (g_active_depth == kMaxNesting) sim_cpu_halt("interrupt nesting too deep");
  e.active = true;
  g_active_stack[g_active_depth++] = number;
  const int irqn = number - 16;
  // PendSV's entry and exit both go untraced.
  const bool traced = irqn != kSimIrqPendSV;
  if (traced) sim_trace_irq(irqn, true);
  if (e.handler == nullptr) {
    char message[48];
    std::snprintf(message, sizeof message, "unhandled interrupt %d", irqn);
    sim_cpu_halt(message);
  }
  e.handler();
  // The handler may have been PendSV switching tasks: the task we are back in
  // was suspended inside its own PendSV, so the frame on top is the same kind.
  g_exceptions[g_active_stack[--g_active_depth]].active = false;
  if (traced) sim_trace_irq(irqn, false);
}

}  // namespace

void sim_irq_set_handler(int irqn, SimIrqHandler handler) {
  if (Exception* e = find(irqn)) e->handler = handler;
}

SimIrqHandler sim_irq_get_handler(int irqn) {
  Exception* e = find(irqn);
  return e == nullptr ? nullptr : e->handler;
}

void sim_irq_enable(int irqn) {
  if (irqn < 0 || irqn >= kSimIrqLines) return;
  g_exceptions[number_of(irqn)].enabled = true;
}

void sim_irq_disable(int irqn) {
  if (irqn >= 0 && irqn < kSimIrqLines) g_exceptions[number_of(irqn)].enabled = false;
}

bool sim_irq_is_enabled(int irqn) {
  return irqn >= 0 && irqn < kSimIrqLines && g_exceptions[number_of(irqn)].enabled;
}

void sim_irq_set_pending(int irqn) {
  if (find(irqn) == nullptr) return;
  set_pending(number_of(irqn), true);
}

void sim_irq_clear_pending(int irqn) {
  if (find(irqn) != nullptr) set_pending(number_of(irqn), false);
}

bool sim_irq_is_pending(int irqn) {
  Exception* e = find(irqn);
  return e != nullptr && e->pending;
}

bool sim_irq_is_active(int irqn) {
  Exception* e = find(irqn);
  return e != nullptr && e->active;
}

void sim_irq_set_priority(int irqn, uint8_t hw_priority) {
  // Numbers 1 to 3 (IRQn -15 to -13) keep their fixed priorities. The mask keeps the top
  // kSimIrqPrioBits bits: 0x5F becomes 0x50.
  if (number_of(irqn) <= 3) return;  // fixed priorities
  if (Exception* e = find(irqn)) {
    e->priority = static_cast<uint8_t>(hw_priority & (0xFFu << (8 - kSimIrqPrioBits)));
  }
}

uint8_t sim_irq_get_priority(int irqn) {
  Exception* e = find(irqn);
  return e == nullptr ? 0 : e->priority;
}

uint32_t sim_irq_get_primask() { return g_primask; }

void sim_irq_set_primask(uint32_t value) {
  g_primask = value & 1;
  // Clearing PRIMASK may unmask pending interrupts, so they are taken here at once.
  if (g_primask == 0) sim_irq_dispatch();
}

uint32_t sim_irq_get_basepri() { return g_basepri; }

void sim_irq_set_basepri(uint32_t value) {
  uint32_t old = g_basepri;
  g_basepri = value & (0xFFu << (8 - kSimIrqPrioBits)) & 0xFF;
  // Dispatches only when masking loosens, that is when BASEPRI is cleared or raised to a less
  // urgent value: 0x40 to 0x80 dispatches, 0x40 to 0x20 does not, and 0 to 0x40 does not.
  if (g_basepri == 0 || (old != 0 && g_basepri > old)) sim_irq_dispatch();
}

void sim_irq_set_basepri_max(uint32_t value) {
  uint32_t v = value & (0xFFu << (8 - kSimIrqPrioBits)) & 0xFF;
  // Only ever makes masking stricter, so it never needs to dispatch; 0 is ignored.
  if (v != 0 && (g_basepri == 0 || v < g_basepri)) g_basepri = v;
}

uint32_t sim_irq_get_ipsr() {
  return g_active_depth == 0 ? 0 : static_cast<uint32_t>(g_active_stack[g_active_depth - 1]);
}

uint32_t sim_irq_get_vectpending() { return static_cast<uint32_t>(most_urgent_pending()); }

void sim_irq_dispatch() {
  // Loops because a handler may leave further interrupts pending that can now preempt.
  while (g_pending_count != 0 && sim_cpu_is_running()) {
    int number = most_urgent_pending();
    // An exception must be strictly more urgent than the execution priority; an equal priority
    // waits.
    if (number == 0 || priority_of(number) >= execution_priority(true)) return;
    take(number);
  }
}

bool sim_irq_wake_pending() {
  int number = most_urgent_pending();
  // PRIMASK is left out, so a masked but pending interrupt still wakes WFI.
  return number != 0 && priority_of(number) < execution_priority(false);
}

void sim_irq_leave_switch() {
  if (g_active_depth == 0 || g_active_stack[g_active_depth - 1] != number_of(kSimIrqPendSV)) {
    sim_cpu_halt("task switch outside PendSV");
  }
  // Pops the PendSV frame that this fiber entered without returning through take.
  g_exceptions[g_active_stack[--g_active_depth]].active = false;
}

void sim_irq_reset() {
  // This also clears every handler and priority. The old stack entries remain, but a depth of 0
  // leaves them unread.
  g_exceptions = {};
  g_pending_count = 0;
  g_pending_bits = {};
  g_primask = 0;
  g_basepri = 0;
  g_active_depth = 0;
}
