/*
 * Records level changes of named signals and writes the chosen ones as a Value Change Dump. Each
 * signal's SimSignalId is its position in a growing list, which a name index finds again.
 * sim_vcd_open selects a subset, gives each a short code and writes the header and the levels at
 * opening. sim_signal_set then buffers changes of selected signals, and write_until sorts the
 * buffer and writes those older than a given time. sim_vcd_close flushes the rest and clears the
 * selection.
 */
#include "platform/sim/sim_vcd.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/sim/sim_time.h"

namespace {

struct Signal {
  std::string name;
  // Updated even with no dump open, so that opening one can write every signal's current level.
  bool level = false;     // as last reported
  bool selected = false;  // part of the open dump
  std::string code;       // its short identifier in the dump
};

struct Change {
  uint64_t at_ns;
  SimSignalId id;
  bool level;
};

// Changes wait in a buffer until the clock has passed them: later reports never lie
// before the clock, so everything before it is final and can be written in order.
constexpr size_t kFlushAt = 1 << 16;

struct Dump {
  std::FILE* file = nullptr;
  uint64_t origin_ns = 0;
  uint64_t last_at = 0;  // time of the last change written, from the origin
  std::vector<Change> pending;
  std::vector<int> written;  // last level written per signal, -1 before the first
};

// A function-local static is built on its first call, so a signal can be registered from any
// static initializer.
std::vector<Signal>& signals() {
  static std::vector<Signal> all;
  return all;
}
std::map<std::string, SimSignalId>& by_name() {
  static std::map<std::string, SimSignalId> index;
  return index;
}
Dump g_dump;

// Accepts names like pa0 or pj15: 'p', a port letter a to j, then one or more digits; "pa" alone
// fails the size check.
bool is_gpio_pin(const std::string& name) {
  return name.size() >= 3 && name[0] == 'p' && name[1] >= 'a' && name[1] <= 'j' &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_timer_output(const std::string& name) { return name.compare(0, 3, "tim") == 0; }
bool is_sdmmc_line(const std::string& name) { return name.compare(0, 6, "sdmmc1") == 0; }

// Writes the index in base 94 over the printable characters '!' to '~', least significant digit
// first: 0 gives "!", 93 gives "~", 94 gives '!' followed by '"'.
std::string code_for(size_t index) {
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % 94));
    index /= 94;
  } while (index != 0);
  return code;
}

// The stable sort keeps changes at the same time in report order, so the later one decides the
// level written. Only changes strictly before end_ns are written; the rest stay buffered.
void write_until(uint64_t end_ns) {
  auto& pending = g_dump.pending;
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Change& a, const Change& b) { return a.at_ns < b.at_ns; });
  const auto end = std::lower_bound(pending.begin(), pending.end(), end_ns,
                                    [](const Change& c, uint64_t t) { return c.at_ns < t; });
  bool stamped = false;
  for (auto it = pending.begin(); it != end; ++it) {
    int& written = g_dump.written[static_cast<size_t>(it->id)];
    // A report of the level already written adds nothing to the dump.
    if (written == static_cast<int>(it->level)) continue;
    written = it->level;
    const uint64_t at = it->at_ns < g_dump.origin_ns ? 0 : it->at_ns - g_dump.origin_ns;
    // The first change of each call is always stamped, even at the time last written.
    if (!stamped || at != g_dump.last_at) std::fprintf(g_dump.file, "#%llu\n", static_cast<unsigned long long>(at));
    stamped = true;
    g_dump.last_at = at;
    std::fprintf(g_dump.file, "%d%s\n", it->level ? 1 : 0, signals()[static_cast<size_t>(it->id)].code.c_str());
  }
  pending.erase(pending.begin(), end);
}

}  // namespace

// The part before the first '*' must be a prefix; the rest of the pattern is tried against every
// remaining suffix, the empty one included, so "usart*" matches "usart" and each further '*' is
// handled by recursion.
bool sim_signal_matches(const std::string& pattern, const std::string& name) {
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern == name;
  const std::string head = pattern.substr(0, star);
  if (name.compare(0, head.size(), head) != 0) return false;
  const std::string rest = pattern.substr(star + 1);
  for (size_t at = head.size(); at <= name.size(); ++at) {
    if (sim_signal_matches(rest, name.substr(at))) return true;
  }
  return false;
}

SimSignalId sim_signal(const std::string& name, bool level) {
  auto found = by_name().find(name);
  // A name already registered keeps its id, and the level passed now is ignored.
  if (found != by_name().end()) return found->second;
  const auto id = static_cast<SimSignalId>(signals().size());
  signals().push_back(Signal{name, level, false, {}});
  by_name()[name] = id;
  return id;
}

void sim_signal_set(SimSignalId id, uint64_t at_ns, bool level) {
  // Negative ids such as kSimNoSignal are ignored.
  if (id < 0) return;
  Signal& signal = signals()[static_cast<size_t>(id)];
  signal.level = level;
  if (g_dump.file == nullptr || !signal.selected) return;
  g_dump.pending.push_back(Change{at_ns, id, level});
  // Once 65536 changes wait, those before the clock are written out; those ahead of it stay
  // buffered.
  if (g_dump.pending.size() >= kFlushAt) write_until(sim_time_now_ns());
}

bool sim_signal_recorded(SimSignalId id) {
  return id >= 0 && g_dump.file != nullptr && signals()[static_cast<size_t>(id)].selected;
}

std::vector<std::string> sim_signal_names() {
  std::vector<std::string> names;
  for (const Signal& s : signals()) names.push_back(s.name);
  return names;
}

bool sim_vcd_open(const std::string& path, const std::vector<std::string>& patterns) {
  (void)sim_vcd_close();
  size_t chosen = 0;
  for (Signal& s : signals()) {
    s.selected = patterns.empty() ? !is_gpio_pin(s.name) && !is_timer_output(s.name) && !is_sdmmc_line(s.name)
                                  : std::any_of(patterns.begin(), patterns.end(),
                                                [&](const std::string& p) { return sim_signal_matches(p, s.name); });
    if (s.selected) s.code = code_for(chosen++);
  }
  // With nothing selected, no file is created.
  if (chosen == 0) return false;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  g_dump = Dump{file, sim_time_now_ns(), 0, {}, std::vector<int>(signals().size(), -1)};
  std::fprintf(file, "$comment kestrum-sim: time 0 is %llu ns after power-on $end\n",
               static_cast<unsigned long long>(g_dump.origin_ns));
  std::fprintf(file, "$timescale 1 ns $end\n$scope module board $end\n");
  for (const Signal& s : signals()) {
    if (s.selected) std::fprintf(file, "$var wire 1 %s %s $end\n", s.code.c_str(), s.name.c_str());
  }
  std::fprintf(file, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  // The current levels are the values at time 0, and seeding `written` with them drops later
  // reports of the same level.
  for (size_t i = 0; i < signals().size(); ++i) {
    const Signal& s = signals()[i];
    if (!s.selected) continue;
    std::fprintf(file, "%d%s\n", s.level ? 1 : 0, s.code.c_str());
    g_dump.written[i] = s.level;
  }
  std::fprintf(file, "$end\n");
  return std::ferror(file) == 0;
}

bool sim_vcd_close() {
  if (g_dump.file == nullptr) return true;
  write_until(UINT64_MAX);
  // The last level lasts until the end of the run.
  const uint64_t end = sim_time_now_ns() - g_dump.origin_ns;
  if (end > g_dump.last_at) std::fprintf(g_dump.file, "#%llu\n", static_cast<unsigned long long>(end));
  const bool written = std::ferror(g_dump.file) == 0;
  const bool closed = std::fclose(g_dump.file) == 0;
  g_dump = Dump{};
  for (Signal& s : signals()) s.selected = false;
  return written && closed;
}
