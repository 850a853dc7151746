/*
 * Builds the plain-text report printed after a run from a RunFacts record that the caller fills
 * in. run_summary_take_heap copies the kernel heap figures into that record, and run_summary_text
 * then reads the rest of it. The text covers the outcome, which comes from the exit status, the
 * stage list and the console's failure line. It then gives the device time spent in each update
 * stage, device and real time with their ratio, the heap peak, and the newest picture file of each
 * panel found in the screens folder.
 */
#include "tools/kestrum-sim/run_summary.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "applications/system/updater/updater.h"
#include "applications/system/updater/worker/update_task.h"
#include "core/memmgr.h"

namespace kestrum::tools {

namespace {

// Output longer than 511 characters is cut off by snprintf, so callers keep each formatted piece
// short and append the rest as strings.
std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

double seconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// Stage 0 and any number outside the description table's range get the placeholder instead of an
// out-of-bounds read.
const char* stage_name(int stage) {
  return stage > 0 && stage < UpdateTaskStageMAX ? update_task_stage_descr[stage] : "(unknown stage)";
}

// The error text of the updater's failure line, up to the end of its line.
std::string failure_text(const std::string& console) {
  // rfind picks the last failure line when the console holds more than one.
  const size_t at = console.rfind(UPDATER_LOG_FAILED_TEXT);
  if (at == std::string::npos) return {};
  // sizeof on the string literal counts its terminating null, hence the minus one to land just
  // past the text.
  const size_t from = at + sizeof(UPDATER_LOG_FAILED_TEXT) - 1;
  // With no line end after the failure text, find_first_of gives npos and substr takes everything
  // to the end of the console.
  return console.substr(from, console.find_first_of("\r\n", from) - from);
}

// The stage the work was in when the update failed: the last one before the Error stage.
int failed_stage(const std::vector<std::pair<int, uint64_t>>& stages) {
  // For stages {A, B, Error} the result is B; with no Error stage, or Error first, it is 0 and the
  // outcome line names no stage.
  int last = 0;
  for (const auto& [stage, at] : stages) {
    if (stage == UpdateTaskStageError) return last;
    last = stage;
  }
  return 0;
}

std::string outcome_line(const RunFacts& facts) {
  std::string text;
  switch (facts.exit_status) {
    case 3:
      text = "installed, and the device reset";
      break;
    case 4: {
      const int stage = failed_stage(facts.stages);
      text = "FAILED";
      if (stage != 0) text += std::string(" in \"") + stage_name(stage) + "\"";
      const std::string error = failure_text(facts.console);
      if (!error.empty()) text += ": " + error;
      break;
    }
    case 2:
      text = "the image halted (its crash report is in the log)";
      break;
    case 5:
      text = "the power was cut";
      break;
    default:
      // Any other status, for example a timed run that stopped early, is told apart only by
      // whether any stage was seen.
      text = facts.stages.empty() ? "no update ran" : "the update had not ended when the run did";
  }
  return format("  %-13s %s (exit status %d)\n", "outcome", text.c_str(), facts.exit_status);
}

// Device time per stage, in the order they first ran; a stage entered again (the 917's
// retries) adds to its first entry. The Error stage is where the run stayed, not work.
std::string stage_lines(const RunFacts& facts) {
  std::vector<std::pair<int, uint64_t>> spent;
  for (size_t i = 0; i < facts.stages.size(); ++i) {
    const auto& [stage, at] = facts.stages[i];
    if (stage == UpdateTaskStageError) continue;
    // A stage lasts until the next change, and the last one until the run's end; changes at 1 s
    // and 3 s with the run ending at 4 s give 2 s and 1 s.
    const uint64_t end = i + 1 < facts.stages.size() ? facts.stages[i + 1].second : facts.end_ns;
    auto entry = std::find_if(spent.begin(), spent.end(), [&](const auto& e) { return e.first == stage; });
    // The linear search keeps the order in which stages first ran, which a map keyed by stage
    // number would lose.
    if (entry == spent.end()) entry = spent.insert(spent.end(), {stage, 0});
    entry->second += end - at;
  }
  if (spent.empty()) return {};
  std::string out = format("  %-29s %11s\n", "stage", "device time");
  for (const auto& [stage, ns] : spent) {
    out += format("    %-28s %8.3f s%s\n", stage_name(stage), seconds(ns),
                  stage == UpdateTaskStageCompleted && facts.exit_status == 3 ? " (until the reset)" : "");
  }
  return out;
}

// The newest picture of each panel ("<panel>-<time>.png" sorts by time).
std::string last_pictures(const std::string& folder) {
  // Keyed by the name before the last dash, so the list comes out sorted by panel; an empty kept
  // name loses to any real one.
  std::map<std::string, std::string> newest;
  std::error_code error;
  // The error_code form gives no entries for a missing or unreadable folder instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos) continue;
    std::string& kept = newest[name.substr(0, dash)];
    if (name > kept) kept = name;
  }
  std::string out;
  for (const auto& [panel, name] : newest) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

void run_summary_take_heap(RunFacts& facts) {
  // Before the heap exists the facts keep their zero figures, which run_summary_text shows as 0.0
  // %.
  if (!memmgr_heap_is_initialized()) return;
  facts.heap_size = xPortGetTotalHeapSize();
  // Peak use is the total minus the smallest free amount ever seen.
  facts.heap_peak = facts.heap_size - xPortGetMinimumEverFreeHeapSize();
}

std::string run_summary_text(const RunFacts& facts) {
  std::string out = "Summary\n" + outcome_line(facts) + stage_lines(facts);
  out += format("  %-13s %.3f s from power-on", "device time", seconds(facts.end_ns));
  if (!facts.stages.empty()) out += format(" (the update began at %.3f s)", seconds(facts.stages.front().second));
  out += format("\n  %-13s %.2f s", "real time", facts.real_seconds);
  // The speed ratio is left out when no real time was measured, so there is no division by zero.
  if (facts.real_seconds > 0) out += format(" (%.1f x the device's speed)", seconds(facts.end_ns) / facts.real_seconds);
  out += format("\n  %-13s peak %zu bytes, %.1f %% of its %zu\n", "kernel heap", facts.heap_peak,
                facts.heap_size != 0 ? 100.0 * static_cast<double>(facts.heap_peak) / static_cast<double>(facts.heap_size)
                                     : 0.0,
                facts.heap_size);
  // The pictures line appears only when --screens named a folder.
  if (!facts.screens.empty()) {
    out += format("  %-13s ", "pictures") + std::to_string(facts.pictures) + " in " + facts.screens;
    const std::string last = last_pictures(facts.screens);
    if (!last.empty()) out += " (the last: " + last + ")";
    out += "\n";
  }
  return out;
}

}  // namespace kestrum::tools
