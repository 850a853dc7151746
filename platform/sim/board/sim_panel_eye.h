// What a person sees of a panel whose light changes faster than the eye follows: the
// eye integrates the light over some milliseconds, so a picture that a panel lights for
// less than that (a scan cycle mixing an old and a new frame while the new one arrives)
// is never seen. A panel model hands each picture its scan completes to its SimPanelEye;
// the picture reaches the SimPanel once it has stayed lit for kSimPanelEyeNs unchanged.
// Darkness is seen at once: nothing to integrate away.
//
//   SimPanelEye eye(&panel_);
//   eye.lit(cycle.data());          // a scan cycle is complete
//   eye.dark();                     // supply off: the glass is dark now
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_PANEL_EYE_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_PANEL_EYE_H

#include <cstdint>
#include <vector>

#include "platform/sim/board/sim_panel.h"
#include "platform/sim/sim_time.h"

// Longer than a frame takes to arrive at the LED panel (2.8 ms), shorter than the OLED's
// frame period (10 ms), each of whose scans a person does see.
constexpr uint64_t kSimPanelEyeNs = 4000000;

class SimPanelEye {
 public:
  explicit SimPanelEye(SimPanel* panel);
  SimPanelEye(const SimPanelEye&) = delete;
  SimPanelEye& operator=(const SimPanelEye&) = delete;
  ~SimPanelEye();

  // The panel lights `pixels` (its size and format) from now on; `torn` marks a picture
  // that shows parts of two frames. Seen once nothing else was lit for kSimPanelEyeNs.
  void lit(const uint8_t* pixels, bool torn = false);
  // The panel is dark from now on, and seen so at once.
  void dark();
  // Forgets a picture not yet seen (the model leaves the board).
  void cancel();

 private:
  SimPanel* panel_;
  std::vector<uint8_t> lit_;  // the last picture lit, seen or waiting to be
  bool torn_ = false;
  SimEventId seen_;
};

#endif
