// The back and front themes and the six fonts: the styles each class gets in each
// state, and the fonts' metrics and glyph ranges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tests/sync_scenario.h"
#include "lib/lvgl_addons/themes/lv_theme_back.h"
#include "lib/lvgl_addons/themes/lv_theme_front.h"
#include "lib/lvgl_lite/tests/lvgl_scene.h"

// Drives both themes through simulated scenarios and checks the looks they give. Each theme test
// starts the library, makes a display, installs a theme, creates objects of named classes and
// records main-part background and text colour and opacity, often before and after a state change.
// The records are then compared with an expected list. The last test checks each font's line
// height, baseline and that every code point in its ranges has a glyph.
LV_FONT_DECLARE(lv_font_tiny_6)
LV_FONT_DECLARE(lv_font_tiny5_8)
LV_FONT_DECLARE(lv_font_cubic_12)
LV_FONT_DECLARE(lv_font_ark_regular_10)
LV_FONT_DECLARE(lv_font_ark_regular_20)
LV_FONT_DECLARE(lv_font_ark_numerals_regular_10)

namespace {

using sync_scenario::record;
using sync_scenario::records;

// Fails the test unless the scenario ends idle, printing its message and console. The expected
// lists close with "end", which the bodies never record themselves, so it comes from the scenario
// run.
std::vector<std::string> run(void (*body)()) {
    const SimResult result = sync_scenario::run(body);
    EXPECT_EQ(result.outcome, SimOutcome::Idle) << result.message << result.console;
    return records(result);
}

// Classes of the GUI's widgets as the themes know them: by name.
#define WIDGET_CLASS(var, name_text)                                                                               \
    const lv_obj_class_t var = {&lv_obj_class, nullptr, nullptr, nullptr, nullptr, name_text, 0, 0, 0, 0,          \
                                sizeof(lv_obj_t), 0};
// Each class has lv_obj_class as base and is told apart only by its name, which is what the rule
// tables match on. Only widget_label_class below sets the theme-inheritable flag.
WIDGET_CLASS(menu_item_class, "menu-item")
WIDGET_CLASS(var_item_editor_class, "var-item-editor")
WIDGET_CLASS(menu_sublabel_class, "menu-sublabel")
WIDGET_CLASS(widget_menu_class, "widget-menu")
WIDGET_CLASS(widget_class, "widget")
// The label widget inherits its base class's theme, as the GUI's does.
const lv_obj_class_t widget_label_class = {&widget_class, nullptr, nullptr, nullptr, nullptr, "widget-label", 0, 0, 0, 0,
                                           sizeof(lv_obj_t), LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};

// Background and text of the object's main part in its current state.
void record_look(const char* what, lv_obj_t* obj) {
    // Masking to 24 bits leaves only the RGB part of the colour, so each colour prints as six hex
    // digits.
    record("%s: bg %06lx/%u text %06lx/%u", what,
           (unsigned long)(lv_color_to_u32(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)) & 0xFFFFFF),
           lv_obj_get_style_bg_opa(obj, LV_PART_MAIN),
           (unsigned long)(lv_color_to_u32(lv_obj_get_style_text_color(obj, LV_PART_MAIN)) & 0xFFFFFF),
           lv_obj_get_style_text_opa(obj, LV_PART_MAIN));
}

TEST(LvThemeBack, FocusedItemsAreInvertedAndEditorsOnlyWhileEdited) {
    const auto lines = run([] {
        lvgl_scene::start_library();
        // 160 x 80 is the back panel's size.
        lv_display_t* disp = lvgl_scene::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_theme_t* theme = lv_theme_back_alloc(disp);
        lv_display_set_theme(disp, theme);
        EXPECT_EQ(theme->font_normal, &lv_font_cubic_12);
        EXPECT_EQ(theme->font_small, &lv_font_tiny5_8);
        // It has no parent, so the rule code treats it as a screen: it gets only the screen and
        // scrollbar rules.
        lv_obj_t* screen = lv_obj_create(nullptr);
        record_look("screen", screen);
        lv_obj_t* plain = lv_obj_create(screen);
        record_look("object", plain);
        // The font comes from the normal style, which init_styles fills from the theme's
        // font_normal.
        EXPECT_EQ(lv_obj_get_style_text_font(plain, LV_PART_MAIN), &lv_font_cubic_12);
        EXPECT_EQ(lv_obj_get_style_width(plain, LV_PART_SCROLLBAR), 3);
        lv_obj_t* item = lvgl_scene::create(&menu_item_class, screen);
        record_look("menu item", item);
        // Radius 4 and bottom padding 3 come from set_item_box through the menu_item style.
        EXPECT_EQ(lv_obj_get_style_radius(item, LV_PART_MAIN), 4);
        EXPECT_EQ(lv_obj_get_style_pad_bottom(item, LV_PART_MAIN), 3);
        lv_obj_add_state(item, LV_STATE_FOCUSED);
        record_look("menu item focused", item);
        lv_obj_t* editor = lvgl_scene::create(&var_item_editor_class, screen);
        // var-item-editor has no rule on the focused state, so focus alone leaves its box
        // unfilled. None of its rules sets a text colour.
        lv_obj_add_state(editor, LV_STATE_FOCUSED);
        record_look("editor focused", editor);
        // Only the edited state brings the inverted style: a white box at full opacity and black
        // text.
        lv_obj_add_state(editor, LV_STATE_EDITED);
        record_look("editor edited", editor);
        // The editor also gets var_item's 4 px left padding, and this -4 margin is its negative.
        EXPECT_EQ(lv_obj_get_style_margin_left(editor, LV_PART_MAIN), -4);
        // The label inside takes the text of its parent.
        lv_obj_t* text = lv_label_create(item);
        // No rule names the label's class. Its text colour reaches it from the focused item, whose
        // inverted style makes it black.
        record_look("label in focused item", text);
    });
    // "ffffff/0" is the background no rule sets, at zero opacity. The object's grey text is the
    // normal style's 0xAAAAAA.
    EXPECT_THAT(lines, testing::ElementsAre("screen: bg 000000/255 text 000000/255",
                                            "object: bg ffffff/0 text aaaaaa/255",
                                            "menu item: bg ffffff/0 text aaaaaa/255",
                                            "menu item focused: bg ffffff/255 text 000000/255",
                                            "editor focused: bg ffffff/0 text 000000/255",
                                            "editor edited: bg ffffff/255 text 000000/255",
                                            "label in focused item: bg ffffff/0 text 000000/255", "end"));
}

// A class that inherits its base's theme gets the base class's rules first, then its
// own: the label widget has the widget's style (its text font), and its own white text
// over the widget's grey.
TEST(LvThemeBack, TheLabelWidgetGetsTheWidgetRulesFirst) {
    const auto lines = run([] {
        lvgl_scene::start_library();
        lv_display_t* disp = lvgl_scene::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_display_set_theme(disp, lv_theme_back_alloc(disp));
        lv_obj_t* screen = lv_obj_create(nullptr);
        // The widget rules are applied first, as for its base class, and then the widget-label
        // rules. The focused style's white text therefore overrides normal's grey, as the expected
        // line shows.
        lv_obj_t* label = lvgl_scene::create(&widget_label_class, screen);
        record_look("label widget", label);
        // Its own style, not one a parent passes down: the screen has no font of its own.
        const void* own_font = nullptr;
        // Looks only at styles added to the label itself. A font found here can only be normal's,
        // since no widget-label style sets a font.
        for (uint32_t i = 0; i < label->style_cnt; i++) {
            lv_style_value_t value = {};
            if (lv_style_get_prop(label->styles[i].style, LV_STYLE_TEXT_FONT, &value) == LV_STYLE_RES_FOUND) {
                own_font = value.ptr;
            }
        }
        EXPECT_EQ(own_font, &lv_font_cubic_12);
    });
    EXPECT_THAT(lines, testing::ElementsAre("label widget: bg ffffff/0 text ffffff/255", "end"));
}

TEST(LvThemeFront, SubLabelsShowOnlyWhenFocusedAndMenusSnapToTheCentre) {
    const auto lines = run([] {
        lvgl_scene::start_library();
        // 72 x 16 is the front panel's size.
        lv_display_t* disp = lvgl_scene::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_theme_t* theme = lv_theme_front_alloc(disp);
        lv_display_set_theme(disp, theme);
        EXPECT_EQ(theme->font_large, &lv_font_ark_numerals_regular_10);
        // The active screen has no parent either, so it too gets only the screen rules.
        lv_obj_t* screen = lv_display_get_screen_active(disp);
        record_look("screen", screen);
        lv_obj_t* item = lvgl_scene::create(&menu_item_class, screen);
        record_look("menu item", item);
        // Its 666666 text colour comes down from the menu item's normal style. The transparent
        // style zeroes only the opacity.
        lv_obj_t* sublabel = lvgl_scene::create(&menu_sublabel_class, item);
        record_look("sub-label", sublabel);
        EXPECT_EQ(lv_obj_get_style_max_width(sublabel, LV_PART_MAIN), 26);
        // The focused style sets the opacity back to cover along with white, so the sub-label
        // shows.
        lv_obj_add_state(sublabel, LV_STATE_FOCUSED);
        record_look("sub-label focused", sublabel);
        lv_obj_t* menu = lvgl_scene::create(&widget_menu_class, screen);
        // Snapping is set by apply as an object property, not a style. The front table has no
        // widget-menu rule, so the menu gains no styles at all.
        EXPECT_EQ(lv_obj_get_scroll_snap_y(menu), LV_SCROLL_SNAP_CENTER);
        EXPECT_EQ(menu->style_cnt, 0u);
    });
    EXPECT_THAT(lines, testing::ElementsAre("screen: bg 000000/255 text 000000/255",
                                            "menu item: bg ffffff/0 text 666666/255",
                                            "sub-label: bg ffffff/0 text 666666/0",
                                            "sub-label focused: bg ffffff/0 text ffffff/255", "end"));
}

// Expected metrics of one font, and inclusive first-to-last code point ranges that must all have
// glyphs.
struct FontCase {
    const lv_font_t* font;
    int32_t line_height;
    int32_t base_line;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

TEST(LvFonts, MetricsAndGlyphRangesAreThoseOfTheTable) {
    // The three arrow code points, each a one-point range, checked in four of the fonts.
    const std::vector<std::pair<uint32_t, uint32_t>> arrows = {{0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}};
    auto with = [](std::vector<std::pair<uint32_t, uint32_t>> a, const std::vector<std::pair<uint32_t, uint32_t>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The numerals font's range from '0' to ':' covers the ten digits and the colon. Its other
    // ranges are single letters.
    const std::vector<FontCase> cases = {
        {&lv_font_tiny_6, 5, 1, {{0x20, 0x7E}}},
        {&lv_font_tiny5_8, 7, 1, with({{0x20, 0x7E}, {0x221E, 0x221E}}, arrows)},
        {&lv_font_cubic_12, 13, 4, with({{0x20, 0x7E}, {0x221E, 0x221E}}, arrows)},  // arrows by fall-back
        {&lv_font_ark_regular_10, 10, 2, with({{0x20, 0x7E}}, arrows)},
        {&lv_font_ark_regular_20, 20, 4, with({{0x20, 0x7E}}, arrows)},
        {&lv_font_ark_numerals_regular_10, 7, 0, {{'0', ':'}, {'h', 'h'}, {'m', 'm'}}},
    };
    for (const FontCase& c : cases) {
        EXPECT_EQ(c.font->line_height, c.line_height);
        EXPECT_EQ(c.font->base_line, c.base_line);
        for (const auto& [first, last] : c.ranges) {
            for (uint32_t letter = first; letter <= last; letter++) {
                lv_font_glyph_dsc_t g;
                // The failure message identifies the font by its line height and gives the code
                // point in hex.
                EXPECT_TRUE(lv_font_get_glyph_dsc(c.font, &g, letter, 0)) << c.line_height << " U+" << std::hex << letter;
                // Visible characters have ink, and it stays within a line and a half.
                if (letter != ' ') {
                    EXPECT_GT(g.box_w * g.box_h, 0) << std::hex << letter;
                }
                // Integer halving sets the limit. For example, cubic_12 allows 13 + 6 = 19 px, and
                // tiny_6 allows 5 + 2 = 7 px.
                EXPECT_LE(g.box_h, c.line_height + c.line_height / 2) << std::hex << letter;
            }
        }
    }
    lv_font_glyph_dsc_t g;
    // 'a' lies outside all of the numerals font's ranges, and the lookup is expected to fail.
    EXPECT_FALSE(lv_font_get_glyph_dsc(&lv_font_ark_numerals_regular_10, &g, 'a', 0));
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_cubic_12, &g, 0x25B6, 0));
    // resolved_font names the font that actually holds the glyph: cubic_12's arrow comes from
    // tiny5_8 by fall-back.
    EXPECT_EQ(g.resolved_font, &lv_font_tiny5_8);
}

}  // namespace
