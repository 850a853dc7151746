// The SSD1320 driver against the controller model: the bytes of the bring-up, contrast
// and sleep commands, the initialisation tables it must refuse, the picture the glass
// shows under the module's settings and under wrong ones, and frames written while the
// scan passes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "core/tests/sync_scenario.h"
#include "core/vexo_kernel.h"
#include "lib/drivers/ssd1320/ssd1320.h"
#include "platform/sim/board/sim_ssd1320.h"
#include "platform/sim/wiring/sim_pins.h"
#include "platform/sim/sim_gtest.h"

namespace {

void (*g_body)() = nullptr;

// The board brought up as start-up does, then the body in a thread.
SimResult run(void (*body)()) {
    return sim_test_scenario([body] {
        sim_ssd1320_attach();
        g_body = body;
        sim_harness_boot([] {
            vexo_init();
            vexo_hal_init_early();
            spawn("Scenario", VexoThreadPriorityNormal, [](void*) {
                vexo_hal_init();
                g_body();
                vTaskSuspend(nullptr);
            });
            vexo_run();
        });
        sim_harness_run_until_idle(10 * kSimSecond);
    });
}

TEST(Ssd1320, InitSendsTheTableClearsAndWakesThePanel) {
    const SimResult result = run([] {
        ssd1320_init();
        ssd1320_set_contrast(0x42);
        const SimSsd1320State& chip = sim_ssd1320_state();
        std::vector<uint8_t> expected;
        for (size_t at = 0; display_init_table_ssd1320[at] != 0xFF; at += display_init_table_ssd1320[at] + 2U) {
            expected.insert(expected.end(), display_init_table_ssd1320 + at + 1,
                            display_init_table_ssd1320 + at + 2 + display_init_table_ssd1320[at]);
        }
        expected.insert(expected.end(), {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F, 0xAF, 0x81, 0x42});
        EXPECT_EQ(chip.commands, expected);
        EXPECT_EQ(chip.unknown_bytes, 0U);
        EXPECT_EQ(chip.frames_written, 1U);  // the cleared memory
        EXPECT_EQ(chip.grey_scale[15], 0x3F);
        EXPECT_TRUE(chip.supply_on);
        EXPECT_TRUE(chip.display_on);
        EXPECT_EQ(chip.contrast, 0x42);
        ssd1320_sleep_mode(true);
        EXPECT_FALSE(chip.display_on);
    });
    EXPECT_EQ(result.outcome, SimOutcome::Idle);
}

TEST(Ssd1320, RefusesMalformedInitialisationTables) {
    struct Case {
        std::vector<uint8_t> table;
        bool fatal;
    };
    static const std::vector<Case> cases = {
        {{0x00, 0xAE, 0xFE, 0x02, 0x01, 0x81, 0x10, 0xFF}, false},  // with a delay
        {{0x10, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, true},  // 17 bytes
        {{0x00, 0xAE}, true},                                                   // no end marker
        {{0x02, 0x21, 0x00}, true},                                             // cut short
        {{0xFE}, true},                                                         // delay without its length
    };
    for (const Case& c : cases) {
        static const Case* g_case;
        g_case = &c;
        std::optional<SimExpectHalt> halt;
        if (c.fatal) halt.emplace();
        const SimResult result = run([] {
            ssd1320_send_init_sequence(g_case->table.data(), g_case->table.size());
            sync_scenario::record("sent");
        });
        EXPECT_EQ(result.outcome, c.fatal ? SimOutcome::Halted : SimOutcome::Idle) << result.console;
        if (c.fatal) {
            EXPECT_NE(result.message.find("vexo_check failed"), std::string::npos) << result.message;
        }
    }
}

// A picture whose grey level changes along both axes and is never black: mirrored,
// flipped or shifted it is another picture.
int pattern_level(int x, int y) { return 1 + (x * 7 + y * 11) % 15; }

// The pattern packed as the controller takes it: two pixels a byte, the left one low.
std::vector<uint8_t> packed(int (*level)(int x, int y)) {
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE);
    for (size_t i = 0; i < frame.size(); ++i) {
        const int x = static_cast<int>(i % 80) * 2;
        const int y = static_cast<int>(i / 80);
        frame[i] = static_cast<uint8_t>(level(x, y) | level(x + 1, y) << 4);
    }
    return frame;
}

// The image's initialisation table with the entry of `command` replaced by `entry`.
std::vector<uint8_t> table_with(uint8_t command, const std::vector<uint8_t>& entry) {
    std::vector<uint8_t> table;
    for (size_t at = 0;; at += display_init_table_ssd1320[at] + 2U) {
        const uint8_t length = display_init_table_ssd1320[at];
        if (length == 0xFF) break;
        if (display_init_table_ssd1320[at + 1] == command) {
            table.push_back(static_cast<uint8_t>(entry.size() - 1));
            table.insert(table.end(), entry.begin(), entry.end());
        } else {
            table.insert(table.end(), display_init_table_ssd1320 + at, display_init_table_ssd1320 + at + length + 2);
        }
    }
    table.push_back(0xFF);
    return table;
}

// Where a glass pixel's light comes from in the pattern, if anywhere.
using Source = std::optional<std::pair<int, int>> (*)(int x, int y);

struct GeometryCase {
    const char* name;
    uint8_t command;  // the entry of the image's table that is replaced
    std::vector<uint8_t> entry;
    Source source;
};

// The module's glass shows the pattern upright under the image's own settings; a wrong
// re-map, scan direction, offset, start line or multiplex ratio shows it as the
// controller would: mirrored, upside down, shifted, cut short.
TEST(Ssd1320, TheGlassShowsThePictureAsTheSettingsPlaceIt) {
    using Pixel = std::optional<std::pair<int, int>>;
    static const std::vector<GeometryCase> cases = {
        {"the image's own table", 0xA1, {0xA1}, [](int x, int y) -> Pixel { return {{x, y}}; }},
        {"segments not re-mapped", 0xA1, {0xA0}, [](int x, int y) -> Pixel { return {{159 - x, y}}; }},
        {"common scan re-mapped", 0xC0, {0xC8}, [](int x, int y) -> Pixel { return {{x, 79 - y}}; }},
        {"no display offset", 0xD3, {0xD3, 0x00},
         [](int x, int y) -> Pixel { return y < 40 ? Pixel{} : Pixel{{x, y - 40}}; }},
        {"start line 16", 0xA2, {0xA2, 0x10},
         [](int x, int y) -> Pixel { return y < 64 ? Pixel{{x, y + 16}} : Pixel{}; }},
        {"multiplex ratio 64", 0xA8, {0xA8, 0x3F},
         [](int x, int y) -> Pixel { return y < 64 ? Pixel{{x, y}} : Pixel{}; }},
    };
    for (const GeometryCase& c : cases) {
        static const GeometryCase* g_case;
        g_case = &c;
        const SimResult result = run([] {
            const std::vector<uint8_t> table = table_with(g_case->command, g_case->entry);
            ssd1320_init();
            ssd1320_send_init_sequence(table.data(), table.size());
            ssd1320_sleep_mode(false);
            const std::vector<uint8_t> frame = packed(pattern_level);
            ssd1320_draw(frame.data());
            vexo_delay_ms(50);
            // Each pixel as its source's grey level lights it: one shade a level, brighter
            // for higher levels, black where no scan line or no source reaches.
            const std::vector<uint8_t>& shown = sim_ssd1320_panel()->pixels();
            std::map<int, uint8_t> shade;
            int wrong = 0;
            for (int y = 0; y < 80; ++y) {
                for (int x = 0; x < 160; ++x) {
                    const uint8_t value = shown[static_cast<size_t>(y * 160 + x)];
                    const Pixel source = g_case->source(x, y);
                    if (!source) {
                        wrong += value != 0;
                        continue;
                    }
                    const auto [it, added] = shade.emplace(pattern_level(source->first, source->second), value);
                    wrong += !added && it->second != value;
                }
            }
            EXPECT_EQ(wrong, 0) << g_case->name;
            std::vector<int> by_level = {0};
            for (const auto& [level, value] : shade) by_level.push_back(value);
            EXPECT_EQ(std::adjacent_find(by_level.begin(), by_level.end(), std::greater_equal<int>()), by_level.end())
                << g_case->name << ": " << testing::PrintToString(by_level);
        });
        EXPECT_EQ(result.outcome, SimOutcome::Idle) << c.name;
    }
}

// Settings outside the documented ranges are refused.
TEST(Ssd1320, RefusesSettingsOutsideTheirRange) {
    SimExpectViolations refused;
    const SimResult result = run([] {
        static const std::vector<std::vector<uint8_t>> commands = {
            {0x21, 0x00, 0x50}, {0x22, 0xA0, 0xA0}, {0xA2, 0xA0}, {0xD3, 0xFF}, {0xA8, 0x0E}};
        for (const std::vector<uint8_t>& command : commands) {
            std::vector<uint8_t> bytes = command;
            ssd1320_send_command(&vexo_hal_spi_bus_handle_back_display, bytes.data(), bytes.size());
        }
    });
    std::vector<std::string> refusals;
    for (const SimViolation& violation : result.violations) {
        refusals.push_back(violation.model + ": " + violation.text);
    }
    EXPECT_EQ(refusals, (std::vector<std::string>{"ssd1320: column end 80 outside 0 to 79",
                                                  "ssd1320: row start 160 outside 0 to 159",
                                                  "ssd1320: display start line 160 outside 0 to 159",
                                                  "ssd1320: display offset 255 outside 0 to 159",
                                                  "ssd1320: multiplex ratio 14 outside 15 to 159"}));
}

struct TearingCase {
    uint32_t after_frame_signal_us;  // when the new frame starts after FR rises
    std::vector<std::string> seen;   // each picture published, its lines top to bottom
};

// The panel's pictures, each as its runs of lines ("old/new": old lines over new ones),
// marked when torn. At the table's contrast the old frame's grey (level 2) lights 27,
// the new one's (level 15) 110.
std::vector<std::string> g_seen;

void note_picture(const SimPanel& panel) {
    if (&panel != sim_ssd1320_panel()) return;
    std::string runs = panel.torn() ? "torn " : "";
    std::string last;
    for (int y = 0; y < 80; ++y) {
        const uint8_t left = panel.pixels()[static_cast<size_t>(y * 160)];
        const bool same = std::all_of(panel.pixels().begin() + y * 160, panel.pixels().begin() + y * 160 + 160,
                                      [left](uint8_t v) { return v == left; });
        const std::string line = !same ? "mixed" : left == 0 ? "dark" : left < 64 ? "old" : "new";
        if (line != last) runs += (last.empty() ? "" : "/") + line;
        last = line;
    }
    g_seen.push_back(runs);
}

// A frame written right after FR rises outruns the scan and is in the next picture
// whole; one written while the scan is half way is overtaken: the glass shows the old
// picture's top over the new one's bottom for a frame, and the picture says it is torn.
// One started just before the next frame is never overtaken.
TEST(Ssd1320, AFrameWrittenWhileTheScanPassesTears) {
    static const std::vector<TearingCase> cases = {
        {0, {"new"}},
        {5000, {"torn old/new", "new"}},
        {9800, {"new"}},
    };
    for (const TearingCase& c : cases) {
        static const TearingCase* g_case;
        g_case = &c;
        const SimResult result = run([] {
            constexpr SimGpioPin kFrameSignal = {2, 5};
            ssd1320_init();
            const std::vector<uint8_t> old_frame(SSD1320_FRAME_SIZE, 0x22);
            const std::vector<uint8_t> new_frame(SSD1320_FRAME_SIZE, 0xFF);
            ssd1320_draw(old_frame.data());
            vexo_delay_ms(50);
            g_seen.clear();
            const int listener = sim_panel_listen(note_picture);
            while (sim_gpio_level(kFrameSignal.port, kFrameSignal.pin)) vexo_delay_us(1);
            while (!sim_gpio_level(kFrameSignal.port, kFrameSignal.pin)) vexo_delay_us(1);
            vexo_delay_us(g_case->after_frame_signal_us);
            ssd1320_draw(new_frame.data());
            vexo_delay_ms(50);
            sim_panel_unlisten(listener);
            EXPECT_EQ(g_seen, g_case->seen) << "written " << g_case->after_frame_signal_us << " us after FR";
        });
        EXPECT_EQ(result.outcome, SimOutcome::Idle);
    }
}

}  // namespace
