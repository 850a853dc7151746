// The few lines kestrum-sim --summary prints after a run, for people watching an update:
// how it ended (and where, when it failed), the device time of each stage of the update
// as the log port showed them, the device and real time of the run, the kernel heap's
// peak and where the panels' pictures went.
#ifndef KESTRUM_TOOLS_KESTRUM_SIM_RUN_SUMMARY_H
#define KESTRUM_TOOLS_KESTRUM_SIM_RUN_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrum::tools {

struct RunFacts {
  int exit_status = 0;  // kestrum-sim's
  uint64_t end_ns = 0;  // device time at the end of the run
  double real_seconds = 0;
  // The update's stage changes (stage number, device time), in order.
  std::vector<std::pair<int, uint64_t>> stages;
  std::string console;  // everything the log port printed
  size_t heap_peak = 0;
  size_t heap_size = 0;
  std::string screens;  // the pictures' folder; empty: none were asked for
  int pictures = 0;
};

// The kernel heap's figures of the run that just ended (zero before the first allocation).
void run_summary_take_heap(RunFacts& facts);

// The summary, lines ending in "\n"; its first line is "Summary".
std::string run_summary_text(const RunFacts& facts);

}  // namespace kestrum::tools

#endif
