// What people see of the panels: the scaled pictures (dots for the LED panel, grey
// squares for the OLED), the PNG files written at each change with the virtual time in
// their names, the terminal text of a panel, and the movie of a whole run.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "platform/sim/board/sim_panel.h"
#include "platform/sim/sim_time.h"
#include "tests/support/scratch_files.h"
#include "platform/sim/sim_harness.h"
#include "tools/kestrum-sim/panel_live.h"
#include "tools/kestrum-sim/panel_movie.h"
#include "tools/kestrum-sim/panel_pictures.h"

namespace {

using kestrum::tools::panel_picture;
using kestrum::tools::PanelPicture;
using kestrum::tools::PanelScreens;

const uint8_t* at(const PanelPicture& picture, int x, int y, int channels) {
  return &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * channels];
}

TEST(PanelPictures, LedsAreRoundDotsOnBlackAndGreyPixelsAreSquares) {
  SimPanel leds("front", 2, 1, SimPanelFormat::RGB888);
  const uint8_t rgb[] = {255, 0, 0, 0, 0, 200};
  sim_panel_show(&leds, rgb);
  const PanelPicture dots = panel_picture(leds);
  ASSERT_EQ(dots.width, 2 * kestrum::tools::kPanelDotCell);
  ASSERT_EQ(dots.height, kestrum::tools::kPanelDotCell);
  const int centre = kestrum::tools::kPanelDotCell / 2;
  EXPECT_EQ(std::vector<uint8_t>(at(dots, centre, centre, 3), at(dots, centre, centre, 3) + 3),
            (std::vector<uint8_t>{0, 0, 255}));  // blue, green, red
  EXPECT_EQ(at(dots, kestrum::tools::kPanelDotCell + centre, centre, 3)[0], 200);
  EXPECT_EQ(at(dots, 0, 0, 3)[2], 0);  // the cell's corner is outside the dot

  SimPanel oled("back", 2, 1, SimPanelFormat::L8);
  const uint8_t grey[] = {10, 200};
  sim_panel_show(&oled, grey);
  const PanelPicture squares = panel_picture(oled);
  const int scale = kestrum::tools::kPanelGreyScale;
  ASSERT_EQ(squares.width, 2 * scale);
  EXPECT_EQ(*at(squares, scale - 1, scale - 1, 1), 10);
  EXPECT_EQ(*at(squares, scale, 0, 1), 200);
}

// An LED panel's values are PWM duty, linear light. At the automatic 25 % brightness the
// demo's green bar is lit at 11/255 of full duty: a person sees it plainly, and so must a
// picture, both the file and the terminal's view.
TEST(PanelPictures, AnLedsDutyIsShownAsTheLightAPersonSees) {
  SimPanel leds("front", 4, 1, SimPanelFormat::RGB888, SimPanelLight::Linear);
  const uint8_t duty[] = {0, 11, 0, 128, 128, 128, 255, 255, 255, 0, 0, 0};
  sim_panel_show(&leds, duty);
  const PanelPicture dots = panel_picture(leds);
  const int cell = kestrum::tools::kPanelDotCell;
  const int centre = cell / 2;
  const uint8_t* dim = at(dots, centre, centre, 3);  // blue, green, red
  EXPECT_EQ(dim[0], 0);
  EXPECT_GE(dim[1], 55);  // sRGB of 4.3 % light: 59 of 255
  EXPECT_LE(dim[1], 62);
  EXPECT_EQ(at(dots, cell + centre, centre, 3)[1], 188);  // half the light, sRGB
  EXPECT_EQ(at(dots, 2 * cell + centre, centre, 3)[1], 255);  // full light is white
  EXPECT_EQ(at(dots, 3 * cell + centre, centre, 3)[1], 0);
  const std::string live = kestrum::tools::panel_live_text(leds, 1);
  EXPECT_NE(live.find("38;2;0;59;0m"), std::string::npos) << live;
  EXPECT_NE(live.find("38;2;188;188;188m"), std::string::npos) << live;
}

TEST(PanelPictures, AFileForEachChangeNamedWithTheVirtualTime) {
  kestrum::test::ScratchDir scratch("panel_view");
  const std::string folder = scratch.file("screens");
  SimPanel panel("back", 3, 2, SimPanelFormat::L8);
  sim_panel_attach(&panel);
  {
    PanelScreens screens;
    ASSERT_EQ(screens.start(folder), "");
    std::vector<uint8_t> pixels(6, 0);
    sim_time_busy_wait_ns(1234000);
    pixels[0] = 99;
    sim_panel_show(&panel, pixels.data());
    sim_panel_show(&panel, pixels.data());  // no change, no file
    sim_time_busy_wait_ns(1000000);
    sim_panel_show(&panel, pixels.data(), true);  // the same pixels, now a torn picture
    EXPECT_EQ(screens.error(), "");
    EXPECT_EQ(screens.written(), 2);
  }
  sim_panel_detach(&panel);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"back-000000001234.png", "back-000000002234-torn.png"}));
  std::ifstream file(folder + "/back-000000001234.png", std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(png.size(), 24U);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x0c\0\0\0\x08", 8));  // 12 x 8

  PanelScreens refused;
  std::ofstream(scratch.file("plain")) << "x";
  EXPECT_EQ(refused.start(scratch.file("plain")), "not a folder");
}

TEST(PanelLive, TwoPixelsACellInTwentyFourBitColour) {
  SimPanel panel("back", 2, 3, SimPanelFormat::L8);
  const uint8_t grey[] = {255, 255, 0, 0, 7, 7};
  sim_panel_show(&panel, grey);
  EXPECT_EQ(kestrum::tools::panel_live_text(panel, 4),
            "\033[4;1H\033[38;2;255;255;255m\033[48;2;0;0;0m\xE2\x96\x80\xE2\x96\x80\033[0m"
            "\033[5;1H\033[38;2;7;7;7m\033[48;2;0;0;0m\xE2\x96\x80\xE2\x96\x80\033[0m");
}

// A movie frame every 100 ms of movie time; equal pictures in a row are one frame shown
// longer; by default a long run is sped up to about 20 s, a short one plays as it ran.
TEST(PanelMovie, FramesFollowTheChangesAtTheChosenSpeed) {
  SimPanel panel("back", 2, 1, SimPanelFormat::L8);
  sim_panel_attach(&panel);
  kestrum::tools::PanelMovie movie;
  movie.start();
  const uint64_t t0 = sim_time_now_ns();
  const uint64_t ms = kSimMillisecond;
  std::vector<uint8_t> pixels = {0, 0};
  sim_time_busy_wait_ns(250 * ms);
  pixels[0] = 100;
  sim_panel_show(&panel, pixels.data());
  sim_time_busy_wait_ns(300 * ms);
  pixels[1] = 200;
  sim_panel_show(&panel, pixels.data());
  sim_time_busy_wait_ns(450 * ms);
  using Frames = std::vector<std::pair<uint64_t, uint32_t>>;  // start (ms), delay (cs)
  const auto list = [&](double speedup) {
    Frames out;
    for (const auto& f : movie.frames(sim_time_now_ns(), speedup)) out.push_back({(f.virtual_ns - t0) / ms, f.delay_cs});
    return out;
  };
  // One second as it ran: samples at 0, 100 ... 1000 ms.
  EXPECT_EQ(list(0), (Frames{{0, 30}, {300, 30}, {600, 50}}));
  // Five times faster: samples every 500 ms.
  EXPECT_EQ(list(5), (Frames{{0, 10}, {500, 10}, {1000, 10}}));
  // The same second as part of a 200 s run: sped up ten times, 20.1 s of movie.
  uint32_t total_cs = 0;
  for (const auto& f : movie.frames(t0 + 200 * kSimSecond, 0)) total_cs += f.delay_cs;
  EXPECT_EQ(total_cs, 2010u);

  kestrum::test::ScratchDir scratch("panel_movie");
  const std::string path = scratch.file("run.gif");
  std::string why;
  ASSERT_TRUE(movie.write(path, 0, &why)) << why;
  sim_panel_detach(&panel);
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 3);
  uint32_t delays = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock control;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    delays += static_cast<uint32_t>(control.DelayTime);
  }
  EXPECT_EQ(delays, 110u);
  EXPECT_GT(gif->SWidth, 2 * kestrum::tools::kPanelGreyScale);
  DGifCloseFile(gif, &error);
}

}  // namespace
