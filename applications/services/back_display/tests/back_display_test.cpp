// The back display service on the simulated board with the SSD1320 model: frames reach
// the panel on its FR edge (the newest one, once), the contrast follows the brightness,
// the panel sleeps while anyone holds it asleep; and the service's arithmetic.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "applications/services/back_display/back_display.h"
#include "core/tests/sync_scenario.h"
#include "core/vexo_kernel.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_serial_control.h"
#include "lib/toolbox/json_config.h"
#include "platform/sim/chip/sdmmc_model.h"
#include "platform/sim/board/sim_ssd1320.h"
#include "platform/sim/sim_gtest.h"
#include "startup/kestrum_boot.h"
#include "startup/kestrum_services.h"
#include "tools/common/card_image.h"

namespace {

using Frame = std::vector<uint8_t>;
constexpr size_t kPixels = 160 * 80;
constexpr uint32_t kRefreshMs = 1000 / kSimSsd1320RefreshHz;

void (*g_body)() = nullptr;

int32_t scenario_thread(void*) {
    sim_harness_body_begin();
    g_body();
    sim_harness_body_end();
    sync_scenario::record("end");
    return 0;
}

int32_t init_thread(void*) {
    vexo_hal_init();
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
    kestrum_start_service(&KESTRUM_SERVICE_STORAGE);
    // The body shares the service's settings folder, so it can write and read its file.
    VexoThread* scenario = vexo_thread_alloc_ex("Scenario", 8192, scenario_thread, nullptr);
    vexo_thread_set_appid(scenario, "back_display");
    vexo_thread_start(scenario);
    vexo_background();
    return 0;
}

// Boots the board with the panel attached (and `card` in the slot, if any); the body
// starts the service when it wants it.
SimResult run(void (*body)(), const std::string& card = {}) {
    return sim_test_scenario([body, card] {
        if (!card.empty()) {
            SimSdCardConfig config;
            config.image = card;
            sim_sdmmc_insert_card(config);
        }
        sim_ssd1320_attach();
        g_body = body;
        sim_harness_boot([] { kestrum_boot(init_thread); });
        sim_harness_run_until([] { return sim_console_text().find("@end\n") != std::string::npos; }, 60 * kSimSecond);
    });
}

BackDisplaySrv* start_service() {
    kestrum_start_service(&KESTRUM_SERVICE_BACK_DISPLAY);
    return static_cast<BackDisplaySrv*>(vexo_record_open(RECORD_BACK_DISPLAY));
}

Frame filled(uint8_t level) { return Frame(kPixels, level); }

// Luminance in 16 bands of 10 columns: 0x00, 0x11, ... 0xFF.
Frame ramp() {
    Frame frame(kPixels);
    for (size_t i = 0; i < kPixels; ++i) frame[i] = static_cast<uint8_t>((i % 160) / 10 * 0x11);
    return frame;
}

const std::vector<uint8_t>& shown() { return sim_ssd1320_panel()->pixels(); }

TEST(BackDisplayArithmetic, PacksTwoPixelsAByteWithTheLeftOneLow) {
    Frame frame = filled(0);
    frame[0] = 0x12;
    frame[1] = 0xAB;
    frame[kPixels - 2] = 0xFF;
    uint8_t packed[6400];
    buffer_l8_to_l4(packed, frame.data());
    EXPECT_EQ(packed[0], 0xA1);
    EXPECT_EQ(packed[1], 0x00);
    EXPECT_EQ(packed[6399], 0x0F);
}

TEST(BackDisplayArithmetic, ContrastFromBrightnessAndFromTheLightLevel) {
    const std::vector<std::pair<uint8_t, uint8_t>> brightness = {{0, 1}, {1, 2}, {50, 59}, {100, 118}, {150, 118}};
    for (const auto& [percent, contrast] : brightness) {
        EXPECT_EQ(back_display_brightness_to_contrast(percent), contrast) << "brightness " << int{percent};
    }
    const std::vector<uint8_t> by_level = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for (uint32_t level = 0; level < by_level.size(); ++level) {
        EXPECT_EQ(back_display_sensor_level_to_contrast(level), by_level[level]) << "level " << level;
    }
    EXPECT_EQ(back_display_sensor_level_to_contrast(11), 118);
    EXPECT_EQ(back_display_sensor_level_to_contrast(UINT32_MAX), 118);
}

TEST(BackDisplayService, StartsThePanelAwakeWithAutomaticContrastAndPublishesItself) {
    run([] {
        BackDisplaySrv* display = start_service();
        ASSERT_NE(display, nullptr);
        const SimSsd1320State& panel = sim_ssd1320_state();
        EXPECT_TRUE(panel.display_on);
        EXPECT_TRUE(panel.supply_on);
        EXPECT_EQ(panel.contrast, 7);  // no settings file: automatic, light level 0
        EXPECT_EQ(panel.unknown_bytes, 0U);
        EXPECT_EQ(back_display_get_brightness(display), BACK_DISPLAY_BRIGHTNESS_AUTO);
        EXPECT_EQ(back_display_get_width(), 160U);
        EXPECT_EQ(back_display_get_height(), 80U);
        EXPECT_TRUE(std::all_of(shown().begin(), shown().end(), [](uint8_t p) { return p == 0; }));
    });
}

// The service writes on FR's rising edge, ahead of the scan: no picture is torn.
TEST(BackDisplayService, SendsOnlyTheNewestFrameOnceAtTheNextFrameSignal) {
    run([] {
        static int torn = 0;
        const int listener = sim_panel_listen([](const SimPanel& panel) { torn += panel.torn(); });
        BackDisplaySrv* display = start_service();
        vexo_delay_ms(3 * kRefreshMs);
        const uint64_t before = sim_ssd1320_state().frames_written;
        const Frame first = filled(0x40);
        const Frame second = ramp();
        back_display_draw(display, first.data());
        back_display_draw(display, second.data());
        EXPECT_EQ(sim_ssd1320_state().frames_written, before);  // not before the panel's refresh
        vexo_delay_ms(kRefreshMs + 1);
        EXPECT_EQ(sim_ssd1320_state().frames_written, before + 1);
        vexo_delay_ms(5 * kRefreshMs);  // refreshes without a new frame send nothing
        EXPECT_EQ(sim_ssd1320_state().frames_written, before + 1);
        // The ramp's 16 bands come out as 16 grey levels, darkest first.
        std::vector<uint8_t> bands;
        for (size_t x = 5; x < 160; x += 10) bands.push_back(shown()[80 * 79 * 2 + x]);
        EXPECT_EQ(bands.front(), 0);
        for (size_t i = 1; i < bands.size(); ++i) EXPECT_GT(bands[i], bands[i - 1]) << "band " << i;
        for (size_t y = 0; y < 80; ++y) EXPECT_EQ(shown()[y * 160 + 155], bands.back()) << "row " << y;
        sim_panel_unlisten(listener);
        EXPECT_EQ(torn, 0);
    });
}

TEST(BackDisplayService, SleepsUntilTheLastHolderLetsGo) {
    run([] {
        BackDisplaySrv* display = start_service();
        back_display_sleep_mode(display, true);
        back_display_sleep_mode(display, true);
        vexo_delay_ms(1);
        EXPECT_FALSE(sim_ssd1320_state().display_on);
        back_display_sleep_mode(display, false);
        vexo_delay_ms(1);
        EXPECT_FALSE(sim_ssd1320_state().display_on);
        back_display_sleep_mode(display, false);
        vexo_delay_ms(1);
        EXPECT_TRUE(sim_ssd1320_state().display_on);
        back_display_sleep_mode(display, false);  // one release too many keeps it awake
        back_display_sleep_mode(display, true);
        vexo_delay_ms(1);
        EXPECT_FALSE(sim_ssd1320_state().display_on);
    });
}

std::string card_path() {
    static const std::string path = [] {
        const std::string image = ::testing::TempDir() + "back_display_card.img";
        kestrum::card::make_with_tools(image, 600ULL * 2048);
        return image;
    }();
    return path;
}

// The settings file is outside input: what it holds is brought into the setter's range.
TEST(BackDisplayService, TakesTheBrightnessFromTheSettingsFileAndSavesANewOne) {
    struct Case {
        int32_t stored;
        uint8_t contrast;
        uint8_t brightness;
    };
    static const std::vector<Case> cases = {{150, 118, 150}, {-5, 1, 0}, {100000, 118, 100}, {255, 7, 255}};
    for (size_t i = 0; i < cases.size(); ++i) {
        static size_t g_case;
        g_case = i;
        run(
            [] {
                const Case& c = cases[g_case];
                ASSERT_EQ(json_config_write_single_int("/data/config.json", "brightness", c.stored), JsonConfigStatusOk);
                BackDisplaySrv* display = start_service();
                EXPECT_EQ(sim_ssd1320_state().contrast, c.contrast) << "stored " << c.stored;
                EXPECT_EQ(back_display_get_brightness(display), c.brightness) << "stored " << c.stored;
                back_display_set_brightness(display, 50);
                vexo_delay_ms(1);
                EXPECT_EQ(sim_ssd1320_state().contrast, 59);
                int32_t saved = 0;
                EXPECT_EQ(json_config_read_single_int("/data/config.json", "brightness", &saved, nullptr),
                          JsonConfigStatusOk);
                EXPECT_EQ(saved, 50);
            },
            card_path());
    }
}

}  // namespace
