/*
 * Builds the front panel's theme the same way as the back one. A heap block holds the lv_theme_t
 * and then its styles, the fonts are set before init_styles reads font_normal, and apply adds
 * styles from kRules by exact class name. Focus shows as white text with no filled box. Icons,
 * sub-labels, arrows and submenu cursors stay transparent until focused. apply also gives the
 * three list classes centre scroll snapping, as an object property rather than a style.
 */
#include "lib/lvgl_addons/themes/lv_theme_front.h"

#include <stdlib.h>

#include "lib/lvgl_addons/themes/lv_theme_rules.h"
#include "lib/lvgl_lite/lvgl.h"

LV_FONT_DECLARE(lv_font_tiny_6)
LV_FONT_DECLARE(lv_font_ark_regular_10)
LV_FONT_DECLARE(lv_font_ark_numerals_regular_10)

namespace {

// Each member is reached by offsetof from the rule table, so the table and this struct must stay
// in step.
struct my_theme_styles_t {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_cursor;
    lv_style_t var_item_editor;
    lv_style_t timer_label;
    lv_style_t margin_right;
    lv_style_t app_title_card;
    lv_style_t slider_view;
    lv_style_t slider_view_image;
    lv_style_t slider_view_text_container;
};

// base must stay first, because apply casts the lv_theme_t pointer straight to FrontTheme.
struct FrontTheme {
    lv_theme_t base;
    my_theme_styles_t styles;
};

// Reads th.font_normal into normal, so the fonts must be set before this call.
void init_styles(my_theme_styles_t& s, const lv_theme_t& th) {
    lv_style_init(&s.screen);
    lv_style_set_bg_opa(&s.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s.screen, lv_color_black());

    // The grey 0x666666 and the font reach child labels through inheritance, as the sub-label in
    // the test shows.
    lv_style_init(&s.normal);
    lv_style_set_text_opa(&s.normal, LV_OPA_COVER);
    lv_style_set_text_color(&s.normal, lv_color_hex(0x666666));
    lv_style_set_text_font(&s.normal, th.font_normal);

    // Sets text opacity back to cover as well as the colour, which is what makes the transparent
    // entries visible on focus.
    lv_style_init(&s.focused);
    lv_style_set_text_opa(&s.focused, LV_OPA_COVER);
    lv_style_set_text_color(&s.focused, lv_color_white());

    lv_style_init(&s.disabled);
    lv_style_set_text_opa(&s.disabled, 127);
    lv_style_set_image_opa(&s.disabled, 127);

    // Also zeroes image opacity. Menu icons therefore vanish until menu_icon's cover opacity
    // applies on their focused state.
    lv_style_init(&s.transparent);
    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&s.transparent, LV_OPA_TRANSP);

    // A width of 0 leaves lists with no scrollbar drawn.
    lv_style_init(&s.scrollbar);
    lv_style_set_bg_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.scrollbar, lv_color_white());
    lv_style_set_width(&s.scrollbar, 0);

    lv_style_init(&s.menu_item);
    lv_style_set_pad_all(&s.menu_item, 0);

    lv_style_init(&s.menu_icon);
    lv_style_set_image_opa(&s.menu_icon, LV_OPA_COVER);

    // Caps a sub-label at 26 of the panel's 72 px, the value the test reads back.
    lv_style_init(&s.menu_sublabel);
    lv_style_set_max_width(&s.menu_sublabel, 26);

    lv_style_init(&s.menu_arrow);
    lv_style_set_pad_left(&s.menu_arrow, 1);

    lv_style_init(&s.submenu);
    lv_style_set_pad_row(&s.submenu, 1);

    lv_style_init(&s.submenu_cursor);
    lv_style_set_pad_left(&s.submenu_cursor, 2);
    lv_style_set_pad_right(&s.submenu_cursor, 1);

    lv_style_init(&s.var_item_editor);
    lv_style_set_pad_column(&s.var_item_editor, 2);

    lv_style_init(&s.timer_label);
    lv_style_set_pad_row(&s.timer_label, 1);
    lv_style_set_text_color(&s.timer_label, lv_color_white());

    lv_style_init(&s.margin_right);
    lv_style_set_margin_right(&s.margin_right, 2);

    lv_style_init(&s.app_title_card);
    lv_style_set_pad_column(&s.app_title_card, 2);
    lv_style_set_text_font(&s.app_title_card, &lv_font_ark_regular_10);

    lv_style_init(&s.slider_view);
    lv_style_set_pad_all(&s.slider_view, 1);

    lv_style_init(&s.slider_view_image);
    lv_style_set_align(&s.slider_view_image, LV_ALIGN_LEFT_MID);
    lv_style_set_translate_x(&s.slider_view_image, 1);
    lv_style_set_translate_y(&s.slider_view_image, -1);

    lv_style_init(&s.slider_view_text_container);
    lv_style_set_pad_column(&s.slider_view_text_container, 3);
    lv_style_set_align(&s.slider_view_text_container, LV_ALIGN_RIGHT_MID);
    lv_style_set_translate_x(&s.slider_view_text_container, -1);
    lv_style_set_text_font(&s.slider_view_text_container, &lv_font_ark_regular_10);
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
    LV_THEME_RULE("menu-item", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("menu-item", my_theme_styles_t, menu_item, LV_PART_MAIN),
    LV_THEME_RULE("menu-item", my_theme_styles_t, focused, LV_STATE_FOCUSED),
    LV_THEME_RULE("menu-icon", my_theme_styles_t, menu_icon, LV_STATE_FOCUSED),
    LV_THEME_RULE("menu-icon", my_theme_styles_t, transparent, LV_PART_MAIN),
    LV_THEME_RULE("menu-icon", my_theme_styles_t, margin_right, LV_PART_MAIN),
    LV_THEME_RULE("menu-icon", my_theme_styles_t, margin_right, LV_STATE_FOCUSED),
    LV_THEME_RULE("menu-sublabel", my_theme_styles_t, menu_sublabel, LV_PART_MAIN),
    LV_THEME_RULE("menu-sublabel", my_theme_styles_t, transparent, LV_PART_MAIN),
    LV_THEME_RULE("menu-sublabel", my_theme_styles_t, focused, LV_STATE_FOCUSED),
    LV_THEME_RULE("menu-arrow", my_theme_styles_t, menu_arrow, LV_PART_MAIN),
    LV_THEME_RULE("menu-arrow", my_theme_styles_t, transparent, LV_PART_MAIN),
    LV_THEME_RULE("menu-arrow", my_theme_styles_t, focused, LV_STATE_FOCUSED),
    LV_THEME_RULE("widget-submenu", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("widget-submenu", my_theme_styles_t, submenu, LV_PART_MAIN),
    LV_THEME_RULE("widget-submenu", my_theme_styles_t, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE("submenu-item", my_theme_styles_t, focused, LV_STATE_FOCUSED),
    LV_THEME_RULE("submenu-cursor", my_theme_styles_t, transparent, LV_PART_MAIN),
    LV_THEME_RULE("submenu-cursor", my_theme_styles_t, focused, LV_STATE_FOCUSED),
    LV_THEME_RULE("submenu-cursor", my_theme_styles_t, submenu_cursor, LV_PART_MAIN),
    LV_THEME_RULE("widget-var-item-list", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("widget-var-item-list", my_theme_styles_t, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE("var-item", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("var-item", my_theme_styles_t, focused, LV_STATE_FOCUSED),
    LV_THEME_RULE("var-item-editor", my_theme_styles_t, normal, LV_PART_MAIN),
    LV_THEME_RULE("var-item-editor", my_theme_styles_t, focused, LV_STATE_EDITED),
    LV_THEME_RULE("var-item-editor", my_theme_styles_t, var_item_editor, LV_PART_MAIN),
};

// Lists that scroll their focused entry to the centre.
constexpr const char* kCentreSnapping[] = {"widget-menu", "widget-submenu", "widget-var-item-list"};

// The cast relies on th having come from lv_theme_front_alloc. Rules are added first, then the
// snap setting.
void apply(lv_theme_t* th, lv_obj_t* obj) {
    lv_theme_apply_rules(kRules, sizeof kRules / sizeof kRules[0], &reinterpret_cast<FrontTheme*>(th)->styles, obj);
    for (const char* name : kCentreSnapping) {
        // Only objects whose class name is one of these three exactly get centre snapping.
        if (lv_theme_class_is(obj, name)) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
    }
}

}  // namespace

lv_theme_t* lv_theme_front_alloc(lv_display_t* disp) {
    FrontTheme* theme = static_cast<FrontTheme*>(calloc(1, sizeof(FrontTheme)));
    lv_theme_t& th = theme->base;
    th.disp = disp;
    // font_normal is tiny5_8, the back theme's small font. font_large holds only digits, the
    // colon, 'h' and 'm', per the font test.
    th.font_small = &lv_font_tiny_6;
    th.font_normal = &lv_font_tiny5_8;
    th.font_large = &lv_font_ark_numerals_regular_10;
    th.apply_cb = apply;
    // Called after the fonts are set, because normal copies th.font_normal.
    init_styles(theme->styles, th);
    return &th;
}
