/*
 * Keeps the attached panels and the listeners in two heap objects that are never freed, so they
 * outlive any model still attached when the process ends. sim_panel_show copies a new image into a
 * panel only when its bytes or torn flag differ, stamps it with the virtual time, and calls the
 * listeners only if that panel is attached. sim_panel_srgb passes Perceived panels through
 * unchanged and maps each byte of a Linear panel through a 256-entry sRGB table built once.
 */
#include "platform/sim/board/sim_panel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "platform/sim/sim_time.h"

namespace {

// Never destroyed: models may leave the board while the process ends.
std::vector<SimPanel*>& attached() {
  static auto* panels = new std::vector<SimPanel*>;
  return *panels;
}

struct Listeners {
  std::map<int, SimPanelListener> by_id;
  // Ids start at 1 and only grow, so an id removed by sim_panel_unlisten is never handed out
  // again.
  int next_id = 1;
};

Listeners& listeners() {
  static auto* all = new Listeners;
  return *all;
}

}  // namespace

size_t sim_panel_bytes_per_pixel(SimPanelFormat format) { return format == SimPanelFormat::RGB888 ? 3 : 1; }

SimPanel::SimPanel(std::string name, int width, int height, SimPanelFormat format, SimPanelLight light)
    : name_(std::move(name)),
      width_(width),
      height_(height),
      format_(format),
      light_(light),
      pixels_(static_cast<size_t>(width) * static_cast<size_t>(height) * sim_panel_bytes_per_pixel(format), 0) {}

std::vector<uint8_t> sim_panel_srgb(const SimPanel& panel) {
  if (panel.light() == SimPanelLight::Perceived) return panel.pixels();
  // Each linear byte i becomes round(255 x sRGB(i / 255)); only i = 0 takes the linear branch,
  // since 1/255 is already above 0.0031308, and i = 1 encodes to 13, so a dim LED stays visible.
  static const std::array<uint8_t, 256> kEncode = [] {
    std::array<uint8_t, 256> table{};
    for (size_t i = 0; i < table.size(); ++i) {
      const double linear = static_cast<double>(i) / 255.0;
      const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
      table[i] = static_cast<uint8_t>(std::lround(255.0 * encoded));
    }
    return table;
  }();
  std::vector<uint8_t> out(panel.pixels().size());
  std::transform(panel.pixels().begin(), panel.pixels().end(), out.begin(), [](uint8_t v) { return kEncode[v]; });
  return out;
}

void sim_panel_attach(SimPanel* panel) {
  std::vector<SimPanel*>& panels = attached();
  // Attaching twice keeps one entry; the vector keeps attach order, which sim_panels returns.
  if (std::find(panels.begin(), panels.end(), panel) == panels.end()) panels.push_back(panel);
}

void sim_panel_detach(SimPanel* panel) {
  std::vector<SimPanel*>& panels = attached();
  // Removes every entry for this panel; detaching one that is not attached does nothing.
  panels.erase(std::remove(panels.begin(), panels.end(), panel), panels.end());
}

std::vector<const SimPanel*> sim_panels() {
  // Returns a copy, so a caller may go on iterating while panels attach or detach.
  return {attached().begin(), attached().end()};
}

void sim_panel_show(SimPanel* panel, const uint8_t* pixels, bool torn) {
  // An unchanged image and flag leave even the time stamp alone; pixels must hold at least the
  // panel's buffer size, which memcmp and memcpy read.
  if (torn == panel->torn_ && std::memcmp(panel->pixels_.data(), pixels, panel->pixels_.size()) == 0) return;
  std::memcpy(panel->pixels_.data(), pixels, panel->pixels_.size());
  panel->torn_ = torn;
  panel->changed_ns_ = sim_time_now_ns();
  const std::vector<SimPanel*>& panels = attached();
  // A detached panel still takes the image and time, but no listener hears of it.
  if (std::find(panels.begin(), panels.end(), panel) == panels.end()) return;
  // A listener may stop listening while it is called: walk a copy.
  const std::map<int, SimPanelListener> current = listeners().by_id;
  for (const auto& [id, listener] : current) listener(*panel);
}

int sim_panel_listen(SimPanelListener listener) {
  Listeners& all = listeners();
  const int id = all.next_id++;
  all.by_id.emplace(id, std::move(listener));
  return id;
}

// Erasing an unknown id does nothing.
void sim_panel_unlisten(int id) { listeners().by_id.erase(id); }
