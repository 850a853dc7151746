/*
 * Records every panel change during a run and turns it into one looping animated GIF. start copies
 * each panel's layout, stamps the start time, takes a first shot and listens, so each change
 * appends a timestamped copy of all pixels. write asks frames for the timeline, then picks the
 * shot in force at each frame with shot_at's binary search. That search relies on take only
 * appending in time order. Each frame is rendered through panel_picture into a 256-colour canvas.
 */
#include "tools/kestrum-sim/panel_movie.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/sim/sim_harness.h"
#include "platform/sim/sim_time.h"
#include "tools/kestrum-sim/panel_pictures.h"

namespace kestrum::tools {

namespace {

constexpr int kGap = 16;         // between panels, and around them
constexpr int kTextScale = 3;    // a glyph pixel is this many picture pixels
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;
// The time strip is the glyph height plus one glyph pixel above and below, scaled: 21 picture
// pixels.
constexpr int kStripHeight = (kGlyphHeight + 2) * kTextScale;
// GIF frame delays are 16-bit hundredths of a second, so a joined frame stops growing at this
// value.
constexpr uint32_t kGifDelayMax = 65535;

// The time's characters, 3 x 5, rows top first, the high bit of 3 the left column.
struct Glyph {
  char c;
  std::array<uint8_t, kGlyphHeight> rows;
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'s', {0, 3, 6, 1, 6}},
    {' ', {0, 0, 0, 0, 0}},
};

// The palette: a 6 x 6 x 6 colour cube and 40 more greys (the OLED's shades).
constexpr int kCubeLevels = 6;
constexpr int kCubeColours = kCubeLevels * kCubeLevels * kCubeLevels;
constexpr int kExtraGreys = 256 - kCubeColours;

// Rounds a 0-255 value to the nearest of six cube levels. For example, 128 gives (640 + 127) / 255
// = 3, which stands for 153.
int cube_level(int value) { return (value * (kCubeLevels - 1) + 127) / 255; }

// Picks whichever is nearer: the nearest cube colour or the nearest extra grey. (128, 128, 128)
// has cube distance 3 × 25² = 1875 and grey slot 20 (value 130) at distance 12, so index 236 wins.
uint8_t palette_index(uint8_t r, uint8_t g, uint8_t b) {
  const int cr = cube_level(r), cg = cube_level(g), cb = cube_level(b);
  const auto dist = [r, g, b](int pr, int pg, int pb) {
    return (pr - r) * (pr - r) + (pg - g) * (pg - g) + (pb - b) * (pb - b);
  };
  const int step = 255 / (kCubeLevels - 1);
  const int cube_distance = dist(cr * step, cg * step, cb * step);
  const int grey = (r + g + b + 1) / 3;
  const int grey_slot = (grey * (kExtraGreys - 1) + 127) / 255;
  const int grey_value = grey_slot * 255 / (kExtraGreys - 1);
  if (dist(grey_value, grey_value, grey_value) < cube_distance) return static_cast<uint8_t>(kCubeColours + grey_slot);
  return static_cast<uint8_t>((cr * kCubeLevels + cg) * kCubeLevels + cb);
}

ColorMapObject* make_palette() {
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (map == nullptr) return nullptr;
  const int step = 255 / (kCubeLevels - 1);
  for (int i = 0; i < kCubeColours; ++i) {
    map->Colors[i] = {static_cast<GifByteType>(i / 36 * step), static_cast<GifByteType>(i / 6 % 6 * step),
                      static_cast<GifByteType>(i % 6 * step)};
  }
  for (int i = 0; i < kExtraGreys; ++i) {
    const auto v = static_cast<GifByteType>(i * 255 / (kExtraGreys - 1));
    map->Colors[kCubeColours + i] = {v, v, v};
  }
  return map;
}

// A picture being composed, in palette indices.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<GifByteType> index;

  // BGR888 stores blue first, so the bytes are put back in r, g, b order before the palette
  // lookup. The picture must fit inside the canvas at (left, top).
  void put(const PanelPicture& picture, int left, int top) {
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        uint8_t r, g, b;
        if (picture.format == PngFrameFormat::L8) {
          r = g = b = picture.pixels[static_cast<size_t>(y) * picture.width + x];
        } else {
          const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3];
          b = p[0];
          g = p[1];
          r = p[2];
        }
        index[static_cast<size_t>(top + y) * width + left + x] = palette_index(r, g, b);
      }
    }
  }

  // Each glyph pixel becomes a kTextScale square. Characters advance by a glyph plus one blank
  // column, 12 picture pixels. 4 >> column picks the glyph's bit, and characters without a glyph
  // leave a blank.
  void text(const std::string& line, int left, int top) {
    const uint8_t white = palette_index(255, 255, 255);
    for (size_t i = 0; i < line.size(); ++i) {
      const Glyph* glyph = std::find_if(std::begin(kGlyphs), std::end(kGlyphs), [&](const Glyph& g) { return g.c == line[i]; });
      if (glyph == std::end(kGlyphs)) continue;
      for (int gy = 0; gy < kGlyphHeight * kTextScale; ++gy) {
        for (int gx = 0; gx < kGlyphWidth * kTextScale; ++gx) {
          if (!(glyph->rows[gy / kTextScale] & (4 >> (gx / kTextScale)))) continue;
          const int x = left + static_cast<int>(i) * (kGlyphWidth + 1) * kTextScale + gx;
          const int y = top + gy;
          if (x < width && y < height) index[static_cast<size_t>(y) * width + x] = white;
        }
      }
    }
  }
};

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "GIF error " + std::to_string(code);
}

}  // namespace

PanelMovie::~PanelMovie() {
  if (listener_ != 0) sim_panel_unlisten(listener_);
}

void PanelMovie::start() {
  panels_ = sim_panels();
  for (const SimPanel* panel : panels_) layout_.push_back(*panel);
  start_ns_ = sim_time_now_ns();
  take();
  listener_ = sim_panel_listen([this](const SimPanel&) { take(); });
}

void PanelMovie::take() {
  Shot shot{sim_time_now_ns(), {}};
  for (const SimPanel* panel : panels_) shot.pixels.push_back(panel->pixels());
  // Changes at one instant: the last is what stayed.
  if (!shots_.empty() && shots_.back().at_ns == shot.at_ns) {
    shots_.back() = std::move(shot);
  } else {
    shots_.push_back(std::move(shot));
  }
}

// Returns the last shot taken at or before ns. A time before the first shot gives shot 0.
size_t PanelMovie::shot_at(uint64_t ns) const {
  const auto after = std::upper_bound(shots_.begin(), shots_.end(), ns,
                                      [](uint64_t t, const Shot& shot) { return t < shot.at_ns; });
  return after == shots_.begin() ? 0 : static_cast<size_t>(after - shots_.begin() - 1);
}

std::vector<PanelMovieFrame> PanelMovie::frames(uint64_t end_ns, double speedup) const {
  const uint64_t run_ns = end_ns > start_ns_ ? end_ns - start_ns_ : 0;
  // A zero, negative or NaN speed-up is replaced so the run lasts about kMovieSecondsDefault, at
  // least 1. A run of 200 kSimSecond gives 10, so each frame steps 10 × kMovieFrameNs.
  if (!(speedup > 0)) speedup = std::max(1.0, static_cast<double>(run_ns) / kSimSecond / kMovieSecondsDefault);
  const uint64_t step_ns = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(kMovieFrameNs * speedup)));
  const uint32_t frame_cs = static_cast<uint32_t>(kMovieFrameNs / 10000000);
  std::vector<PanelMovieFrame> out;
  size_t shown = SIZE_MAX;
  for (uint64_t at = start_ns_; at <= end_ns; at += step_ns) {
    const size_t shot = shot_at(at);
    // A frame showing the same shot as the previous one only lengthens it, up to kGifDelayMax.
    // shown starts at SIZE_MAX, so the first step always adds a frame.
    if (shot == shown && out.back().delay_cs + frame_cs <= kGifDelayMax) {
      out.back().delay_cs += frame_cs;
      continue;
    }
    shown = shot;
    out.push_back({at, frame_cs});
  }
  return out;
}

bool PanelMovie::write(const std::string& path, double speedup, std::string* why) const {
  if (layout_.empty()) {
    *why = "the board has no panel";
    return false;
  }
  // The panels side by side, their tops aligned, the time below them.
  std::vector<PanelPicture> sizes;
  for (const SimPanel& panel : layout_) sizes.push_back(panel_picture(panel));
  Canvas canvas;
  canvas.width = kGap;
  int tallest = 0;
  for (const PanelPicture& p : sizes) {
    canvas.width += p.width + kGap;
    tallest = std::max(tallest, p.height);
  }
  canvas.height = kGap + tallest + kGap + kStripHeight;
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) {
    *why = gif_error(error);
    return false;
  }
  EGifSetGifVersion(gif, true);  // 89a: frame delays and the loop
  ColorMapObject* palette = make_palette();
  // ok holds the first failure. Once a giflib call fails, the calls after it are skipped and the
  // frame loop breaks.
  bool ok = palette != nullptr && EGifPutScreenDesc(gif, canvas.width, canvas.height, 8, 0, palette) == GIF_OK;
  GifFreeMapObject(palette);
  // Played over and over.
  static const GifByteType kLoopName[] = "NETSCAPE2.0";
  // The loop sub-block is id 1 followed by a 16-bit little-endian loop count; 0 means forever.
  static const GifByteType kLoopForever[] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
       EGifPutExtensionBlock(gif, 11, kLoopName) == GIF_OK && EGifPutExtensionBlock(gif, 3, kLoopForever) == GIF_OK &&
       EGifPutExtensionTrailer(gif) == GIF_OK;
  for (const PanelMovieFrame& frame : frames(sim_time_now_ns(), speedup)) {
    if (!ok) break;
    const Shot& shot = shots_[shot_at(frame.virtual_ns)];
    canvas.index.assign(static_cast<size_t>(canvas.width) * canvas.height, palette_index(0, 0, 0));
    int left = kGap;
    for (size_t i = 0; i < layout_.size(); ++i) {
      // A copy of the recorded layout is given the shot's pixels. The picture then shows that
      // moment, and the live panel is left as it is.
      SimPanel then = layout_[i];
      sim_panel_show(&then, shot.pixels[i].data());
      const PanelPicture picture = panel_picture(then);
      canvas.put(picture, left, kGap);
      left += picture.width + kGap;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(frame.virtual_ns) / kSimSecond);
    canvas.text(time, kGap, kGap + tallest + kGap);
    // Each frame covers the whole canvas, so the disposal method does not change what is seen.
    GraphicsControlBlock control{DISPOSE_DO_NOT, false, static_cast<int>(frame.delay_cs), NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, canvas.width, canvas.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < canvas.height; ++y) {
      ok = EGifPutLine(gif, &canvas.index[static_cast<size_t>(y) * canvas.width], canvas.width) == GIF_OK;
    }
  }
  // Read before EGifCloseFile, which frees gif. why reports a write error in preference to a close
  // error.
  const int write_error = gif->Error;
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  if (!ok) *why = gif_error(write_error != 0 ? write_error : error);
  return ok;
}

}  // namespace kestrum::tools
