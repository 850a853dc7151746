// The GUI service on the simulated board with doubles of the panels' services: start-up
// waits for "power", the layers' roots and the frames the panels get, input through the
// layers, the library's log lines, and the misuse that is fatal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "applications/services/gui/modules/widget.h"
#include "applications/services/gui/tests/gui_scenario.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"

namespace {

using sync_scenario::record;
using testing::ElementsAre;
using testing::HasSubstr;

// The GUI thread keeps running after the body ends, so the harness stops once "@end" is printed
// and the outcome stays Running. The body's last record has to be "end", and it is dropped so that
// tests compare only their own lines.
std::vector<std::string> run_records(void (*body)(Gui*)) {
    const SimResult result = gui_scenario::run(body);
    EXPECT_EQ(result.outcome, SimOutcome::Running) << result.message << result.console;
    std::vector<std::string> lines = sync_scenario::records(result);
    EXPECT_FALSE(lines.empty() || lines.back() != "end") << result.console;
    if(!lines.empty()) lines.pop_back();
    return lines;
}

// By the class default it takes the full size of its parent, and it is opaque white.
Widget* white_widget(Widget* parent) {
    Widget* widget = widget_alloc(parent);
    widget_set_background_color(widget, color_hex_to_rgb(0xFFFFFF), 1.0f);
    return widget;
}

TEST(GuiService, TheMainLayerLeavesTheBackScreensRightEdgeToItsOwn) {
    const auto lines = run_records([](Gui* gui) {
        gui_lock(gui);
        GuiLayer* main_layer = gui_get_layer(gui, GuiLayerIdMain);
        white_widget(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack));
        white_widget(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
        gui_unlock(gui);
        // Gives the Gui thread time to render and hand both frames to the doubles before they are
        // read.
        vexo_delay_ms(40);
        int back_inside = 0, back_outside = 0, front = 0;
        for(int y = 0; y < 80; y++) {
            // The main root on the back panel spans 148 of its 160 columns: 148 x 80 = 11840 lit
            // pixels and none in the last 12 columns. The front panel is 72 x 16 RGB888, which is
            // 3456 bytes, all white.
            for(int x = 0; x < 160; x++) (x < 148 ? back_inside : back_outside) += gui_scenario::g_back[y * 160 + x] != 0;
        }
        for(uint8_t byte : gui_scenario::g_front) front += byte == 0xFF;
        record("back: %d lit of 148 x 80, %d right of it; front: %d bytes white", back_inside, back_outside, front);
        // The back double keeps a copy, so equal bytes show that the frame it was handed is the
        // GUI's own back buffer.
        const bool same = memcmp(gui_display_get_frame_buffer(gui, GuiDisplayIdBack), gui_scenario::g_back.data(),
                                 gui_scenario::g_back.size()) == 0;
        record("frames handed over: %d, the back one is the GUI's: %d",
               gui_scenario::g_front_frames > 0 && gui_scenario::g_back_frames > 0, same);
    });
    EXPECT_THAT(lines, ElementsAre("back: 11840 lit of 148 x 80, 0 right of it; front: 3456 bytes white",
                                   "frames handed over: 1, the back one is the GUI's: 1"));
}

// Returns false so the event goes on to the next callback and layer; the context carries the
// layer's id.
bool layer_callback(const InputEvent* event, void* context) {
    record("layer %d callback, key %d", static_cast<int>(reinterpret_cast<intptr_t>(context)), event->key);
    return false;
}

bool second_callback(const InputEvent*, void* context) {
    record("layer %d second callback", static_cast<int>(reinterpret_cast<intptr_t>(context)));
    return false;
}

bool widget_consumes(Widget* widget, const InputEvent*) {
    record("widget %s", static_cast<const char*>(lv_obj_get_user_data(reinterpret_cast<lv_obj_t*>(widget))));
    return true;
}

// Queued straight onto the GUI's input queue without waiting. The 5 ms pause lets the Gui thread
// dispatch the event, so its records fall between the scenario's own.
void post(Gui* gui, InputKey key) {
    const InputEvent event = {static_cast<uint8_t>(key), InputTypeShort, 0, 0};
    vexo_message_queue_put(gui->input_queue, &event, 0);
    vexo_delay_ms(5);
}

TEST(GuiService, InputGoesThroughTheLayersUntilOneConsumesIt) {
    const auto lines = run_records([](Gui* gui) {
        gui_lock(gui);
        for(intptr_t id = 0; id < GuiLayerIdMax; id++) {
            gui_layer_add_input_callback(gui_get_layer(gui, static_cast<GuiLayerId>(id)), layer_callback,
                                         reinterpret_cast<void*>(id));
        }
        // Main gets a second callback, which the trace shows running after its first one.
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), second_callback, reinterpret_cast<void*>(2));
        gui_unlock(gui);
        record("nobody consumes");
        post(gui, InputKeyOk);

        gui_lock(gui);
        GuiLayer* top = gui_get_layer(gui, GuiLayerIdTop);
        Widget* consumers[2];
        const char* names[2] = {"front", "back"};
        for(int display = 0; display < GuiDisplayIdMax; display++) {
            consumers[display] = widget_alloc(gui_layer_get_root_widget(top, static_cast<GuiDisplayId>(display)));
            lv_obj_set_user_data(reinterpret_cast<lv_obj_t*>(consumers[display]), const_cast<char*>(names[display]));
            widget_set_input_feed_callback(consumers[display], widget_consumes);
        }
        gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), second_callback);
        gui_unlock(gui);
        record("two widgets of Top consume");
        post(gui, InputKeyBack);

        gui_lock(gui);
        widget_set_visible(consumers[0], false);
        widget_set_visible(consumers[1], false);
        gui_unlock(gui);
        record("the widgets are hidden");
        post(gui, InputKeyUp);
    });
    // Keys 4, 5 and 0 are Ok, Back and Up here. With Back, layer 0, which is Top's id, runs its
    // callback and then Top's widgets on both displays consume the event, so the later layers see
    // nothing. Once the widgets are hidden, every layer sees Up, and second_callback is gone.
    EXPECT_THAT(lines,
                ElementsAre("nobody consumes", "layer 0 callback, key 4", "layer 1 callback, key 4",
                            "layer 2 callback, key 4", "layer 2 second callback", "layer 3 callback, key 4",
                            "two widgets of Top consume", "layer 0 callback, key 5", "widget front", "widget back",
                            "the widgets are hidden", "layer 0 callback, key 0", "layer 1 callback, key 0",
                            "layer 2 callback, key 0", "layer 3 callback, key 0"));
}

TEST(GuiService, LibraryLogLinesLoseTheirNewline) {
    const SimResult result = gui_scenario::run([](Gui*) {
        vexo_log_set_level(VexoLogLevelDebug);
        // The level is set to Debug so the user-level line, logged with the D tag, is printed as
        // well.
        LV_LOG_WARN("frame %d is late", 3);
        LV_LOG_USER("user line");
    });
    EXPECT_THAT(result.console, HasSubstr("[Gui] \033[0m[Warn] operator(): frame 3 is late\r\n"));
    EXPECT_THAT(result.console, HasSubstr("[D][Gui] \033[0m[User] operator(): user line\r\n"));
}

TEST(GuiService, NeverStartsWithoutThePowerService) {
    // Passing false leaves "power" unpublished, and 3 s bounds the wait.
    const SimResult result = gui_scenario::run([](Gui*) {}, false, 3 * kSimSecond);
    // Every thread waits: the board falls idle before "gui" exists.
    EXPECT_EQ(result.outcome, SimOutcome::Idle) << result.message;
    EXPECT_THAT(result.console, testing::Not(HasSubstr("@end")));
}

struct FatalCase {
    const char* name;
    void (*body)(Gui*);
};

class GuiServiceFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(GuiServiceFatal, EndsInTheCrashReport) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const SimResult result = gui_scenario::run(GetParam().body);
    EXPECT_EQ(result.outcome, SimOutcome::Halted) << result.console;
    // Each misuse fails a vexo_check, which halts the image with this message.
    EXPECT_THAT(result.message, HasSubstr("vexo_check failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, GuiServiceFatal,
    testing::Values(
        FatalCase{"LayerIdMax", [](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }},
        FatalCase{"DisplayIdMax",
                  [](Gui* gui) { gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdMax); }},
        FatalCase{"FrameOfDisplayIdMax", [](Gui* gui) { gui_display_get_frame_buffer(gui, GuiDisplayIdMax); }},
        FatalCase{"LockWithoutGui", [](Gui*) { gui_lock(nullptr); }},
        FatalCase{"CallbackTwice",
                  [](Gui* gui) {
                      // Adding the same callback twice to one layer is fatal, as is removing one
                      // that was never added.
                      GuiLayer* layer = gui_get_layer(gui, GuiLayerIdTop);
                      gui_layer_add_input_callback(layer, layer_callback, nullptr);
                      gui_layer_add_input_callback(layer, layer_callback, nullptr);
                  }},
        FatalCase{"RemoveUnknownCallback",
                  [](Gui* gui) { gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdTop), layer_callback); }}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
