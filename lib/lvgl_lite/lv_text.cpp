/*
 * Decodes UTF-8 and measures text with a font. Widths add up glyph widths, each kerned against the
 * character after it. lv_text_get_size cuts the string line by line with lv_text_get_next_line,
 * keeps the widest trimmed line and counts the lines for the height. Lengths and positions are
 * byte counts.
 */
#include "lv_text.h"

#include <string.h>

#include <algorithm>

#include "lv_font.h"

// The lead byte's top bits give the number of continuation bytes, each adding six bits: bytes 0xC3
// 0xA9 start letter at 0x03, then (0x03 << 6) | 0x29 = 0xE9, and *i moves on by two.
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(txt);
    const uint8_t first = s[*i];
    if (first == 0) return 0;
    (*i)++;
    if (first < 0x80) return first;
    int extra = 0;
    uint32_t letter = 0;
    if ((first & 0xE0) == 0xC0) {
        extra = 1;
        letter = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        extra = 2;
        letter = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        extra = 3;
        letter = first & 0x07;
    } else {
        return 0xFFFD;  // a stray continuation byte
    }
    for (int k = 0; k < extra; k++) {
        if ((s[*i] & 0xC0) != 0x80) return 0xFFFD;  // cut short: the next byte starts anew
        letter = (letter << 6) | (s[*i] & 0x3F);
        (*i)++;
    }
    return letter;
}

// letter_space follows every glyph and the last one is taken off, so n glyphs get n − 1 gaps; an
// empty text gives 0.
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    int32_t width = 0;
    uint32_t i = 0;
    bool any = false;
    while (i < length) {
        const uint32_t letter = lv_text_encoded_next(txt, &i);
        if (letter == 0) break;
        uint32_t peek = i;
        const uint32_t next = i < length ? lv_text_encoded_next(txt, &peek) : 0;
        width += lv_font_get_glyph_width(font, letter, next) + letter_space;
        any = true;
    }
    return any ? width - letter_space : 0;
}

int32_t lv_text_get_line_width(const char* line, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r' || line[length - 1] == ' ')) length--;
    return lv_text_get_width(line, length, font, letter_space);
}

// Spaces never end a line; they only move last_break past their run. Take 5-pixel glyphs, no
// letter space, max_width 30 and "ii ii ii": after "ii ii " the width is 30 and last_break is 6,
// the next 'i' would need 35, so 6 is returned.
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, lv_text_flag_t flag) {
    if (flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    uint32_t i = 0;
    int32_t width = 0;
    uint32_t last_break = 0;  // just after the spaces that followed the last word that fitted
    while (i < len && txt[i] != '\0') {
        if (txt[i] == '\n') return i + 1;
        const uint32_t start = i;
        const uint32_t letter = lv_text_encoded_next(txt, &i);
        const int32_t letter_w = lv_font_get_glyph_width(font, letter, 0);
        if (letter == ' ') {
            width += letter_w + letter_space;
            while (i < len && txt[i] == ' ') {
                i++;
                width += letter_w + letter_space;
            }
            last_break = i;
            continue;
        }
        // start > 0 keeps at least one character on every line, so a glyph wider than max_width
        // still moves the caller on.
        if (width + letter_w > max_width && start > 0) {
            // The word does not fit: break before it, or inside it when it is the first.
            return last_break > 0 ? last_break : start;
        }
        width += letter_w + letter_space;
    }
    return i;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    *size_res = {0, 0};
    if (text == nullptr || font == nullptr) return;
    const int32_t letter_height = lv_font_get_line_height(font);
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    uint32_t start = 0;
    int32_t lines = 0;
    while (start < length) {
        const uint32_t count = lv_text_get_next_line(text + start, length - start, font, letter_space, max_width, flag);
        size_res->x = std::max(size_res->x, lv_text_get_line_width(text + start, count, font, letter_space));
        lines++;
        start += count;
    }
    // A final line feed adds an empty last line, so "a\n" is two lines high; an empty text still
    // counts as one.
    if (length > 0 && text[length - 1] == '\n') lines++;
    if (lines == 0) lines = 1;
    size_res->y = lines * letter_height + (lines - 1) * line_space;
}
