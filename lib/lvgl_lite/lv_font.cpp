/*
 * Looks up glyphs in fonts of the text format. lv_font_get_glyph_dsc clears the descriptor and
 * asks the font, then each fall-back in turn; the first font whose callback finds the letter is
 * stored as resolved_font. lv_font_get_glyph_bitmap later asks that same font for the bits. For
 * text-format fonts, the callback maps the letter to a glyph id through the character maps and
 * copies the glyph's metrics, rounding the advance from sixteenths to whole pixels.
 */
#include "lv_font.h"

namespace {

// The glyph id of `letter` in the font's character maps, 0 when it has none.
uint32_t glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    for (uint16_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cmap = fdsc->cmaps[i];
        if (letter < cmap.range_start) continue;
        const uint32_t offset = letter - cmap.range_start;
        // A map covers letters from range_start for range_length letters; the others go on to the
        // next map.
        if (offset >= cmap.range_length) continue;
        switch (cmap.type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
                // Tiny maps give consecutive ids, without a list.
                return cmap.glyph_id_start + offset;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
                // Full maps add an 8-bit offset per letter to the first id.
                return cmap.glyph_id_start + static_cast<const uint8_t*>(cmap.glyph_id_ofs_list)[offset];
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL:
                // Sparse maps search unicode_list for the offset: tiny ones use the position in
                // the list, full ones a 16-bit offset list.
                for (uint16_t k = 0; k < cmap.list_length; k++) {
                    if (cmap.unicode_list[k] != offset) continue;
                    if (cmap.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cmap.glyph_id_start + k;
                    return cmap.glyph_id_start + static_cast<const uint16_t*>(cmap.glyph_id_ofs_list)[k];
                }
                // A sparse map without the letter goes on to the next map.
                break;
        }
    }
    return 0;
}

}  // namespace

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
    const lv_font_fmt_txt_dsc_t* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    const uint32_t gid = glyph_id(fdsc, letter);
    // Id 0 means the letter is missing, so glyph 0 is never returned.
    if (gid == 0) return false;
    const lv_font_fmt_txt_glyph_dsc_t& glyph = fdsc->glyph_dsc[gid];
    // Adds half a pixel before dropping the sixteenths: 200 (12.5 px) gives 13, 199 gives 12.
    dsc->adv_w = static_cast<uint16_t>((glyph.adv_w + 8) >> 4);
    dsc->box_w = glyph.box_w;
    dsc->box_h = glyph.box_h;
    dsc->ofs_x = glyph.ofs_x;
    dsc->ofs_y = glyph.ofs_y;
    dsc->format = LV_FONT_GLYPH_FORMAT_A1;
    dsc->is_placeholder = 0;
    dsc->gid.index = gid;
    return true;
}

const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* dsc, struct _lv_draw_buf_t*) {
    const lv_font_fmt_txt_dsc_t* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(dsc->resolved_font->dsc);
    // Uses resolved_font, so a glyph from a fall-back takes its bits from the fall-back's own
    // bitmap.
    return &fdsc->glyph_bitmap[fdsc->glyph_dsc[dsc->gid.index].bitmap_index];
}

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    *dsc = {};
    for (const lv_font_t* f = font; f != nullptr; f = f->fallback) {
        if (f->get_glyph_dsc(f, dsc, letter, letter_next)) {
            dsc->resolved_font = f;
            return true;
        }
    }
    return false;
}

const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, struct _lv_draw_buf_t* draw_buf) {
    return dsc->resolved_font->get_glyph_bitmap(dsc, draw_buf);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t dsc;
    // 0 when no font in the chain has the letter.
    return lv_font_get_glyph_dsc(font, &dsc, letter, letter_next) ? dsc.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) { return font->line_height; }
