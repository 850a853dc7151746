// The updater's progress display on both panels, with the GUI running on the simulated
// board (the panels' services are doubles): the texts before the first report, the bar
// and percentage for a range of reports, and the error form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "applications/services/gui/tests/gui_scenario.h"
#include "applications/system/updater/updater_i.h"
#include "core/vexo_kernel.h"

namespace {

using sync_scenario::record;
using testing::ElementsAre;

const char* text_of(Label* label) {
    return lv_label_get_text(lv_obj_get_child(reinterpret_cast<lv_obj_t*>(label_get_base(label)), 0));
}

uint32_t front_pixel(Gui* gui, int x, int y) {
    const uint8_t* p = gui_display_get_frame_buffer(gui, GuiDisplayIdFront) + (y * 72 + x) * 3;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// The bar rows (7 to 14) against the bar of `width` pixels at x = 1 in `rgb`, corners
// left out once it is 3 wide; the leftmost column of the percentage above it.
void record_front(Gui* gui, int width, uint32_t rgb) {
    int wrong = 0;
    for(int y = 7; y <= 14; y++) {
        for(int x = 0; x < 72; x++) {
            const bool corner = width > 2 && (y == 7 || y == 14) && (x == 1 || x == width);
            const bool in_bar = x >= 1 && x <= width && !corner;
            wrong += front_pixel(gui, x, y) != (in_bar ? rgb : 0);
        }
    }
    int left = 0, right = 0;
    for(int y = 0; y < 7; y++) {
        for(int x = 0; x < 72; x++) (x < 32 ? left : right) += front_pixel(gui, x, y) == 0xFFFFFF;
    }
    record("bar %d: %d pixels wrong; text left of 32: %d, from 32: %d", width, wrong, left, right > 0);
}

Updater g_updater;

void show(const char* status, uint8_t progress, bool failed) {
    updater_task_on_progress(status, progress, failed, &g_updater);
    vexo_delay_ms(40);
    std::string stage = text_of(g_updater.stage_label);
    for(char& c : stage) {
        if(c == '\n') c = '|';
    }
    record("'%s' / '%s'", stage.c_str(), text_of(g_updater.progress_label));
}

TEST(UpdaterDisplay, TheBarAndTheTextsFollowTheProgress) {
    const SimResult result = gui_scenario::run([](Gui* gui) {
        g_updater.gui = gui;
        g_updater.last_status = vexo_string_alloc();
        updater_widgets_alloc(&g_updater);
        vexo_delay_ms(40);
        record("'%s' / '%s'", text_of(g_updater.stage_label), text_of(g_updater.progress_label));
        show(nullptr, 1, false);
        record_front(gui, 0, 0);
        show("Checking manifest", 2, false);
        record_front(gui, 1, 0x008C14);
        show("Checking manifest", 3, false);
        record_front(gui, 2, 0x008C14);
        show("Restarting...", 100, false);
        record_front(gui, 70, 0x008C14);
        show("Radio update failed\n#[5-37]", 37, true);
        record_front(gui, 25, 0x8C000A);
        updater_widgets_free(&g_updater);
    });
    EXPECT_THAT(sync_scenario::records(result),
                ElementsAre("'Updater is starting...' / 'Waiting for update...'",
                            "'Unknown stage' / 'Update progress: 1%'", "bar 0: 0 pixels wrong; text left of 32: 0, from 32: 1",
                            "'Checking manifest' / 'Update progress: 2%'", "bar 1: 0 pixels wrong; text left of 32: 0, from 32: 1",
                            "'Checking manifest' / 'Update progress: 3%'", "bar 2: 0 pixels wrong; text left of 32: 0, from 32: 1",
                            "'Restarting...' / 'Update progress: 100%'", "bar 70: 0 pixels wrong; text left of 32: 0, from 32: 1",
                            "'Error: Radio update failed|#[5-37]' / 'Failed at 37%'",
                            "bar 25: 0 pixels wrong; text left of 32: 0, from 32: 1", "end"))
        << result.console;
    EXPECT_THAT(result.console, testing::HasSubstr("[UpdaterSvc] \033[0mUpdate failed: Radio update failed #[5-37], at 37%\r\n"));
}

}  // namespace
