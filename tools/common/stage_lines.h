// The update task's stage lines on the log port ("<tick> [I][UpdWorker] Stage N, progress P",
// with the log's colours), picked out of the port's bytes as they come, for the tools and
// tests that follow an update from outside the image.
#ifndef KESTRUM_TOOLS_COMMON_STAGE_LINES_H
#define KESTRUM_TOOLS_COMMON_STAGE_LINES_H

#include <cstddef>
#include <cstdlib>
#include <string>

namespace kestrum::tools {

class StageLines {
 public:
  // Takes the next bytes of the port; `on_stage(N)` for each stage line they end.
  template <typename OnStage>
  void take(const char* data, size_t size, OnStage&& on_stage) {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] != '\n') {
        if (line_.size() < kLongestLine) line_ += data[i];
        continue;
      }
      const size_t tag = line_.find("[UpdWorker] ");
      const size_t at = tag == std::string::npos ? tag : line_.find("Stage ", tag);
      if (at != std::string::npos) on_stage(std::atoi(line_.c_str() + at + 6));
      line_.clear();
    }
  }

 private:
  // Longer lines are no stage lines; their start is enough to tell.
  static constexpr size_t kLongestLine = 256;
  std::string line_;
};

}  // namespace kestrum::tools

#endif
