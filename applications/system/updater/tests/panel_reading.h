// What a person reads off the simulated board's panels: a text on the OLED, in the back
// theme's font (misc-fixed 6 x 13, one bit a pixel), and the progress bar on the LED
// panel. Runs in the board's process (the font is the image's).
#pragma once

#include <string>
#include <vector>

#include "lib/lvgl_lite/lv_font.h"
#include "platform/sim/board/sim_panel.h"

LV_FONT_DECLARE(lv_font_cubic_12)

namespace panel_reading {

// `text` as the font lights it: a cell of adv_w x line_height a character, row after row.
inline std::vector<bool> text_cells(const std::string& text, int& width, int& height) {
    const lv_font_t* font = &lv_font_cubic_12;
    height = font->line_height;
    width = 0;
    std::vector<std::vector<bool>> glyphs;
    std::vector<int> advances;
    for(char c : text) {
        lv_font_glyph_dsc_t glyph{};
        lv_font_get_glyph_dsc(font, &glyph, static_cast<unsigned char>(c), 0);
        const auto* bits = static_cast<const uint8_t*>(lv_font_get_glyph_bitmap(&glyph, nullptr));
        std::vector<bool> cell(static_cast<size_t>(glyph.adv_w * height), false);
        for(int row = 0; row < glyph.box_h; ++row) {
            for(int col = 0; col < glyph.box_w; ++col) {
                const int bit = row * glyph.box_w + col;
                const int x = glyph.ofs_x + col;
                const int y = height - font->base_line - glyph.box_h - glyph.ofs_y + row;
                if(x >= 0 && x < glyph.adv_w && y >= 0 && y < height) {
                    cell[static_cast<size_t>(y * glyph.adv_w + x)] = (bits[bit / 8] >> (7 - bit % 8)) & 1;
                }
            }
        }
        glyphs.push_back(cell);
        advances.push_back(glyph.adv_w);
        width += glyph.adv_w;
    }
    std::vector<bool> lit(static_cast<size_t>(width * height), false);
    int x0 = 0;
    for(size_t g = 0; g < glyphs.size(); ++g) {
        for(int y = 0; y < height; ++y) {
            for(int x = 0; x < advances[g]; ++x) {
                lit[static_cast<size_t>(y * width + x0 + x)] = glyphs[g][static_cast<size_t>(y * advances[g] + x)];
            }
        }
        x0 += advances[g];
    }
    return lit;
}

// Whether the OLED shows `text` anywhere as a whole: its cells exactly, lit where the
// glyphs are (at whatever grey the contrast gives) and dark around them, with a dark
// cell's width before and after it (or the panel's edge).
inline bool back_shows(const SimPanel& panel, const std::string& text) {
    int width = 0, height = 0;
    const std::vector<bool> lit = text_cells(text, width, height);
    const int margin = width / static_cast<int>(text.size());
    const std::vector<uint8_t>& pixels = panel.pixels();
    const auto on = [&](int x, int y) { return pixels[static_cast<size_t>(y * panel.width() + x)] != 0; };
    for(int top = 0; top + height <= panel.height(); ++top) {
        for(int left = 0; left + width <= panel.width(); ++left) {
            bool same = true;
            for(int y = 0; y < height && same; ++y) {
                for(int x = -margin; x < width + margin && same; ++x) {
                    if(left + x < 0 || left + x >= panel.width()) continue;
                    const bool glyph = x >= 0 && x < width && lit[static_cast<size_t>(y * width + x)];
                    same = on(left + x, top + y) == glyph;
                }
            }
            if(same) return true;
        }
    }
    return false;
}

// The bar on the LED panel's row 10: how many LEDs are lit, and in which colour
// ("green", "red", "dark" when none is; "mixed" for anything else).
struct FrontBar {
    int width = 0;
    std::string colour = "dark";
};

inline FrontBar front_bar(const SimPanel& panel) {
    FrontBar bar;
    int green = 0, red = 0;
    for(int x = 0; x < panel.width(); ++x) {
        const uint8_t* rgb = &panel.pixels()[static_cast<size_t>((10 * panel.width() + x) * 3)];
        if(rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) continue;
        bar.width++;
        green += rgb[1] > rgb[0] && rgb[1] > rgb[2];
        red += rgb[0] > rgb[1] && rgb[0] > rgb[2];
    }
    if(bar.width > 0) bar.colour = green == bar.width ? "green" : red == bar.width ? "red" : "mixed";
    return bar;
}

// Whether no LED of the panel is lit.
inline bool front_dark(const SimPanel& panel) {
    for(uint8_t byte : panel.pixels()) {
        if(byte != 0) return false;
    }
    return true;
}

}  // namespace panel_reading
