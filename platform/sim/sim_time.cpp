#include "platform/sim/sim_time.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/sim/sim_background.h"
#include "platform/sim/sim_cpu.h"

namespace {

using Key = std::pair<uint64_t, uint64_t>;  // (time, sequence)

uint64_t g_now = 0;
uint64_t g_seq = 0;
uint64_t g_deadline = kSimTimeNever;
enum class EventKind { Seen, Unseen, Background };
struct Event {
  std::function<void()> callback;
  EventKind kind;
};
std::map<Key, Event> g_events;
size_t g_background = 0;         // the pending events that do not keep the board busy
uint64_t g_last_foreground = 0;  // when the last other event ran
uint64_t g_activity = 0;

SimEventId schedule(uint64_t at_ns, std::function<void()> callback, EventKind kind) {
  SimEventId id{at_ns < g_now ? g_now : at_ns, ++g_seq};
  g_events.emplace(Key{id.at, id.seq}, Event{std::move(callback), kind});
  if (kind == EventKind::Background) ++g_background;
  return id;
}

}  // namespace

uint64_t sim_time_now_ns() { return g_now; }

uint64_t sim_time_cycles() { return g_now * 4 / 25; }

SimEventId sim_time_schedule_at(uint64_t at_ns, std::function<void()> callback) {
  return schedule(at_ns, std::move(callback), EventKind::Seen);
}

SimEventId sim_time_schedule_unseen_at(uint64_t at_ns, std::function<void()> callback) {
  // KESTRUM_SIM_UNSEEN_EVENTS=0 in the environment makes them ordinary events (to show
  // that they change nothing the device does, and to measure what they save).
  static const bool unseen = [] {
    const char* setting = std::getenv("KESTRUM_SIM_UNSEEN_EVENTS");
    return setting == nullptr || std::strcmp(setting, "0") != 0;
  }();
  return schedule(at_ns, std::move(callback), unseen ? EventKind::Unseen : EventKind::Seen);
}

SimEventId sim_time_schedule_background_at(uint64_t at_ns, std::function<void()> callback) {
  return schedule(at_ns, std::move(callback), EventKind::Background);
}

SimEventId sim_time_schedule_in(uint64_t delay_ns, std::function<void()> callback) {
  uint64_t at = delay_ns > kSimTimeNever - g_now ? kSimTimeNever : g_now + delay_ns;
  return sim_time_schedule_at(at, std::move(callback));
}

void sim_time_cancel(SimEventId& id) {
  if (id.seq != 0) {
    const auto event = g_events.find(Key{id.at, id.seq});
    if (event != g_events.end()) {
      if (event->second.kind == EventKind::Background) --g_background;
      g_events.erase(event);
    }
  }
  id = SimEventId{};
}

bool sim_time_is_scheduled(const SimEventId& id) {
  return id.seq != 0 && g_events.count(Key{id.at, id.seq}) != 0;
}

uint64_t sim_time_next_event_ns() {
  return g_events.empty() ? kSimTimeNever : g_events.begin()->first.first;
}

bool sim_time_quiet() {
  return !g_events.empty() && g_events.size() == g_background && g_now - g_last_foreground >= kSimQuietNs;
}

bool sim_time_run_next_event() {
  if (g_events.empty()) return false;
  auto first = g_events.begin();
  if (first->first.first > g_deadline) return false;
  if (first->first.first > g_now) g_now = first->first.first;
  std::function<void()> callback = std::move(first->second.callback);
  const EventKind kind = first->second.kind;
  if (kind == EventKind::Background) {
    --g_background;
  } else {
    g_last_foreground = g_now;
  }
  g_events.erase(first);
  if (kind != EventKind::Unseen) ++g_activity;
  callback();
  return true;
}

void sim_time_set_deadline(uint64_t at_ns) { g_deadline = at_ns; }

uint64_t sim_time_deadline() { return g_deadline; }

void sim_time_move_to_deadline() {
  if (g_now < g_deadline) g_now = g_deadline;
}

void sim_time_stop_at_deadline() {
  sim_time_move_to_deadline();
  sim_cpu_pause_at_deadline();
}

void sim_time_busy_wait_ns(uint64_t ns) {
  if (!sim_cpu_is_running()) {
    g_now += ns;  // outside the CPU (harness set-up): nothing can run anyway
    return;
  }
  const uint64_t target = ns > kSimTimeNever - g_now ? kSimTimeNever : g_now + ns;
  for (;;) {
    // Events due on the way run at their own time, and the interrupts they raise
    // are taken there, before the wait goes on.
    if (sim_time_next_event_ns() <= target && sim_time_run_next_event()) {
      sim_cpu_poll();
      continue;
    }
    if (target <= g_deadline) break;
    sim_time_stop_at_deadline();
  }
  if (g_now < target) g_now = target;
  sim_cpu_poll();
}

void sim_time_delay_us(uint32_t us) { sim_time_busy_wait_ns(uint64_t{us} * 1000); }

uint64_t sim_time_activity() { return g_activity; }

void sim_time_note_activity() { ++g_activity; }

uint64_t sim_time_skip_polling(uint64_t period_ns, uint64_t limit_ns) {
  const uint64_t next = sim_time_next_event_ns();
  const uint64_t horizon = std::min(next == kSimTimeNever ? kSimTimeNever : next - 1, g_deadline);
  // Nothing ahead at all and no clock read: the loop would spin for ever, and so does this.
  if (period_ns == 0 || horizon <= g_now || (horizon == kSimTimeNever && limit_ns == kSimTimeNever)) return 0;
  const uint64_t passes = std::min(horizon - g_now, limit_ns) / period_ns;
  g_now += passes * period_ns;
  return passes;
}
