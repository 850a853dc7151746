/*
 * Turns a panel into a PNG-ready picture and writes one file for each panel change. panel_picture
 * draws RGB888 panels as smoothed dots from a coverage table built once, and other formats as grey
 * squares. panel_picture_name names each file by the panel's change time. PanelScreens::start
 * checks or makes the folder and then listens. After that, write saves a picture per change until
 * the first failure.
 */
#include "tools/kestrum-sim/panel_pictures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kestrum::tools {

namespace {

// Each dot's edge is smoothed by sampling its cell's pixels on a small grid.
constexpr int kDotSamples = 4;
constexpr double kDotRadius = kPanelDotCell * 0.4;

// Coverage of the dot over pixel (px, py) of a cell, 0 to 1.
double dot_cover(int px, int py) {
  const double centre = kPanelDotCell / 2.0;
  int inside = 0;
  for (int sy = 0; sy < kDotSamples; ++sy) {
    for (int sx = 0; sx < kDotSamples; ++sx) {
      const double dx = px + (sx + 0.5) / kDotSamples - centre;
      const double dy = py + (sy + 0.5) / kDotSamples - centre;
      if (dx * dx + dy * dy <= kDotRadius * kDotRadius) ++inside;
    }
  }
  return static_cast<double>(inside) / (kDotSamples * kDotSamples);
}

PanelPicture dots(const SimPanel& panel) {
  // Every cell has the same coverage, so the table is computed once and shared by all calls.
  static const std::vector<double> cover = [] {
    std::vector<double> c(kPanelDotCell * kPanelDotCell);
    for (int y = 0; y < kPanelDotCell; ++y) {
      for (int x = 0; x < kPanelDotCell; ++x) c[static_cast<size_t>(y * kPanelDotCell + x)] = dot_cover(x, y);
    }
    return c;
  }();
  PanelPicture picture;
  picture.width = panel.width() * kPanelDotCell;
  picture.height = panel.height() * kPanelDotCell;
  picture.format = PngFrameFormat::BGR888;
  picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height * 3, 0);
  const std::vector<uint8_t> rgb = sim_panel_srgb(panel);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* led = &rgb[(static_cast<size_t>(y / kPanelDotCell) * panel.width() + x / kPanelDotCell) * 3];
      const double c = cover[static_cast<size_t>((y % kPanelDotCell) * kPanelDotCell + x % kPanelDotCell)];
      uint8_t* out = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3];
      // The panel's sRGB bytes run r, g, b, but the picture is BGR888, hence out[2 - channel].
      // Each channel is scaled by coverage and rounded.
      for (int channel = 0; channel < 3; ++channel) out[2 - channel] = static_cast<uint8_t>(led[channel] * c + 0.5);
    }
  }
  return picture;
}

PanelPicture grey(const SimPanel& panel) {
  PanelPicture picture;
  picture.width = panel.width() * kPanelGreyScale;
  picture.height = panel.height() * kPanelGreyScale;
  picture.format = PngFrameFormat::L8;
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  const std::vector<uint8_t> levels = sim_panel_srgb(panel);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Nearest neighbour: each OLED level fills a kPanelGreyScale square.
      picture.pixels[static_cast<size_t>(y) * picture.width + x] =
          levels[static_cast<size_t>(y / kPanelGreyScale) * panel.width() + x / kPanelGreyScale];
    }
  }
  return picture;
}

}  // namespace

PanelPicture panel_picture(const SimPanel& panel) {
  return panel.format() == SimPanelFormat::RGB888 ? dots(panel) : grey(panel);
}

std::string panel_picture_name(const SimPanel& panel) {
  char time[32];
  // Microseconds padded to 12 digits keep names sorting by time: 1 500 000 000 ns becomes
  // 000001500000.
  std::snprintf(time, sizeof time, "%012" PRIu64, panel.changed_ns() / 1000);
  return panel.name() + "-" + time + (panel.torn() ? "-torn" : "") + ".png";
}

PanelScreens::~PanelScreens() {
  if (listener_ != 0) sim_panel_unlisten(listener_);
}

std::string PanelScreens::start(const std::string& folder) {
  if (folder.empty()) return "no folder given";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    // The 0777 mode is further limited by the process umask.
    if (::mkdir(folder.c_str(), 0777) != 0) return std::strerror(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    return "not a folder";
  }
  if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
  folder_ = folder;
  listener_ = sim_panel_listen([this](const SimPanel& panel) { write(panel); });
  return {};
}

void PanelScreens::write(const SimPanel& panel) {
  // The first failure stops all later writes, so error() reports the cause rather than a flood of
  // repeats.
  if (!error_.empty()) return;
  const PanelPicture picture = panel_picture(panel);
  const std::string path = folder_ + "/" + panel_picture_name(panel);
  std::string why;
  if (!png_frame_write(path, picture.pixels.data(), picture.width, picture.height, picture.format, 1, &why)) {
    error_ = path + ": " + why;
    return;
  }
  ++written_;
}

}  // namespace kestrum::tools
