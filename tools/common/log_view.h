// The board's log port as a host tool shows it: the image colours its lines with ANSI
// escape sequences, which belong on a terminal and nowhere else (a file, a pipe, a CI
// log).
#ifndef KESTRUM_TOOLS_COMMON_LOG_VIEW_H
#define KESTRUM_TOOLS_COMMON_LOG_VIEW_H

#include <cstdio>
#include <string>
#include <string_view>

namespace kestrum::tools {

// True when `stream` is a terminal and NO_COLOR is not set.
bool log_colour_wanted(std::FILE* stream);

// Writes log bytes to a stream, without the escape sequences unless `colour`. The log
// arrives in pieces, so a sequence may be split across writes.
class LogView {
 public:
  LogView(std::FILE* stream, bool colour) : stream_(stream), colour_(colour) {}
  void write(std::string_view bytes);
  // Inside an escape sequence that has not ended yet.
  bool in_sequence() const { return state_ != State::Text; }

 private:
  std::FILE* stream_;
  bool colour_;
  enum class State { Text, Escape, Sequence } state_ = State::Text;
};

}  // namespace kestrum::tools

#endif
