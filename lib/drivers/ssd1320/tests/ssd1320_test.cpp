// The SSD1320 driver against the controller model: the bytes of the bring-up, contrast
// and sleep commands, and the initialisation tables it must refuse.
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "core/tests/sync_scenario.h"
#include "lib/drivers/ssd1320/ssd1320.h"
#include "platform/sim/board/sim_ssd1320.h"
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

}  // namespace
