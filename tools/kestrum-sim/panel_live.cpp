/*
 * Keeps every attached panel drawn at the top of a terminal while the log scrolls beneath them.
 * start lays the panels out and refuses a terminal that is too small. It then draws each name and
 * picture once, confines the log to a scroll region and listens for changes. changed marks a panel
 * pending and redraws through catch_up only once kRedrawEvery has passed, so the caller must keep
 * calling catch_up to flush what was held back. stop draws every panel one last time and releases
 * the screen.
 */
#include "tools/kestrum-sim/panel_live.h"

#include <algorithm>

namespace kestrum::tools {

namespace {

// A terminal takes only so many redraws a second; the board may change a panel far
// more often in real time. The last state is always drawn in the end.
constexpr std::chrono::milliseconds kRedrawEvery{40};
constexpr const char* kUpperHalfBlock = "\xE2\x96\x80";

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Rows past the panel read as black. With an odd height, the last cell row's bottom half lies
// outside the panel: height 5 gives rows 0 to 2, and row 2 asks for y = 5.
Rgb pixel(const SimPanel& panel, const std::vector<uint8_t>& srgb, int x, int y) {
  if (y >= panel.height()) return {};
  const size_t at = static_cast<size_t>(y) * panel.width() + x;
  if (panel.format() == SimPanelFormat::L8) {
    const uint8_t l = srgb[at];
    return {l, l, l};
  }
  const uint8_t* p = &srgb[at * 3];
  return {p[0], p[1], p[2]};
}

// Layer 38 is the foreground, the block's colour for the top pixel. Layer 48 is the background,
// for the bottom pixel. Both use the 24-bit colour form.
void colour(std::string& out, int layer, Rgb c) {
  out += "\033[" + std::to_string(layer) + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
         std::to_string(c.b) + "m";
}

int cell_rows(const SimPanel& panel) { return (panel.height() + 1) / 2; }

}  // namespace

std::string panel_live_text(const SimPanel& panel, int line) {
  std::string out;
  const std::vector<uint8_t> srgb = sim_panel_srgb(panel);
  for (int row = 0; row < cell_rows(panel); ++row) {
    out += "\033[" + std::to_string(line + row) + ";1H";
    Rgb fg{1, 1, 1}, bg{1, 1, 1};  // no colour set yet on this line
    bool first = true;
    for (int x = 0; x < panel.width(); ++x) {
      const Rgb top = pixel(panel, srgb, x, 2 * row);
      const Rgb bottom = pixel(panel, srgb, x, 2 * row + 1);
      // A colour is sent only when it differs from the last one on this line. first forces both at
      // each line start, because the previous line ended in a reset.
      if (first || !(top == fg)) colour(out, 38, fg = top);
      if (first || !(bottom == bg)) colour(out, 48, bg = bottom);
      first = false;
      out += kUpperHalfBlock;
    }
    out += "\033[0m";
  }
  return out;
}

std::string PanelLive::start(std::FILE* out, int rows, int columns, std::function<bool()> may_draw) {
  panels_ = sim_panels();
  if (panels_.empty()) return "the board has no panel";
  int header = 0;
  int widest = 0;
  for (const SimPanel* panel : panels_) {
    top_lines_.push_back(header + 2);  // below its name
    header += 1 + cell_rows(*panel);
    widest = std::max(widest, panel->width());
  }
  constexpr int kLogLinesMin = 3;
  if (rows < header + kLogLinesMin || columns < widest) {
    return "the panels need a terminal of at least " + std::to_string(header + kLogLinesMin) + " lines and " +
           std::to_string(widest) + " columns (this one has " + std::to_string(rows) + " and " +
           std::to_string(columns) + ")";
  }
  out_ = out;
  rows_ = rows;
  may_draw_ = std::move(may_draw);
  pending_.assign(panels_.size(), false);
  std::string text = "\033[2J";
  for (size_t i = 0; i < panels_.size(); ++i) {
    const SimPanel& panel = *panels_[i];
    text += "\033[" + std::to_string(top_lines_[i] - 1) + ";1H\033[1m" + panel.name() + "\033[0m " +
            std::to_string(panel.width()) + " x " + std::to_string(panel.height());
    text += panel_live_text(panel, top_lines_[i]);
  }
  // The log scrolls below the panels.
  text += "\033[" + std::to_string(header + 1) + ";" + std::to_string(rows) + "r\033[" + std::to_string(header + 1) +
          ";1H";
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  listener_ = sim_panel_listen([this](const SimPanel& panel) { changed(panel); });
  return {};
}

void PanelLive::changed(const SimPanel& panel) {
  for (size_t i = 0; i < panels_.size(); ++i) {
    if (panels_[i] == &panel) pending_[i] = true;
  }
  // last_draw_ starts at the clock's epoch, so the first change draws at once. Later changes
  // within kRedrawEvery stay pending.
  if (std::chrono::steady_clock::now() - last_draw_ >= kRedrawEvery) catch_up();
}

void PanelLive::catch_up() {
  // Nothing is drawn after stop, or while the log is inside an escape sequence. Pending flags stay
  // set for the next call.
  if (out_ == nullptr || !may_draw_()) return;
  bool drew = false;
  for (size_t i = 0; i < panels_.size(); ++i) {
    if (!pending_[i]) continue;
    pending_[i] = false;
    draw(*panels_[i]);
    drew = true;
  }
  if (drew) last_draw_ = std::chrono::steady_clock::now();
}

void PanelLive::draw(const SimPanel& panel) {
  const size_t i = static_cast<size_t>(std::find(panels_.begin(), panels_.end(), &panel) - panels_.begin());
  // The cursor, with the log's colours, is kept and put back.
  const std::string text = "\0337" + panel_live_text(panel, top_lines_[i]) + "\0338";
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void PanelLive::stop() {
  if (out_ == nullptr) return;
  sim_panel_unlisten(listener_);
  std::fputs("\033[0m", out_);  // a log line cut short may have left a colour on
  // Each panel is drawn whatever its pending flag or may_draw say, so the final state is shown
  // even when the last change was held back.
  for (const SimPanel* panel : panels_) draw(*panel);
  std::fprintf(out_, "\033[r\033[%d;1H\n", rows_);
  std::fflush(out_);
  out_ = nullptr;
}

}  // namespace kestrum::tools
