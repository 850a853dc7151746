// Pictures of the simulated board's panels for people: each panel scaled up as it looks
// (the LED panel, RGB888, as round dots on black; the OLED, L8, as grey pixels), written
// as PNG files into a folder whenever what a panel shows changes.
#ifndef KESTRUM_TOOLS_KESTRUM_SIM_PANEL_PICTURES_H
#define KESTRUM_TOOLS_KESTRUM_SIM_PANEL_PICTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/board/sim_panel.h"
#include "tools/common/png_frame.h"

namespace kestrum::tools {

struct PanelPicture {
  int width = 0;
  int height = 0;
  PngFrameFormat format = PngFrameFormat::L8;
  std::vector<uint8_t> pixels;  // rows without padding, in `format`
};

// The panel's picture: an LED as a dot in a cell of kPanelDotCell pixels, an OLED
// pixel as a square of kPanelGreyScale pixels.
constexpr int kPanelDotCell = 12;
constexpr int kPanelGreyScale = 4;
PanelPicture panel_picture(const SimPanel& panel);

// "<name>-<virtual time in microseconds, 12 digits>.png": the files sort by time; a torn
// picture (parts of two frames) ends in "-torn.png".
std::string panel_picture_name(const SimPanel& panel);

// Writes a picture of every change of every attached panel into a folder, from start()
// until it is destroyed.
class PanelScreens {
 public:
  PanelScreens() = default;
  PanelScreens(const PanelScreens&) = delete;
  PanelScreens& operator=(const PanelScreens&) = delete;
  ~PanelScreens();
  // Makes the folder if it is missing; empty when it can be written, else why not.
  std::string start(const std::string& folder);
  // The first write that failed, empty when none did; writing stops there.
  const std::string& error() const { return error_; }
  int written() const { return written_; }

 private:
  void write(const SimPanel& panel);
  std::string folder_;
  std::string error_;
  int listener_ = 0;
  int written_ = 0;
};

}  // namespace kestrum::tools

#endif
