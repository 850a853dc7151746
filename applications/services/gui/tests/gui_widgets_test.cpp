// The GUI's widgets on the simulated board: the canvas's batched drawing and its pixels,
// the label in a column layout, formatted texts, input feeding through visible widgets,
// the list widgets' keys, and the misuse that is fatal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "applications/services/gui/modules/canvas.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/gui/modules/menu.h"
#include "applications/services/gui/modules/submenu.h"
#include "applications/services/gui/modules/var_item_list.h"
#include "applications/services/gui/modules/widget_i.h"
#include "core/tests/sync_scenario.h"
#include "core/vexo_string.h"
#include "lib/lvgl_addons/themes/lv_theme_back.h"
#include "lib/lvgl_addons/themes/lv_theme_front.h"
#include "lib/lvgl_lite/tests/lvgl_scene.h"

namespace {

using sync_scenario::record;
using testing::ElementsAre;
using testing::HasSubstr;

// The front panel as the GUI makes it (72 x 16, RGB888, front theme); its screen is the
// parent of the widgets.
Widget* front_root() {
    // Starts the library for this scenario and makes a 72 x 16 RGB888 display with the front
    // theme. The active screen is not of the widget class, but it can serve as a parent because
    // widget_create_object only uses its base.
    lvgl_scene::start_library();
    lv_display_t* disp = lvgl_scene::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_display_set_theme(disp, lv_theme_front_alloc(disp));
    return reinterpret_cast<Widget*>(lv_display_get_screen_active(disp));
}

// The back panel (160 x 80, L8, back theme) with the GUI's 148 x 80 main root on it.
Widget* back_root() {
    // The root is a plain library object of 148 x 80, which leaves 12 columns on the panel's right
    // that the label test checks stay dark.
    lvgl_scene::start_library();
    lv_display_t* disp = lvgl_scene::make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_display_set_theme(disp, lv_theme_back_alloc(disp));
    lv_obj_t* root = lv_obj_create(lv_display_get_screen_active(disp));
    lv_obj_set_size(root, 148, 80);
    return reinterpret_cast<Widget*>(root);
}

lv_obj_t* obj(Widget* widget) {
    return &widget->base;
}

const lv_draw_buf_t* pixels(Canvas* canvas) {
    // The canvas widget's first child is the library canvas that holds the pixels.
    return lv_canvas_get_draw_buf(lv_obj_get_child(obj(canvas_get_base(canvas)), 0));
}

bool lit(Canvas* canvas, int32_t x, int32_t y) {
    // Indexes the 72-wide RGB888 buffer of front_root at 3 bytes a pixel; a pixel counts as lit
    // when any channel is nonzero.
    const uint8_t* px = &pixels(canvas)->data[(y * 72 + x) * 3];
    return px[0] != 0 || px[1] != 0 || px[2] != 0;
}

int lit_count(Canvas* canvas) {
    int count = 0;
    for(int32_t y = 0; y < 16; y++) {
        for(int32_t x = 0; x < 72; x++) count += lit(canvas, x, y);
    }
    return count;
}

// The canvas as rows of '#' and '.', recorded for the test to compare.
void record_picture(Canvas* canvas, int32_t rows) {
    // Covers only the first 12 columns, with one record per row.
    for(int32_t y = 0; y < rows; y++) {
        std::string row;
        for(int32_t x = 0; x < 12; x++) row += lit(canvas, x, y) ? '#' : '.';
        record("%s", row.c_str());
    }
}

std::vector<std::string> run_records(void (*body)()) {
    // Nothing keeps running after the body, so the board goes idle; the trailing "end" record is
    // dropped when it is present.
    const SimResult result = sync_scenario::run(body);
    EXPECT_EQ(result.outcome, SimOutcome::Idle) << result.message << result.console;
    std::vector<std::string> lines = sync_scenario::records(result);
    if(!lines.empty() && lines.back() == "end") lines.pop_back();
    return lines;
}

TEST(GuiCanvas, NestedBeginRendersOnlyAtTheOutermostEnd) {
    const auto lines = run_records([] {
        Canvas* canvas = canvas_alloc(front_root(), 72, 16);
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 0, 0, 4, 4, true);
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 10, 0, 4, 4, true);
        canvas_draw_end(canvas);
        // The inner end only closes the nesting, so nothing has been drawn yet.
        record("after the inner end: %d", lit_count(canvas));
        canvas_draw_end(canvas);
        // Two 4 x 4 rectangles give 32 pixels, and (13, 3) is the last pixel of the one starting
        // at x 10.
        record("after the outer end: %d, %d %d", lit_count(canvas), lit(canvas, 0, 0), lit(canvas, 13, 3));
        canvas_free(canvas);
    });
    EXPECT_THAT(lines, ElementsAre("after the inner end: 0", "after the outer end: 32, 1 1"));
}

TEST(GuiCanvas, RectanglesCoverTheirAreaInclusively) {
    const auto lines = run_records([] {
        Canvas* canvas = canvas_alloc(front_root(), 72, 16);
        canvas_draw_begin(canvas);
        // x 1, y 8, width 5 and height 6 cover columns 1 to 5 and rows 8 to 13.
        canvas_draw_rect(canvas, 1, 8, 5, 6, true);
        canvas_draw_end(canvas);
        record_picture(canvas, 16);
        canvas_clear(canvas);
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 1, 8, 5, 6, false);
        canvas_draw_rect(canvas, 20, 0, 0, 5, true);  // empty: no width
        canvas_draw_rect(canvas, 30, 0, 5, 0, true);  // empty: no height
        canvas_draw_end(canvas);
        record_picture(canvas, 16);
        // The outline is 5 + 5 + 4 + 4 = 18 pixels, and the zero-width and zero-height rectangles
        // add none.
        record("outline only: %d", lit_count(canvas));
    });
    const std::vector<std::string> filled = {
        "............", "............", "............", "............", "............", "............",
        "............", "............", ".#####......", ".#####......", ".#####......", ".#####......",
        ".#####......", ".#####......", "............", "............"};
    const std::vector<std::string> outline = {
        "............", "............", "............", "............", "............", "............",
        "............", "............", ".#####......", ".#...#......", ".#...#......", ".#...#......",
        ".#...#......", ".#####......", "............", "............"};
    // 16 rows for each picture, plus the count.
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 16), filled);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 16, lines.begin() + 32), outline);
    EXPECT_EQ(lines[32], "outline only: 18");
}

TEST(GuiCanvas, TextAtSixteenStartsAtColumnThirtyTwo) {
    const auto lines = run_records([] {
        Widget* root = front_root();
        Canvas* at_origin = canvas_alloc(root, 72, 16);
        Canvas* shifted = canvas_alloc(root, 72, 16);
        for(Canvas* canvas : {at_origin, shifted}) {
            canvas_draw_begin(canvas);
            canvas_draw_text(canvas, canvas == at_origin ? 0 : 16, 0, "37%");
            canvas_draw_end(canvas);
        }
        int lit_left = 0, mismatches = 0, glyph_pixels = 0;
        int32_t first_row = -1, first_column = 72;
        for(int32_t y = 0; y < 16; y++) {
            for(int32_t x = 0; x < 72; x++) {
                if(x < 32) lit_left += lit(shifted, x, y);
                // The text drawn at x 16 lands 32 columns right: its first 40 columns there match
                // the text at the origin pixel for pixel, and nothing is lit left of column 32.
                if(x < 40) mismatches += lit(at_origin, x, y) != lit(shifted, x + 32, y);
                glyph_pixels += lit(at_origin, x, y);
                if(lit(at_origin, x, y) && first_row < 0) first_row = y;
                if(lit(at_origin, x, y) && x < first_column) first_column = x;
            }
        }
        record("left of 32: %d, mismatches: %d, drawn: %d", lit_left, mismatches, glyph_pixels > 0);
        record("text at the origin starts at row %d, column %d", (int)first_row, (int)first_column);
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "left of 32: 0, mismatches: 0, drawn: 1");
    EXPECT_EQ(lines[1], "text at the origin starts at row 0, column 0");
}

TEST(GuiCanvas, ClearBetweenBeginAndEndKeepsWhatIsQueued) {
    const auto lines = run_records([] {
        Canvas* canvas = canvas_alloc(front_root(), 72, 16);
        widget_set_background_color(canvas_get_base(canvas), color_hex_to_rgb(0x123456), 1.0f);
        // Fills with the background colour, lighting all 72 x 16 = 1152 pixels.
        canvas_fill(canvas);
        record("filled: %d", lit_count(canvas));
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 0, 0, 2, 2, true);
        // Clearing between begin and end zeroes every byte but keeps the queued rectangle, which
        // the end then draws as 4 pixels.
        canvas_clear(canvas);
        const lv_draw_buf_t* buf = pixels(canvas);
        size_t nonzero = 0;
        for(uint32_t i = 0; i < buf->data_size; i++) nonzero += buf->data[i] != 0;
        record("cleared: %u bytes, %u not zero", (unsigned)buf->data_size, (unsigned)nonzero);
        canvas_draw_end(canvas);
        record("after the end: %d", lit_count(canvas));
    });
    EXPECT_THAT(lines, ElementsAre("filled: 1152", "cleared: 3456 bytes, 0 not zero", "after the end: 4"));
}

TEST(GuiCanvas, LinesAndPixelsWriteAtOnceWithinTheCanvas) {
    const auto lines = run_records([] {
        Canvas* canvas = canvas_alloc(front_root(), 72, 16);
        // Lines and pixels need no begin, because they write at once.
        canvas_draw_line(canvas, 0, 0, 3, 3);
        canvas_draw_line(canvas, 9, 2, 5, 0);
        // x 72 and x -1 lie outside the 72-wide canvas, so neither writes anything.
        canvas_draw_pixel(canvas, 72, 0, color_hex_to_rgb(0xFFFFFF));
        canvas_draw_pixel(canvas, -1, 5, color_hex_to_rgb(0xFFFFFF));
        canvas_draw_pixel(canvas, 11, 4, color_hex_to_rgb(0x00FF00));
        record_picture(canvas, 5);
        const uint8_t* green = &pixels(canvas)->data[(4 * 72 + 11) * 3];
        // Printed from the last byte to the first, so the library's blue-green-red storage reads
        // as red, green, blue.
        record("%02x%02x%02x", green[2], green[1], green[0]);
    });
    // The line from (9, 2) to (5, 0) takes two columns per row, 5 and 6, then 7 and 8, and ends at
    // column 9.
    EXPECT_THAT(lines, ElementsAre("#....##.....", ".#.....##...", "..#......#..", "...#........",
                                   "...........#", "00ff00"));
}

TEST(GuiLabel, ALabelInAColumnSpansItAndWrapsThere) {
    const auto lines = run_records([] {
        Widget* root = back_root();
        FlexLayout* column = flex_layout_alloc(root, FlexLayoutTypeColumn);
        Label* first = label_alloc(flex_layout_get_base(column));
        // At the root's 148-pixel width this text needs two lines.
        label_set_text(first, "A status text long enough to need two lines");
        Label* second = label_alloc(flex_layout_get_base(column));
        label_set_text(second, "x");
        // Forces layout and rendering so that sizes and positions are final before they are read.
        lv_refr_now(nullptr);
        // The label widget's first child is the library label, and both span the column's full
        // width.
        lv_obj_t* inner = lv_obj_get_child(obj(label_get_base(first)), 0);
        record("widths %d %d, heights %d %d, second at %d", (int)widget_get_width(label_get_base(first)),
               (int)lv_obj_get_width(inner), (int)widget_get_height(label_get_base(first)),
               (int)widget_get_height(label_get_base(second)), (int)obj(label_get_base(second))->coords.y1);
        lv_display_t* disp = lv_display_get_default();
        int right = 0;
        for(int32_t y = 0; y < 80; y++) {
            for(int32_t x = 148; x < 160; x++) right += lvgl_scene::l8(disp, x, y) != 0;
        }
        record("right of the root: %d", right);
        flex_layout_free(column);
    });
    // cubic_12 lines are 13 pixels high: the first label takes two.
    EXPECT_THAT(lines, ElementsAre("widths 148 148, heights 26 13, second at 26", "right of the root: 0"));
}

TEST(GuiLabel, FormatsLikeTheStringPrintf) {
    const auto lines = run_records([] {
        Label* label = label_alloc(front_root());
        // %% prints one percent sign, and the result matches vexo_string's printf.
        label_set_text_fmt(label, "Update progress: %d%%", 37);
        VexoString* expected = vexo_string_alloc_printf("Update progress: %d%%", 37);
        record("%s|%s", lv_label_get_text(lv_obj_get_child(obj(label_get_base(label)), 0)),
               vexo_string_get_cstr(expected));
        vexo_string_free(expected);
        // A percent sign in plain text is kept as it is.
        label_set_text(label, "Failed at 37%");
        record("%s", lv_label_get_text(lv_obj_get_child(obj(label_get_base(label)), 0)));
        label_free(label);
    });
    EXPECT_THAT(lines, ElementsAre("Update progress: 37%|Update progress: 37%", "Failed at 37%"));
}

// Counts per consumer, indexed by the id kept in each widget's user data.
int g_fed[4];

// Consumes every event, so only hiding a widget stops its count from rising.
bool feed(Widget* widget, const InputEvent*) {
    g_fed[reinterpret_cast<intptr_t>(lv_obj_get_user_data(obj(widget)))]++;
    return true;
}

Widget* consumer(Widget* parent, intptr_t id) {
    Widget* widget = widget_alloc(parent);
    lv_obj_set_user_data(obj(widget), reinterpret_cast<void*>(id));
    widget_set_input_feed_callback(widget, feed);
    return widget;
}

TEST(GuiWidget, HiddenWidgetsAndEverythingUnderThemSeeNoInput) {
    const auto lines = run_records([] {
        Widget* top = widget_alloc(front_root());
        consumer(top, 0);
        consumer(top, 1);  // a second consumer is still called
        Widget* hidden = widget_alloc(top);
        Widget* under_hidden = consumer(hidden, 2);
        widget_set_visible(hidden, false);
        const InputEvent event = {InputKeyOk, InputTypeShort, 0, 1};
        // Both children of top see the event even though the first one consumed it, while the
        // consumer under the hidden widget does not.
        const bool consumed = widget_input(top, &event);
        record("consumed %d, fed %d %d %d", consumed, g_fed[0], g_fed[1], g_fed[2]);
        widget_set_visible(top, false);
        // A hidden top returns false before any of its children run.
        const bool hidden_consumed = widget_input(top, &event);
        record("hidden top consumed %d, fed %d %d", hidden_consumed, g_fed[0], g_fed[1]);
        widget_set_visible(top, true);
        widget_set_visible(hidden, true);
        // With both widgets shown again, the event reaches the nested consumer.
        const bool shown_consumed = widget_input(top, &event);
        record("shown again: %d, under the hidden one fed %d", shown_consumed, g_fed[2]);
        (void)under_hidden;
    });
    EXPECT_THAT(lines, ElementsAre("consumed 1, fed 1 1 0", "hidden top consumed 0, fed 1 1",
                                   "shown again: 1, under the hidden one fed 1"));
}

// Builds a key event and hands it straight to the widget tree, bypassing the GUI's queue and
// layers.
void key(Widget* widget, InputKey key, InputType type = InputTypeShort) {
    const InputEvent event = {static_cast<uint8_t>(key), static_cast<uint8_t>(type), 0, 0};
    widget_input(widget, &event);
}

TEST(GuiLists, MenuAndSubmenuMoveTheFocusAndChoose) {
    const auto lines = run_records([] {
        Widget* root = back_root();
        Menu* menu = menu_alloc(root);
        Submenu* submenu = submenu_alloc(root);
        const auto chosen = [](uint32_t index, void* context) {
            record("%s %u", static_cast<const char*>(context), (unsigned)index);
        };
        for(uint32_t i = 0; i < 3; i++) {
            // Menu items carry indices 10 to 12 and submenu entries 20 to 22, and the chosen
            // callback records the context with the index.
            menu_add_item(menu, "Item", i == 1 ? "sub" : nullptr, nullptr, 10 + i, chosen, (void*)"menu");
            submenu_add_item(submenu, "Entry", 20 + i, chosen, (void*)"submenu");
        }
        key(menu_get_base(menu), InputKeyUp);  // no wrap-around
        record("menu at %u", (unsigned)menu_get_selected_item_index(menu));
        key(menu_get_base(menu), InputKeyDown);
        key(menu_get_base(menu), InputKeyDown, InputTypePress);  // presses do not move
        key(menu_get_base(menu), InputKeyOk);
        menu_set_selected_item_index(menu, 12);
        menu_set_selected_item_index(menu, 99);  // no such item: stays
        record("menu at %u", (unsigned)menu_get_selected_item_index(menu));
        // Down at the last entry stays at 22, an Up repeat moves to 21, and Ok chooses that entry.
        submenu_set_selected_item_index(submenu, 22);
        key(submenu_get_base(submenu), InputKeyDown);
        key(submenu_get_base(submenu), InputKeyUp, InputTypeRepeat);
        key(submenu_get_base(submenu), InputKeyOk);
        // Reset removes every item and sets the selection back to 0.
        menu_reset(menu);
        record("after reset %u items, at %u", (unsigned)lv_obj_get_child_count(obj(menu_get_base(menu))),
               (unsigned)menu_get_selected_item_index(menu));
        menu_free(menu);
        submenu_free(submenu);
    });
    EXPECT_THAT(lines, ElementsAre("menu at 10", "menu 11", "menu at 12", "submenu 21", "after reset 0 items, at 0"));
}

TEST(GuiLists, VariableItemsStepWithinTheirRange) {
    const auto lines = run_records([] {
        Widget* root = front_root();
        VarItemList* list = var_item_list_alloc(root);
        const auto changed = [](VarItem* item, void*) { record("changed to %d", (int)var_item_get_value(item)); };
        // A spinbox from 0 to 10 in steps of 4; as the first item it has the focus.
        VarItem* spin = var_item_list_add_spinbox(list, "Level", "%", 0, 10, 4, changed, nullptr);
        const char* modes[] = {"Slow", "Fast"};
        VarItem* mode = var_item_list_add_selector(list, "Mode", nullptr, modes, 2, changed, nullptr);
        static const VarItemKeyValue rates[] = {{"low", 5}, {"high", 9}};
        VarItem* rate = var_item_list_add_selector_key_value(list, "Rate", "V", rates, 2, changed, nullptr);
        VarItem* toggle = var_item_list_add_switch(list, "Sound", changed, nullptr);
        VarItem* time = var_item_list_add_timebox(list, "Time", 0, 120, 45, changed, nullptr);
        Widget* base = var_item_list_get_base(list);
        key(base, InputKeyLeft);  // at the minimum: no change
        for(int i = 0; i < 3; i++) key(base, InputKeyRight);  // 4, 8, 10
        key(base, InputKeyOk);    // editing: Up steps down the list no more
        key(base, InputKeyDown);  // 6
        key(base, InputKeyBack);  // editing ends
        key(base, InputKeyDown);  // the selector
        key(base, InputKeyRight);
        key(base, InputKeyRight);  // the last choice: no change
        // Chooses "high" by its value 9, which is index 1. Being set by code, it calls no
        // callback.
        var_item_set_value_key_value(rate, rates, 9);
        var_item_set_flags(toggle, VarItemFlagReadOnly);
        // The focus moves through the rate item to the switch.
        key(base, InputKeyDown);
        key(base, InputKeyDown);
        key(base, InputKeyOk);  // read only: stays Off
        var_item_set_flags(toggle, VarItemFlagNone);
        // On is 1, and the key calls the change callback.
        key(base, InputKeyOk);
        var_item_set_flags(time, VarItemFlagWrap);
        // 500 is kept to the maximum of 120, without a callback.
        var_item_set_value(time, 500);
        key(base, InputKeyDown);
        key(base, InputKeyRight);  // past the end: wraps to 0
        record("values %d %d %d %d %d", (int)var_item_get_value(spin), (int)var_item_get_value(mode),
               (int)var_item_get_value(rate), (int)var_item_get_value(toggle), (int)var_item_get_value(time));
        // 75 minutes is shown as 1:15.
        var_item_set_value(time, 75);
        for(VarItem* item : {spin, mode, rate, toggle, time}) {
            // Child 2 of the item is its editor, and child 1 of the editor is its value text. The
            // key-value selector shows its key followed by the suffix, as in "highV".
            lv_obj_t* editor = lv_obj_get_child(&reinterpret_cast<lv_obj_t*>(item)[0], 2);
            record("%s", lv_label_get_text(lv_obj_get_child(editor, 1)));
        }
        var_item_list_free(list);
    });
    // Seven changes are recorded: 4, 8, 10 and 6 from the spinbox, 1 from the selector, 1 from the
    // switch and 0 from the wrapped timebox. The Left at 0, the second Right on the last choice
    // and the read-only Ok record nothing.
    EXPECT_THAT(lines, ElementsAre("changed to 4", "changed to 8", "changed to 10", "changed to 6", "changed to 1",
                                   "changed to 1", "changed to 0", "values 6 1 1 1 0", "6%", "Fast", "highV", "On",
                                   "1:15"));
}

struct FatalCase {
    const char* name;
    void (*body)();
};

class GuiWidgetFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(GuiWidgetFatal, EndsInTheCrashReport) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    // Runs the body directly, with a halt as the expected outcome.
    const SimResult result = sync_scenario::run(GetParam().body);
    EXPECT_EQ(result.outcome, SimOutcome::Halted) << result.console;
    EXPECT_THAT(result.message, HasSubstr("vexo_check failed"));
}

// Each case is one misuse: ending without a begin or a second time, drawing outside begin and end,
// null text, a zero-width canvas, an out-of-range layout type, a null parent, and a selector
// without choices.
INSTANTIATE_TEST_SUITE_P(
    Misuse, GuiWidgetFatal,
    testing::Values(FatalCase{"EndWithoutBegin", [] { canvas_draw_end(canvas_alloc(front_root(), 72, 16)); }},
                    FatalCase{"EndTwice",
                              [] {
                                  Canvas* canvas = canvas_alloc(front_root(), 72, 16);
                                  canvas_draw_begin(canvas);
                                  canvas_draw_end(canvas);
                                  canvas_draw_end(canvas);
                              }},
                    FatalCase{"RectOutsideBeginEnd",
                              [] { canvas_draw_rect(canvas_alloc(front_root(), 72, 16), 0, 0, 1, 1, true); }},
                    FatalCase{"TextOutsideBeginEnd",
                              [] { canvas_draw_text(canvas_alloc(front_root(), 72, 16), 0, 0, "1%"); }},
                    FatalCase{"NullText",
                              [] {
                                  Canvas* canvas = canvas_alloc(front_root(), 72, 16);
                                  canvas_draw_begin(canvas);
                                  canvas_draw_text(canvas, 0, 0, nullptr);
                              }},
                    FatalCase{"EmptyCanvas", [] { canvas_alloc(front_root(), 0, 16); }},
                    FatalCase{"FlexLayoutTypeMax", [] { flex_layout_alloc(front_root(), FlexLayoutTypeMax); }},
                    FatalCase{"LabelNullText", [] { label_set_text(label_alloc(front_root()), nullptr); }},
                    FatalCase{"NullParent", [] { label_alloc(nullptr); }},
                    FatalCase{"SelectorWithoutChoices",
                              [] {
                                  // A choice count of 0 is fatal even though an array is passed.
                                  const char* none[] = {nullptr};
                                  var_item_list_add_selector(var_item_list_alloc(front_root()), "x", nullptr, none, 0,
                                                             nullptr, nullptr);
                              }}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
