// What the simulated board's display panels show, for whoever wants to see it
// (kestrum-sim --screens and --live, tests). A panel model owns one SimPanel, attaches
// it when the model is attached to the board, and hands it every image the panel
// lights; listeners hear of each image that differs from the one before, with the
// virtual time of the change.
//
//   SimPanel panel("back", 160, 80, SimPanelFormat::L8);
//   sim_panel_attach(&panel);
//   sim_panel_show(&panel, pixels);          // what the chip lights now
//   sim_panel_listen([](const SimPanel& p) { /* p.pixels() at p.changed_ns() */ });
//
// Only the panel models publish: a picture is what the chips would light, never the
// frame the image meant to send.
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_PANEL_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_PANEL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class SimPanelFormat {
  RGB888,  // red, green, blue bytes a pixel
  L8,      // one byte of luminance a pixel
};

size_t sim_panel_bytes_per_pixel(SimPanelFormat format);

// What a pixel's value stands for. Linear: the share of the part's full light, as an
// LED's PWM duty (half the value, half the photons). Perceived: a value already
// encoded for the eye, as a picture's byte is (the OLED model's grey levels).
enum class SimPanelLight {
  Perceived,
  Linear,
};

class SimPanel {
 public:
  // Dark (all zero) until the first image is shown.
  SimPanel(std::string name, int width, int height, SimPanelFormat format,
           SimPanelLight light = SimPanelLight::Perceived);

  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  SimPanelFormat format() const { return format_; }
  SimPanelLight light() const { return light_; }
  // Rows top first, no padding: width x height pixels in the panel's format.
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  // Virtual time of the last change of the image (0: never changed).
  uint64_t changed_ns() const { return changed_ns_; }
  // The image shows parts of two frames: the glass scanned it while a frame was written.
  bool torn() const { return torn_; }

 private:
  friend void sim_panel_show(SimPanel* panel, const uint8_t* pixels, bool torn);
  std::string name_;
  int width_;
  int height_;
  SimPanelFormat format_;
  SimPanelLight light_;
  std::vector<uint8_t> pixels_;
  uint64_t changed_ns_ = 0;
  bool torn_ = false;
};

// The panel's pixels as an sRGB picture shows them to a person: linear light encoded
// with the sRGB transfer curve, the part's full light as the picture's white (a fixed
// exposure: a dim panel stays dim, but an LED at a few percent is as plainly visible as
// it is to the eye). Perceived values are taken as they are.
std::vector<uint8_t> sim_panel_srgb(const SimPanel& panel);

// A model's panel joins the board (in attach order) or leaves it.
void sim_panel_attach(SimPanel* panel);
void sim_panel_detach(SimPanel* panel);
std::vector<const SimPanel*> sim_panels();

// The model's panel now lights `pixels` (width x height in its format), torn or not. When
// it differs from what it lit before, the panel takes it with the time now and every
// listener is called. Models whose scan outruns the eye show through sim_panel_eye.h.
void sim_panel_show(SimPanel* panel, const uint8_t* pixels, bool torn = false);

// Called with the panel after each change of an attached panel. Returns an id.
using SimPanelListener = std::function<void(const SimPanel& panel)>;
int sim_panel_listen(SimPanelListener listener);
void sim_panel_unlisten(int id);

#endif
