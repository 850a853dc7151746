// Both panels live in a terminal, above the scrolling log: each drawn with 24-bit colour,
// two pixels a character cell (an upper half block in the top pixel's colour on the
// bottom pixel's), redrawn in place when what it shows changes, while the log scrolls
// in the lines below them.
#ifndef KESTRUM_TOOLS_KESTRUM_SIM_PANEL_LIVE_H
#define KESTRUM_TOOLS_KESTRUM_SIM_PANEL_LIVE_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/board/sim_panel.h"

namespace kestrum::tools {

// The escape sequences that draw `panel` with its top-left cell at line `line` (from 1).
std::string panel_live_text(const SimPanel& panel, int line);

class PanelLive {
 public:
  PanelLive() = default;
  PanelLive(const PanelLive&) = delete;
  PanelLive& operator=(const PanelLive&) = delete;
  ~PanelLive() { stop(); }
  // Lays out the attached panels on `out`, a terminal of `rows` lines and `columns`
  // columns, and keeps them drawn. `may_draw` says whether the log is between two escape
  // sequences (a redraw waits otherwise). Empty when they fit, else why not.
  std::string start(std::FILE* out, int rows, int columns, std::function<bool()> may_draw);
  // Draws what changed and has not been drawn yet (when the log allows it).
  void catch_up();
  // Draws the last state and gives the whole terminal back to the text below.
  void stop();

 private:
  void changed(const SimPanel& panel);
  void draw(const SimPanel& panel);
  std::FILE* out_ = nullptr;
  std::function<bool()> may_draw_;
  int listener_ = 0;
  int rows_ = 0;
  std::vector<const SimPanel*> panels_;
  std::vector<int> top_lines_;
  std::vector<bool> pending_;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace kestrum::tools

#endif
