// Panels publishing what they show: only attached panels that changed are heard of,
// with the virtual time of the change; through the eye, only pictures lit long enough
// to be seen, darkness at once.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/board/sim_panel.h"
#include "platform/sim/board/sim_panel_eye.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/sim_time.h"

TEST(SimPanel, ListenersHearOfChangesOfAttachedPanelsWithTheirTime) {
  sim_test_run([] {
    SimPanel panel("back", 2, 1, SimPanelFormat::L8);
    SimPanel other("front", 1, 1, SimPanelFormat::RGB888);
    std::vector<std::string> heard;
    const int id = sim_panel_listen([&](const SimPanel& p) {
      heard.push_back(p.name() + " " + std::to_string(p.pixels()[0]) + " " + std::to_string(p.changed_ns()));
    });
    sim_panel_attach(&panel);
    EXPECT_EQ(sim_panels(), std::vector<const SimPanel*>{&panel});
    const uint8_t dark[2] = {0, 0};
    const uint8_t lit[2] = {9, 0};
    sim_panel_show(&panel, dark);  // what it showed already
    sim_time_busy_wait_ns(1000);
    const uint64_t now = sim_time_now_ns();
    sim_panel_show(&panel, lit);
    sim_panel_show(&panel, lit);
    const uint8_t white[3] = {255, 255, 255};
    sim_panel_show(&other, white);  // not on the board
    EXPECT_EQ(other.pixels()[2], 255);
    sim_panel_unlisten(id);
    sim_panel_show(&panel, dark);
    sim_panel_detach(&panel);
    EXPECT_TRUE(sim_panels().empty());
    EXPECT_EQ(heard, std::vector<std::string>{"back 9 " + std::to_string(now)});
  });
}

TEST(SimPanelEye, ShowsOnlyWhatStaysLitForTheEyesTimeAndDarknessAtOnce) {
  sim_test_run([] {
    SimPanel panel("back", 1, 1, SimPanelFormat::L8);
    sim_panel_attach(&panel);
    std::vector<std::string> heard;
    const uint64_t start = sim_time_now_ns();
    const int id = sim_panel_listen([&](const SimPanel& p) {
      heard.push_back(std::to_string(p.pixels()[0]) + (p.torn() ? " torn" : "") + " after " +
                      std::to_string((p.changed_ns() - start) / 1000) + " us");
    });
    {
      SimPanelEye eye(&panel);
      const uint8_t flash = 50, steady = 90;
      eye.lit(&flash);  // replaced before the eye could see it
      sim_time_busy_wait_ns(kSimPanelEyeNs - 1000000);
      eye.lit(&steady);
      sim_time_busy_wait_ns(kSimPanelEyeNs / 2);
      eye.lit(&steady);  // still the same picture: seen as it was first lit
      sim_time_busy_wait_ns(kSimPanelEyeNs);
      eye.lit(&steady, true);
      sim_time_busy_wait_ns(kSimPanelEyeNs + 1000000);
      eye.dark();
      eye.lit(&flash);  // gone with the eye: never seen
    }
    sim_time_busy_wait_ns(2 * kSimPanelEyeNs);
    sim_panel_unlisten(id);
    sim_panel_detach(&panel);
    EXPECT_EQ(heard, (std::vector<std::string>{"90 after 7000 us", "90 torn after 13000 us", "0 after 14000 us"}));
  });
}
