// The whole run at a glance: every panel side by side, as their pictures
// (panel_pictures.h) show them, in one animated GIF, sped up so that a person watches
// the run in seconds, with the virtual time in the bottom-left corner.
//
//   PanelMovie movie;
//   movie.start();                       // hears every change of every panel from now
//   ... run the board ...
//   movie.write("run.gif", 0, &why);     // 0: the speed-up that makes it about 20 s long
#ifndef KESTRUM_TOOLS_KESTRUM_SIM_PANEL_MOVIE_H
#define KESTRUM_TOOLS_KESTRUM_SIM_PANEL_MOVIE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/board/sim_panel.h"

namespace kestrum::tools {

// Movie frames come this often (in movie time): 10 a second.
constexpr uint64_t kMovieFrameNs = 100000000;
// The length a run is sped up to when no speed-up is chosen.
constexpr double kMovieSecondsDefault = 20.0;

struct PanelMovieFrame {
  uint64_t virtual_ns = 0;  // what the panels showed at this virtual time...
  uint32_t delay_cs = 0;    // ...shown this long in the movie (hundredths of a second)
};

class PanelMovie {
 public:
  PanelMovie() = default;
  PanelMovie(const PanelMovie&) = delete;
  PanelMovie& operator=(const PanelMovie&) = delete;
  ~PanelMovie();
  // Records the attached panels from now (the time now is the movie's start).
  void start();
  // The frames a movie of the run until `end_ns` has at `speedup` (virtual seconds a
  // movie second; 0: the run in about kMovieSecondsDefault): one per kMovieFrameNs of
  // movie time, runs of equal pictures joined into one frame shown longer.
  std::vector<PanelMovieFrame> frames(uint64_t end_ns, double speedup) const;
  // Writes the movie of the run until now; false with why when it cannot be written.
  bool write(const std::string& path, double speedup, std::string* why) const;

 private:
  struct Shot {
    uint64_t at_ns;
    std::vector<std::vector<uint8_t>> pixels;  // each panel's, in panel order
  };
  void take();
  size_t shot_at(uint64_t ns) const;
  std::vector<const SimPanel*> panels_;  // heard while the run goes on
  std::vector<SimPanel> layout_;         // their names, sizes and formats, for the end
  std::vector<Shot> shots_;
  uint64_t start_ns_ = 0;
  int listener_ = 0;
};

}  // namespace kestrum::tools

#endif
