#include "tools/common/log_view.h"

#include <unistd.h>

#include <cstdlib>

namespace kestrum::tools {

bool log_colour_wanted(std::FILE* stream) {
  const char* no_colour = std::getenv("NO_COLOR");
  return ::isatty(::fileno(stream)) == 1 && (no_colour == nullptr || *no_colour == '\0');
}

void LogView::write(std::string_view bytes) {
  if (colour_) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream_);
    std::fflush(stream_);
    return;
  }
  std::string text;
  for (const char c : bytes) {
    switch (state_) {
      case State::Text:
        if (c == '\x1b') {
          state_ = State::Escape;
        } else {
          text += c;
        }
        break;
      case State::Escape:  // ESC [ starts a control sequence; ESC and one byte is a whole one
        state_ = c == '[' ? State::Sequence : State::Text;
        break;
      case State::Sequence:  // parameters until the final byte (0x40 to 0x7E)
        if (c >= 0x40 && c <= 0x7E) state_ = State::Text;
        break;
    }
  }
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

}  // namespace kestrum::tools
