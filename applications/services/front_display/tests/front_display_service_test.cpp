// The front display service on the simulated board with the storage and power services,
// a card, the charger and battery models and the LED panel's model: frames
// drawn come out of the panel, the brightness rules, the transfer that sends only the
// newest frame, the panel following its power line and starting again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "applications/services/front_display/front_display.h"
#include "applications/services/front_display/front_display_driver.h"
#include "applications/services/front_display/tests/front_display_image.h"
#include "applications/services/front_display/front_display_i.h"
#include "applications/services/power/tests/power_scenario.h"
#include "applications/services/storage/tests/storage_scenario.h"
#include "core/vexo_kernel.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "platform/sim/board/sim_battery.h"
#include "platform/sim/board/sim_bq25798.h"
#include "platform/sim/chip/sim_gpio.h"
#include "platform/sim/board/sim_led_panel.h"
#include "tools/common/card_image.h"

namespace {

using storage_scenario::record;
using toolbox_scenario::get;
using toolbox_scenario::put;

bool g_battery = true;

constexpr const char* kSettingsFile = "/ext/apps_data/front_display/config.json";
constexpr uint32_t kFramesPerLatchCount = FRONT_DISPLAY_TRANSFERS;

std::vector<uint8_t> frame_of(uint8_t seed) {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + seed);
    return frame;
}


bool shows(const std::vector<uint8_t>& frame, uint8_t brightness) {
    return sim_led_panel().pixels() == front_display_image::expected(frame, brightness);
}

bool dark() { return front_display_image::dark(sim_led_panel().pixels()); }

uint32_t frames_sent() { return sim_led_panel_commands(LedDriverCmdDataLatch) / kFramesPerLatchCount; }

// The service started as the service table starts it; its record once it is there.
FrontDisplaySrv* start_service() {
    kestrum_start_service(&power_scenario::kPowerService);
    VexoThread* thread = vexo_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr);
    vexo_thread_set_appid(thread, "front_display");
    vexo_thread_start(thread);
    return static_cast<FrontDisplaySrv*>(vexo_record_open(RECORD_FRONT_DISPLAY));
}

// Long enough for a frame to be sent and its light to settle into a picture.
void settle() { vexo_delay_ms(20); }

void power_line(SimGpioDrive drive) {
    sim_gpio_drive(1, 12, drive);
    settle();
}

class FrontDisplayService : public toolbox_scenario::CardTest {
   protected:
    static void run(void (*body)(Storage*), bool battery = true) {
        g_battery = battery;
        const SimResult result = storage_scenario::run(storage_scenario::card(image_), body, true, [] {
            sim_led_panel_attach();
            sim_bq25798_attach();
            SimBatteryConfig cell;
            cell.present = g_battery;
            sim_battery_configure(cell);
        });
        EXPECT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
        EXPECT_NE(result.console.find("@end"), std::string::npos) << result.console;
    }
};

TEST_F(FrontDisplayService, FramesAreShownAtTheAutomaticBrightnessThenAtTheOneSet) {
    run([](Storage* storage) {
        FrontDisplaySrv* display = start_service();
        EXPECT_EQ(front_display_get_brightness_setting(display), FRONT_DISPLAY_BRIGHTNESS_AUTO);
        EXPECT_TRUE(dark());
        const std::vector<uint8_t> frame = frame_of(3);
        front_display_draw(display, frame.data());
        settle();
        // Light level 0: 25 %.
        EXPECT_TRUE(shows(frame, 25));
        front_display_set_brightness(display, 100);
        settle();
        EXPECT_TRUE(shows(frame, 100));
        EXPECT_EQ(front_display_get_brightness_setting(display), 100);
        EXPECT_EQ(get(storage, kSettingsFile).find("\"brightness\":\t100") != std::string::npos ||
                      get(storage, kSettingsFile).find("\"brightness\":100") != std::string::npos,
                  true)
            << get(storage, kSettingsFile);
    });
}

TEST_F(FrontDisplayService, ABrightnessAboveAHundredIsKeptButLightsAsAHundred) {
    run([](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/apps_data");
        storage_simply_mkdir(storage, "/ext/apps_data/front_display");
        put(storage, kSettingsFile, "{\"brightness\": 150}");
        FrontDisplaySrv* display = start_service();
        EXPECT_EQ(front_display_get_brightness_setting(display), 150);
        const std::vector<uint8_t> frame = frame_of(9);
        front_display_draw(display, frame.data());
        settle();
        EXPECT_TRUE(shows(frame, 100));
    });
}

TEST_F(FrontDisplayService, OnlyTheNewestOfTheFramesDrawnDuringATransferIsSent) {
    run([](Storage*) {
        FrontDisplaySrv* display = start_service();
        const uint32_t before = frames_sent();
        const std::vector<uint8_t> first = frame_of(1);
        const std::vector<uint8_t> second = frame_of(2);
        const std::vector<uint8_t> third = frame_of(4);
        front_display_draw(display, first.data());
        front_display_draw(display, second.data());
        front_display_draw(display, third.data());
        settle();
        EXPECT_EQ(frames_sent() - before, 2U);
        EXPECT_TRUE(shows(third, 25));
    });
}

// Frames drawn at the GUI's pace: every picture of the panel shows one of them whole (or
// darkness), never the scan cycles in which one frame was half written over the other.
TEST_F(FrontDisplayService, EveryPictureShowsOneWholeFrame) {
    run([](Storage*) {
        FrontDisplaySrv* display = start_service();
        static std::vector<std::vector<uint8_t>> g_seen;
        const int listener = sim_panel_listen([](const SimPanel& panel) { g_seen.push_back(panel.pixels()); });
        std::vector<std::vector<uint8_t>> expected;
        for(uint8_t seed = 20; seed < 26; ++seed) {
            const std::vector<uint8_t> frame = frame_of(seed);
            expected.push_back(front_display_image::expected(frame, 25));
            front_display_draw(display, frame.data());
            vexo_delay_ms(16);
        }
        sim_panel_unlisten(listener);
        ASSERT_FALSE(g_seen.empty());
        for(size_t i = 0; i < g_seen.size(); ++i) {
            const bool whole = front_display_image::dark(g_seen[i]) ||
                               std::find(expected.begin(), expected.end(), g_seen[i]) != expected.end();
            EXPECT_TRUE(whole) << "picture " << i << " of " << g_seen.size() << " mixes frames";
        }
        EXPECT_EQ(g_seen.back(), expected.back());
    });
}

TEST_F(FrontDisplayService, WithoutABatteryThePanelWaitsDarkForItsPowerAndThenShowsTheLastFrame) {
    run(
        [](Storage*) {
            FrontDisplaySrv* display = start_service();
            const std::vector<uint8_t> frame = frame_of(5);
            front_display_draw(display, frame.data());
            settle();
            EXPECT_TRUE(dark());
            EXPECT_EQ(frames_sent(), 0U);
            // The line drops and comes back: the panel starts and shows what it holds.
            power_line(SimGpioDrive::Low);
            power_line(SimGpioDrive::Released);
            vexo_delay_ms(200);
            EXPECT_TRUE(shows(frame, 25));
        },
        false);
}

TEST_F(FrontDisplayService, APowerLossMidTransferIsFollowedByAFullRestart) {
    run([](Storage*) {
        FrontDisplaySrv* display = start_service();
        const std::vector<uint8_t> frame = frame_of(6);
        front_display_draw(display, frame.data());
        // The transfer is under way: the power goes.
        power_line(SimGpioDrive::Low);
        EXPECT_TRUE(dark());
        EXPECT_EQ(sim_led_panel_chip_config(0, 1), 0);
        power_line(SimGpioDrive::Released);
        vexo_delay_ms(200);
        // Registers sent again, the held frame shown, and later frames still go out.
        EXPECT_EQ(sim_led_panel_chip_config(0, 1), 0x1730);
        EXPECT_TRUE(shows(frame, 25));
        const std::vector<uint8_t> next = frame_of(8);
        front_display_draw(display, next.data());
        settle();
        EXPECT_TRUE(shows(next, 25));
    });
}

TEST_F(FrontDisplayService, AGlitchOfThePowerLineWhileThePanelRunsChangesNothing) {
    run([](Storage*) {
        FrontDisplaySrv* display = start_service();
        const std::vector<uint8_t> frame = frame_of(7);
        front_display_draw(display, frame.data());
        settle();
        const uint32_t starts = sim_led_panel_commands(LedDriverCmdPreactive);
        // Low and back before the interrupt is taken: both edges read the line high (On twice).
        sim_gpio_drive(1, 12, SimGpioDrive::Low);
        sim_gpio_drive(1, 12, SimGpioDrive::Released);
        vexo_delay_ms(200);
        EXPECT_EQ(sim_led_panel_commands(LedDriverCmdPreactive), starts);
        EXPECT_TRUE(shows(frame, 25));
    });
}

TEST_F(FrontDisplayService, AGlitchWithinOneTransferDoesNotLetTheOldTransfersEndCutTheNextFrame) {
    run([](Storage*) {
        FrontDisplaySrv* display = start_service();
        const std::vector<uint8_t> frame = frame_of(10);
        front_display_draw(display, frame.data());
        // While that frame is under way the line drops and returns, each edge seen by its
        // interrupt; the transfer ends before the service has looked at either (Off, On,
        // then that transfer's end wait in its queue).
        vexo_thread_set_current_priority(VexoThreadPriorityHigh);
        sim_gpio_drive(1, 12, SimGpioDrive::Low);
        vexo_delay_us(20);
        sim_gpio_drive(1, 12, SimGpioDrive::Released);
        vexo_delay_us(4000);
        vexo_thread_set_current_priority(VexoThreadPriorityNormal);
        // The service starts the panel again and sends the frame it holds; a frame drawn
        // while that one is on its way (a millisecond later) waits for it instead of
        // cutting it short, which would leave the chips writing from the wrong place.
        while(display->enabled) vexo_delay_ms(1);
        while(!display->enabled) vexo_delay_ms(1);
        vexo_delay_ms(1);
        const std::vector<uint8_t> next = frame_of(11);
        front_display_draw(display, next.data());
        vexo_delay_ms(50);
        EXPECT_TRUE(shows(next, 25));
        const std::vector<uint8_t> later = frame_of(12);
        front_display_draw(display, later.data());
        settle();
        EXPECT_TRUE(shows(later, 25));
    });
}

}  // namespace
