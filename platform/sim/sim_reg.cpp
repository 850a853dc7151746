#include "platform/sim/sim_reg.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_time.h"

namespace {

struct Mapping {
  uintptr_t begin;
  uintptr_t end;
  SimRegisterModel* model;
};

// Few blocks: a scan with a one-entry cache. Built on first use, so models may
// attach from static constructors.
std::vector<Mapping>& mappings() {
  static std::vector<Mapping> all;
  return all;
}
const Mapping* g_last = nullptr;

// The last read of a few registers at a few places in the code, for recognising a
// polling loop: valid while the activity count is the one it was read at, and while no
// skip has happened since (a pass that contains one is no measure of the loop).
struct PollRead {
  const void* reg = nullptr;
  const void* site = nullptr;  // the read's place in the code
  uint32_t value = 0;
  uint64_t at_ns = 0;
  uint64_t period_ns = 0;  // since the read before, when it was a pass of a loop
  uint64_t first_ns = 0;   // the first read of this run of passes
  uint64_t activity = 0;
  uint64_t clock_reads = 0;
  uint64_t skips = 0;
};
constexpr size_t kPollReads = 8;
PollRead g_poll[kPollReads];
size_t g_poll_next = 0;
uint64_t g_clock_reads = 0;  // clock register reads so far
uint64_t g_skips = 0;        // skips so far

// KESTRUM_SIM_POLL_SKIP=0 in the environment turns the skip off (to measure what it saves).
bool poll_skip_enabled() {
  static const bool enabled = [] {
    const char* setting = std::getenv("KESTRUM_SIM_POLL_SKIP");
    return setting == nullptr || std::strcmp(setting, "0") != 0;
  }();
  return enabled;
}

// A read of a stable register (`clock` false: it must read the same again) or of a clock
// (which reads differently every time) at `site`.
void note_polled_read(const void* reg, const void* site, uint32_t value, bool clock) {
  if (!poll_skip_enabled()) return;
  if (clock) ++g_clock_reads;
  const uint64_t activity = sim_time_activity();
  const uint64_t now = sim_time_now_ns();
  PollRead* slot = nullptr;
  for (PollRead& p : g_poll) {
    if (p.reg == reg && p.site == site) slot = &p;
  }
  uint64_t period = 0;
  uint64_t first = now;
  const bool same = slot != nullptr && slot->skips == g_skips && (clock || slot->value == value);
  if (same && slot->activity == activity) {
    // The same read again with nothing happening in between: a pass of a loop. Two
    // passes of the same length make it a polling loop.
    period = now - slot->at_ns;
    first = slot->first_ns;
    if (period != 0 && period == slot->period_ns) {
      // A loop that reads a clock ends on the clock's value, which only the code knows:
      // it skips a part of the time it has polled so far, at most kSimPollClockSkipNs,
      // so that a time-out or a delay ends at most that much late.
      // A loop on a stable register that also reads the clock ends on the register's
      // change (exact) or on its time-out (at most kSimPollClockSkipNs late); a loop on the
      // clock alone (a delay, a flag in memory) skips at most 1/16 of its time so far.
      const uint64_t limit = clock                               ? std::min(kSimPollClockSkipNs, (now - first) / 16)
                             : slot->clock_reads != g_clock_reads ? kSimPollClockSkipNs
                                                                  : kSimTimeNever;
      if (sim_time_skip_polling(period, limit) != 0) ++g_skips;
    }
  } else if (same && now - slot->at_ns == slot->period_ns) {
    // Something happened during the last pass, but the loop went round as before and
    // reads the same: one pass without anything happening will do to go on skipping.
    period = slot->period_ns;
    first = slot->first_ns;
  } else if (slot != nullptr && !clock && slot->value != value) {
    // The register changed and the loop ended (a transmitter's room for the next byte):
    // the wait for the next change is the same loop again, so its pass's length is kept,
    // and one pass without anything happening will do to skip.
    period = slot->period_ns;
  }
  if (slot == nullptr) {
    slot = &g_poll[g_poll_next];
    g_poll_next = (g_poll_next + 1) % kPollReads;
  }
  *slot = PollRead{reg, site, value, sim_time_now_ns(), period, first, activity, g_clock_reads, g_skips};
}

// The two blocks used last are checked first: a polling loop often reads two (a status
// register and the cycle counter).
const Mapping* g_before_last = nullptr;

const Mapping* find(const void* reg) {
  auto address = reinterpret_cast<uintptr_t>(reg);
  if (g_last != nullptr && address >= g_last->begin && address < g_last->end) return g_last;
  if (g_before_last != nullptr && address >= g_before_last->begin && address < g_before_last->end) {
    std::swap(g_last, g_before_last);
    return g_last;
  }
  for (const Mapping& m : mappings()) {
    if (address >= m.begin && address < m.end) {
      g_before_last = g_last;
      return g_last = &m;
    }
  }
  return nullptr;
}

}  // namespace

uint32_t SimRegisterModel::read(uint32_t, uint32_t latched) { return latched; }

SimReadKind SimRegisterModel::read_kind(uint32_t) { return SimReadKind::Effect; }

uint32_t SimRegisterModel::write(uint32_t, uint32_t value, uint32_t) { return value; }

void sim_reg_attach(void* block, size_t size, SimRegisterModel* model) {
  sim_reg_detach(block);
  auto begin = reinterpret_cast<uintptr_t>(block);
  mappings().push_back(Mapping{begin, begin + size, model});
  g_last = nullptr;
  g_before_last = nullptr;
}

void sim_reg_detach(void* block) {
  auto begin = reinterpret_cast<uintptr_t>(block);
  std::erase_if(mappings(), [begin](const Mapping& m) { return m.begin == begin; });
  g_last = nullptr;
  g_before_last = nullptr;
}

bool sim_reg_is_register(const void* address) { return find(address) != nullptr; }

void sim_reg_charge() {
  if (sim_cpu_is_running()) sim_time_busy_wait_ns(kSimRegisterAccessNs);
}

uint32_t sim_reg_read(const void* reg, uint32_t latched) {
  const Mapping* m = find(reg);
  if (m == nullptr) return latched;
  return m->model->read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) - m->begin), latched);
}

[[gnu::noinline]] uint32_t sim_reg_cpu_read(const void* reg, uint32_t latched) {
  const void* site = __builtin_return_address(0);
  const Mapping* m = find(reg);
  if (m == nullptr) return latched;
  const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) - m->begin);
  const uint32_t value = m->model->read(offset, latched);
  if (!sim_cpu_is_running()) return value;
  switch (m->model->read_kind(offset)) {
    case SimReadKind::Stable: note_polled_read(reg, site, value, false); break;
    case SimReadKind::Clock: note_polled_read(reg, site, value, true); break;
    case SimReadKind::Effect: sim_time_note_activity(); break;
  }
  return value;
}

uint32_t sim_reg_write(const void* reg, uint32_t value, uint32_t latched) {
  sim_time_note_activity();
  const Mapping* m = find(reg);
  if (m == nullptr) return value;
  return m->model->write(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) - m->begin),
                         value, latched);
}
