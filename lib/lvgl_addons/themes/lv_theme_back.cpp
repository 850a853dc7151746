/*
 * Builds the back panel's theme. One heap block holds the lv_theme_t followed by its set of
 * styles, and the apply callback adds those styles to each new object by class name.
 * lv_theme_back_alloc sets the fonts before init_styles copies two of them into styles, so that
 * order matters. apply turns the lv_theme_t pointer back into the whole block and passes kRules
 * and the style set to lv_theme_apply_rules. Focused list entries get the inverted style on their
 * focused state, and the value editor gets it only while edited.
 */
#include "lib/lvgl_addons/themes/lv_theme_back.h"

#include <stdlib.h>

#include "lib/lvgl_addons/themes/lv_theme_rules.h"
#include "lib/lvgl_lite/lvgl.h"

LV_FONT_DECLARE(lv_font_cubic_12)
LV_FONT_DECLARE(lv_font_ark_regular_20)

namespace {

// Each member is an lv_style_t that the rule table reaches by offsetof, so the table and this
// struct must stay in step.
struct my_theme_styles_t {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_arrow;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t timer_card;
    lv_style_t app_title_card;
    lv_style_t app_title_card_label;
    lv_style_t slider_view;
    lv_style_t slider_view_bar;
    lv_style_t slider_view_text_container;
};

// base must stay the first member. apply casts the lv_theme_t pointer it receives straight to
// BackTheme.
struct BackTheme {
    lv_theme_t base;
    my_theme_styles_t styles;
};

// The paddings and radius of the list entries.
void set_item_box(lv_style_t* style) {
    // Shared by menu_item, submenu_item and var_item. var_item_editor's margins are the negatives
    // of these values.
    lv_style_set_pad_left(style, 4);
    lv_style_set_pad_right(style, 4);
    lv_style_set_pad_top(style, 4);
    lv_style_set_pad_bottom(style, 3);
    lv_style_set_radius(style, 4);
}

// Reads th.font_normal and th.font_small, so the fonts must be set before this call. Each style is
// initialised before its first setter.
void init_styles(my_theme_styles_t& s, const lv_theme_t& th) {
    lv_style_init(&s.screen);
    lv_style_set_bg_opa(&s.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s.screen, lv_color_black());

    // This is how ordinary objects, bars and widgets get the theme's grey text and normal font.
    lv_style_init(&s.normal);
    lv_style_set_text_opa(&s.normal, LV_OPA_COVER);
    lv_style_set_text_color(&s.normal, lv_color_hex(0xAAAAAA));
    lv_style_set_text_font(&s.normal, th.font_normal);

    // Used for bar indicators and the label widget. It sets no font, so the font stays the one
    // normal gives.
    lv_style_init(&s.focused);
    lv_style_set_text_opa(&s.focused, LV_OPA_COVER);
    lv_style_set_text_color(&s.focused, lv_color_white());

    lv_style_init(&s.disabled);
    lv_style_set_text_opa(&s.disabled, LV_OPA_COVER);
    lv_style_set_text_color(&s.disabled, lv_color_hex(0x444444));

    // Added on the focused state of menu items, icons, sub-labels, arrows, submenu and var items,
    // and on the editor's edited state. State styles outrank main-part ones, so these values win
    // while the state holds.
    lv_style_init(&s.inverted);
    lv_style_set_bg_opa(&s.inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s.inverted, lv_color_white());
    lv_style_set_text_opa(&s.inverted, LV_OPA_COVER);
    lv_style_set_text_color(&s.inverted, lv_color_black());
    // Only the colour is set here. menu_icon supplies full recolour opacity, so a focused icon is
    // tinted black and an unfocused one grey.
    lv_style_set_image_recolor(&s.inverted, lv_color_black());

    // Hides sub-labels and arrows until focus adds inverted, which sets both background and text
    // opacity back to cover.
    lv_style_init(&s.transparent);
    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);

    // Added on the scrollbar part of screens, objects and lists, giving the 3 px width the test
    // reads.
    lv_style_init(&s.scrollbar);
    lv_style_set_bg_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.scrollbar, lv_color_white());
    lv_style_set_width(&s.scrollbar, 3);

    lv_style_init(&s.menu);
    lv_style_set_pad_left(&s.menu, 2);
    lv_style_set_pad_top(&s.menu, 2);
    lv_style_set_pad_right(&s.menu, 8);
    lv_style_set_pad_row(&s.menu, 2);

    lv_style_init(&s.menu_item);
    set_item_box(&s.menu_item);

    lv_style_init(&s.menu_icon);
    lv_style_set_margin_right(&s.menu_icon, 6);
    lv_style_set_image_recolor(&s.menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&s.menu_icon, LV_OPA_COVER);

    // The small font here is tiny5_8, as lv_theme_back_alloc sets it before init_styles runs.
    lv_style_init(&s.menu_arrow);
    lv_style_set_pad_top(&s.menu_arrow, 2);
    lv_style_set_pad_left(&s.menu_arrow, 2);
    lv_style_set_text_font(&s.menu_arrow, th.font_small);

    lv_style_init(&s.submenu_item);
    set_item_box(&s.submenu_item);
    lv_style_set_pad_column(&s.submenu_item, 3);

    // Serves both submenu and var-item cursors. Its -3 right margin is the negative of the 3 px
    // column gap their items get.
    lv_style_init(&s.submenu_cursor);
    lv_style_set_width(&s.submenu_cursor, 0);
    lv_style_set_margin_right(&s.submenu_cursor, -3);

    lv_style_init(&s.var_item);
    set_item_box(&s.var_item);
    lv_style_set_pad_column(&s.var_item, 3);

    lv_style_init(&s.var_item_editor);
    lv_style_set_pad_column(&s.var_item_editor, 4);
    lv_style_set_margin_left(&s.var_item_editor, -4);
    lv_style_set_margin_right(&s.var_item_editor, -4);
    lv_style_set_margin_top(&s.var_item_editor, -4);
    lv_style_set_margin_bottom(&s.var_item_editor, -3);

    lv_style_init(&s.timer_card);
    lv_style_set_bg_opa(&s.timer_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s.timer_card, lv_color_white());
    lv_style_set_pad_row(&s.timer_card, 8);
    lv_style_set_pad_top(&s.timer_card, 4);
    lv_style_set_pad_bottom(&s.timer_card, 4);
    lv_style_set_translate_y(&s.timer_card, 2);
    lv_style_set_radius(&s.timer_card, 4);

    // The font is fixed to ark_regular_20 rather than taken from the theme's fonts.
    lv_style_init(&s.app_title_card);
    lv_style_set_pad_column(&s.app_title_card, 6);
    lv_style_set_text_font(&s.app_title_card, &lv_font_ark_regular_20);

    lv_style_init(&s.app_title_card_label);
    lv_style_set_translate_y(&s.app_title_card_label, 2);

    lv_style_init(&s.slider_view);
    lv_style_set_margin_right(&s.slider_view, 4);
    lv_style_set_pad_row(&s.slider_view, 6);
    lv_style_set_layout(&s.slider_view, LV_LAYOUT_FLEX);
    // The reverse column flow stacks children bottom-up, so the first child is placed lowest.
    lv_style_set_flex_flow(&s.slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&s.slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s.slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&s.slider_view_bar);
    lv_style_set_margin_left(&s.slider_view_bar, 4);
    lv_style_set_margin_right(&s.slider_view_bar, 4);
    lv_style_set_margin_top(&s.slider_view_bar, -2);
    lv_style_set_radius(&s.slider_view_bar, 4);
    lv_style_set_height(&s.slider_view_bar, 12);
    lv_style_set_bg_opa(&s.slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.slider_view_bar, lv_color_hex(0x444444));

    // Takes th.font_normal, which is cubic_12 in this theme.
    lv_style_init(&s.slider_view_text_container);
    lv_style_set_pad_column(&s.slider_view_text_container, 3);
    lv_style_set_text_font(&s.slider_view_text_container, th.font_normal);
}

// The class rules, in the order the styles are added.
constexpr LvThemeRule kRules[] = {
    LV_THEME_RULE(LV_THEME_SCREEN, my_theme_styles_t, screen, LV_PART_MAIN),
    LV_THEME_RULE(LV_THEME_SCREEN, my_theme_styles_t, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE("obj", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("obj", my_theme_styles_t, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE("bar", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("bar", my_theme_styles_t, focused, LV_PART_INDICATOR),
    LV_THEME_RULE("widget", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("widget-label", my_theme_styles_t, focused, LV_PART_MAIN),
    LV_THEME_RULE("widget-label", my_theme_styles_t, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE("widget-menu", my_theme_styles_t, menu, LV_PART_MAIN),
    LV_THEME_RULE("widget-submenu", my_theme_styles_t, menu, LV_PART_MAIN),
    LV_THEME_RULE("widget-var-item-list", my_theme_styles_t, menu, LV_PART_MAIN),
    LV_THEME_RULE("widget-menu", my_theme_styles_t, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE("widget-submenu", my_theme_styles_t, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE("widget-var-item-list", my_theme_styles_t, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE("menu-item", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("menu-item", my_theme_styles_t, inverted, LV_STATE_FOCUSED),
    LV_THEME_RULE("menu-item", my_theme_styles_t, menu_item, LV_PART_MAIN),
    LV_THEME_RULE("menu-icon", my_theme_styles_t, menu_icon, LV_PART_MAIN),
    LV_THEME_RULE("menu-icon", my_theme_styles_t, inverted, LV_STATE_FOCUSED),
    LV_THEME_RULE("menu-sublabel", my_theme_styles_t, transparent, LV_PART_MAIN),
    LV_THEME_RULE("menu-sublabel", my_theme_styles_t, inverted, LV_STATE_FOCUSED),
    LV_THEME_RULE("menu-arrow", my_theme_styles_t, menu_arrow, LV_PART_MAIN),
    LV_THEME_RULE("menu-arrow", my_theme_styles_t, transparent, LV_PART_MAIN),
    LV_THEME_RULE("menu-arrow", my_theme_styles_t, inverted, LV_STATE_FOCUSED),
    LV_THEME_RULE("submenu-item", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("submenu-item", my_theme_styles_t, inverted, LV_STATE_FOCUSED),
    LV_THEME_RULE("submenu-item", my_theme_styles_t, submenu_item, LV_PART_MAIN),
    LV_THEME_RULE("submenu-cursor", my_theme_styles_t, submenu_cursor, LV_PART_MAIN),
    LV_THEME_RULE("var-item-cursor", my_theme_styles_t, submenu_cursor, LV_PART_MAIN),
    LV_THEME_RULE("var-item", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("var-item", my_theme_styles_t, inverted, LV_STATE_FOCUSED),
    LV_THEME_RULE("var-item", my_theme_styles_t, var_item, LV_PART_MAIN),
    LV_THEME_RULE("var-item-editor", my_theme_styles_t, var_item, LV_PART_MAIN),
    LV_THEME_RULE("var-item-editor", my_theme_styles_t, var_item_editor, LV_PART_MAIN),
    LV_THEME_RULE("var-item-editor", my_theme_styles_t, inverted, LV_STATE_EDITED),
    LV_THEME_RULE("var-item-arrow", my_theme_styles_t, normal, LV_STATE_DISABLED),
    LV_THEME_RULE("var-item-arrow", my_theme_styles_t, menu_arrow, LV_PART_MAIN),
    LV_THEME_RULE("var-item-arrow", my_theme_styles_t, menu_arrow, LV_STATE_DISABLED),
};

// The cast relies on th having come from lv_theme_back_alloc. The whole table is scanned for every
// object.
void apply(lv_theme_t* th, lv_obj_t* obj) {
    lv_theme_apply_rules(kRules, sizeof kRules / sizeof kRules[0], &reinterpret_cast<BackTheme*>(th)->styles, obj);
}

}  // namespace

lv_theme_t* lv_theme_back_alloc(lv_display_t* disp) {
    // calloc zero-fills the block, so lv_theme_t fields not set below stay zero or null.
    BackTheme* theme = static_cast<BackTheme*>(calloc(1, sizeof(BackTheme)));
    lv_theme_t& th = theme->base;
    th.disp = disp;
    th.font_small = &lv_font_tiny5_8;
    th.font_normal = &lv_font_cubic_12;
    // The large font is the same as the normal one.
    th.font_large = &lv_font_cubic_12;
    th.apply_cb = apply;
    // Must follow the font assignments: normal, menu_arrow and slider_view_text_container copy the
    // font pointers when built.
    init_styles(theme->styles, th);
    // The address of base is also the address of the whole block, which apply relies on.
    return &th;
}
