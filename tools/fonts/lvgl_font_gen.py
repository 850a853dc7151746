#!/usr/bin/env python3
"""Generates the graphics library's bitmap fonts (lib/lvgl_addons/fonts/*.c).

The glyphs come from the X11 "misc-fixed" bitmap fonts of Debian's xfonts-base package
(public domain), converted from PCF to BDF with pcf2bdf. Each font takes its character
ranges from one BDF file; characters that file lacks come from the next file listed.
The output is the library's text-format font: glyph descriptions, character maps and
1 bit per pixel bitmaps packed row after row.

  tools/fonts/lvgl_font_gen.py            writes the font sources
  tools/fonts/lvgl_font_gen.py --check    fails when a source differs from what it would write
"""
import argparse
import gzip
import pathlib
import re
import subprocess
import sys
import tempfile

MISC = pathlib.Path("/usr/share/fonts/X11/misc")
OUT = pathlib.Path(__file__).resolve().parents[2] / "lib" / "lvgl_addons" / "fonts"

ASCII = list(range(0x20, 0x7F))
ARROWS = [0x25B6, 0x25B9, 0x25C3]
INFINITY = 0x221E

# name, line height, base line, fall-back font, sources in order of preference, characters
FONTS = [
    ("lv_font_tiny_6", 5, 1, None, ["4x6"], ASCII + [0x7F]),
    ("lv_font_tiny5_8", 7, 1, None, ["5x7"], ASCII + [INFINITY] + ARROWS),
    ("lv_font_cubic_12", 13, 4, "lv_font_tiny5_8", ["6x13"], ASCII + [INFINITY]),
    ("lv_font_ark_regular_10", 10, 2, None, ["6x10", "5x7"], ASCII + ARROWS),
    ("lv_font_ark_regular_20", 20, 4, None, ["10x20"], ASCII + ARROWS),
    ("lv_font_ark_numerals_regular_10", 7, 0, None, ["5x7"], list(range(0x30, 0x3B)) + [ord("h"), ord("m")]),
]


def load_bdf(name):
    """{code point: (advance, width, height, x offset, y offset, [row bits as strings])}"""
    with tempfile.TemporaryDirectory() as scratch:
        pcf = pathlib.Path(scratch) / f"{name}.pcf"
        pcf.write_bytes(gzip.decompress((MISC / f"{name}.pcf.gz").read_bytes()))
        bdf = subprocess.run(["pcf2bdf", str(pcf)], check=True, capture_output=True, text=True).stdout
    glyphs = {}
    for block in re.findall(r"STARTCHAR.*?ENDCHAR", bdf, re.S):
        code = int(re.search(r"ENCODING (-?\d+)", block).group(1))
        advance = int(re.search(r"DWIDTH (\d+)", block).group(1))
        w, h, x, y = map(int, re.search(r"BBX (-?\d+) (-?\d+) (-?\d+) (-?\d+)", block).groups())
        hex_rows = block.split("BITMAP", 1)[1].split("ENDCHAR")[0].split()
        rows = [bin(int(r, 16))[2:].zfill(len(r) * 4)[:w] for r in hex_rows]
        glyphs[code] = (advance, w, h, x, y, rows)
    return glyphs


def trim(glyph):
    """Drops blank rows and columns around the ink, keeping the glyph's place."""
    advance, w, h, x, y, rows = glyph
    ink = [(r, c) for r, row in enumerate(rows) for c, bit in enumerate(row) if bit == "1"]
    if not ink:
        return (advance, 0, 0, 0, 0, [])
    top, bottom = min(r for r, _ in ink), max(r for r, _ in ink)
    left, right = min(c for _, c in ink), max(c for _, c in ink)
    rows = [row[left:right + 1] for row in rows[top:bottom + 1]]
    return (advance, right - left + 1, bottom - top + 1, x + left, y + (h - 1 - bottom), rows)


def ranges(codes):
    """Consecutive runs of code points: [(start, length)]."""
    runs = []
    for code in codes:
        if runs and runs[-1][0] + runs[-1][1] == code:
            runs[-1][1] += 1
        else:
            runs.append([code, 1])
    return runs


def generate(name, line_height, base_line, fallback, sources, codes):
    fonts = [(source, load_bdf(source)) for source in sources]
    chosen = []
    for code in codes:
        for source, glyphs in fonts:
            if code in glyphs:
                chosen.append((code, source, trim(glyphs[code])))
                break
    codes = [code for code, _, _ in chosen]
    bitmap = []
    descriptions = ["    {.bitmap_index = 0, .adv_w = 0, .box_w = 0, .box_h = 0, .ofs_x = 0, .ofs_y = 0} /* id 0: none */"]
    for code, source, (advance, w, h, x, y, rows) in chosen:
        bits = "".join(rows)
        bits += "0" * (-len(bits) % 8)
        index = len(bitmap)
        bitmap += [int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)]
        descriptions.append(
            f"    {{.bitmap_index = {index}, .adv_w = {advance * 16}, .box_w = {w}, .box_h = {h}, "
            f".ofs_x = {x}, .ofs_y = {y}}} /* U+{code:04X} {source} */")
    cmaps = []
    glyph_id = 1
    for start, length in ranges(codes):
        cmaps.append(f"    {{.range_start = 0x{start:X}, .range_length = {length}, .glyph_id_start = {glyph_id}, "
                     ".unicode_list = NULL, .glyph_id_ofs_list = NULL, .list_length = 0, "
                     ".type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}")
        glyph_id += length
    bitmap_lines = [", ".join(f"0x{b:02X}" for b in bitmap[i:i + 16]) for i in range(0, len(bitmap), 16)]
    fallback_decl = f"LV_FONT_DECLARE({fallback})\n" if fallback else ""
    fallback_ref = f"&{fallback}" if fallback else "NULL"
    return f"""/* {name}: {len(chosen)} glyphs from the X11 misc-fixed fonts {", ".join(sources)} (Debian xfonts-base,
 * public domain). Line height {line_height}, base line {base_line}, 1 bit per pixel.
 * Generated by tools/fonts/lvgl_font_gen.py: edit the generator, not this file. */
#include "lib/lvgl_lite/lv_font.h"

{fallback_decl}
static const uint8_t glyph_bitmap[] = {{
    {(","+chr(10)+"    ").join(bitmap_lines)}}};

static const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {{
{("," + chr(10)).join(descriptions)}}};

static const lv_font_fmt_txt_cmap_t cmaps[] = {{
{("," + chr(10)).join(cmaps)}}};

static const lv_font_fmt_txt_dsc_t font_dsc = {{
    .glyph_bitmap = glyph_bitmap,
    .glyph_dsc = glyph_dsc,
    .cmaps = cmaps,
    .kern_dsc = NULL,
    .kern_scale = 0,
    .cmap_num = {len(cmaps)},
    .bpp = 1,
    .kern_classes = 0,
    .bitmap_format = LV_FONT_FMT_TXT_PLAIN,
}};

const lv_font_t {name} = {{
    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,
    .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,
    .line_height = {line_height},
    .base_line = {base_line},
    .subpx = 0,
    .kerning = 0,
    .underline_position = -1,
    .underline_thickness = 1,
    .dsc = &font_dsc,
    .fallback = {fallback_ref},
    .user_data = NULL,
}};
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    args = parser.parse_args()
    stale = []
    for spec in FONTS:
        text = generate(*spec)
        path = OUT / f"{spec[0]}.c"
        if args.check:
            if not path.exists() or path.read_text() != text:
                stale.append(str(path))
        else:
            path.write_text(text)
    if stale:
        print("not what the generator writes: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
