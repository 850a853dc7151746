/*
 * Renders one draw task into a layer's draw buffer in software. lv_draw_sw_render_task builds a
 * Target from the layer and the task's clip area, returns when the clip area misses the buffer,
 * and otherwise passes the task's descriptor to the render function for its type. Each render
 * function walks pixels in screen coordinates and hands every covered pixel, with a colour and
 * opacity, to Target::blend. Target::blend drops pixels outside the clipped area and writes the
 * pixel in the buffer's colour format. Unknown task types and unhandled colour formats draw
 * nothing.
 */
#include "lv_draw_sw.h"

#include <stdlib.h>

#include <algorithm>

#include "lv_area.h"
#include "lv_color.h"
#include "lv_font.h"

namespace {

// Where pixels go: the layer's buffer, in screen coordinates, limited to the clip area.
class Target {
   public:
    // The buffer's area in screen coordinates starts at buf_area's corner and spans the buffer's
    // width and height: at (100, 50) a 20x10 buffer covers x 100..119 and y 50..59.
    Target(lv_layer_t* layer, const lv_area_t& clip) : layer_(layer) {
        const lv_draw_buf_t* buf = layer->draw_buf;
        const lv_area_t buf_area = {layer->buf_area.x1, layer->buf_area.y1,
                                    layer->buf_area.x1 + static_cast<int32_t>(buf->header.w) - 1,
                                    layer->buf_area.y1 + static_cast<int32_t>(buf->header.h) - 1};
        // When clip and buffer do not overlap, visible_ is false and lv_draw_sw_render_task
        // returns before clip_ is read.
        visible_ = lv_area_intersect(&clip_, &clip, &buf_area);
    }

    bool visible() const { return visible_; }
    const lv_area_t& clip() const { return clip_; }

    void blend(int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) const {
        // Pixels that are nearly transparent or outside the clipped area are skipped, so callers
        // may pass any coordinates.
        if (opa < LV_OPA_MIN || x < clip_.x1 || x > clip_.x2 || y < clip_.y1 || y > clip_.y2) return;
        const lv_draw_buf_t* buf = layer_->draw_buf;
        // Screen coordinates become buffer coordinates by subtracting the buffer area's corner.
        uint8_t* px = static_cast<uint8_t*>(
            lv_draw_buf_goto_xy(buf, x - layer_->buf_area.x1, y - layer_->buf_area.y1));
        switch (static_cast<lv_color_format_t>(buf->header.cf)) {
            case LV_COLOR_FORMAT_L8: {
                // The source colour becomes a grey of its luminance, and the old byte is read back
                // as a grey, so the mix works on equal channels and any one channel holds the
                // result.
                const lv_color_t grey_src = {lv_color_luminance(color), lv_color_luminance(color),
                                             lv_color_luminance(color)};
                const lv_color_t grey_dst = {px[0], px[0], px[0]};
                px[0] = opa >= LV_OPA_MAX ? grey_src.blue : lv_color_mix(grey_src, grey_dst, opa).blue;
                break;
            }
            case LV_COLOR_FORMAT_RGB888:
            case LV_COLOR_FORMAT_XRGB8888: {
                const lv_color_t dst = {px[0], px[1], px[2]};
                const lv_color_t out = opa >= LV_OPA_MAX ? color : lv_color_mix(color, dst, opa);
                // Bytes are stored blue, green, red; for XRGB8888 the fourth byte is left as it
                // was.
                px[0] = out.blue;
                px[1] = out.green;
                px[2] = out.red;
                break;
            }
            case LV_COLOR_FORMAT_ARGB8888: {
                // Over a transparent pixel the colour is taken as it is, with its opacity.
                const lv_color_t dst = {px[0], px[1], px[2]};
                const uint8_t dst_a = px[3];
                // The coverage of source over destination: opa 128 over an opaque pixel gives 128
                // + 255 * 127 / 255 = 255, and over a transparent one gives 128.
                const uint8_t out_a = static_cast<uint8_t>(opa + dst_a * (255 - opa) / 255);
                // The source's share of the new colour: 128 * 255 / 128 = 255 over transparency
                // (the colour as it is), 128 * 255 / 255 = 128 over an opaque pixel. A result of
                // zero coverage takes no source colour.
                const uint8_t mix = out_a == 0 ? 0 : static_cast<uint8_t>(opa * 255 / out_a);
                const lv_color_t out = lv_color_mix(color, dst, mix);
                px[0] = out.blue;
                px[1] = out.green;
                px[2] = out.red;
                px[3] = out_a;
                break;
            }
            default:
                break;
        }
    }

   private:
    lv_layer_t* layer_;
    lv_area_t clip_;
    bool visible_;
};

// Inside a rectangle with rounded corners: the pixel's centre within the corner circle
// (computed in half pixels, so no fractions are needed).
bool inside_rounded(const lv_area_t& a, int32_t radius, int32_t x, int32_t y) {
    if (x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return false;
    if (radius <= 0) return true;
    // cx is the x of the corner circle's centre on a pixel edge: left corners at x1 + radius,
    // right corners at x2 + 1 - radius, and INT32_MIN when x lies between the corners. For x 0..9
    // and radius 3: x 1 gives 3, x 8 gives 7, x 5 gives INT32_MIN.
    const int32_t cx = x < a.x1 + radius ? a.x1 + radius : (x > a.x2 - radius ? a.x2 + 1 - radius : INT32_MIN);
    const int32_t cy = y < a.y1 + radius ? a.y1 + radius : (y > a.y2 - radius ? a.y2 + 1 - radius : INT32_MIN);
    // Outside a corner row or a corner column the straight edges already hold the pixel.
    if (cx == INT32_MIN || cy == INT32_MIN) return true;
    // The centre x + 0.5 doubled is 2x + 1, compared with 2 * radius. For area 0..9 and radius 3,
    // pixel (0,0) gives 5*5 + 5*5 = 50 > 36 (cut off); (1,1) gives 18 (inside).
    const int64_t dx = 2 * static_cast<int64_t>(cx) - (2 * x + 1);
    const int64_t dy = 2 * static_cast<int64_t>(cy) - (2 * y + 1);
    return dx * dx + dy * dy <= 4 * static_cast<int64_t>(radius) * radius;
}

int32_t clamp_radius(const lv_area_t& a, int32_t radius) {
    const int32_t short_side = std::min(lv_area_get_width(&a), lv_area_get_height(&a));
    // A 10x6 area limits radius 5 to 3; a negative radius becomes 0.
    return std::max<int32_t>(0, std::min(radius, short_side / 2));
}

void render_rect(const Target& target, const lv_draw_rect_dsc_t& dsc, const lv_area_t& area) {
    // An inverted area draws nothing.
    if (area.x2 < area.x1 || area.y2 < area.y1) return;
    const int32_t radius = clamp_radius(area, dsc.radius);
    lv_area_t span;
    if (!lv_area_intersect(&span, &area, &target.clip())) return;
    lv_area_t inner = area;
    // A border that is too transparent to draw takes no width, so the background fills those
    // pixels instead.
    const int32_t bw = dsc.border_opa >= LV_OPA_MIN ? dsc.border_width : 0;
    // Only the sides named in border_side shrink the inner area.
    if (dsc.border_side & LV_BORDER_SIDE_LEFT) inner.x1 += bw;
    if (dsc.border_side & LV_BORDER_SIDE_RIGHT) inner.x2 -= bw;
    if (dsc.border_side & LV_BORDER_SIDE_TOP) inner.y1 += bw;
    if (dsc.border_side & LV_BORDER_SIDE_BOTTOM) inner.y2 -= bw;
    // The inner corners follow the outer ones, border width further in.
    const int32_t inner_radius = std::max<int32_t>(0, radius - bw);
    for (int32_t y = span.y1; y <= span.y2; y++) {
        for (int32_t x = span.x1; x <= span.x2; x++) {
            if (!inside_rounded(area, radius, x, y)) continue;
            // A border pixel lies in the outer shape but not in the inner one. When the border is
            // wider than half the area, the inner area inverts, inside_rounded rejects every
            // pixel, and all of the shape becomes border.
            const bool in_border = bw > 0 && !inside_rounded(inner, inner_radius, x, y);
            if (in_border) {
                target.blend(x, y, dsc.border_color, dsc.border_opa);
            } else if (dsc.bg_opa >= LV_OPA_MIN) {
                target.blend(x, y, dsc.bg_color, dsc.bg_opa);
            }
        }
    }
}

// Only 1-bit glyphs are drawn. The bit index runs on across rows because the rows have no padding:
// with box_w 5, row 1 column 0 is bit 5, which is byte 0 with mask 0x04.
void render_glyph(const Target& target, lv_font_glyph_dsc_t& glyph, int32_t x0, int32_t y0, lv_color_t color,
                  lv_opa_t opa) {
    if (glyph.format != LV_FONT_GLYPH_FORMAT_A1) return;
    const uint8_t* bits = static_cast<const uint8_t*>(lv_font_get_glyph_bitmap(&glyph, nullptr));
    uint32_t bit = 0;
    for (int32_t row = 0; row < glyph.box_h; row++) {
        for (int32_t col = 0; col < glyph.box_w; col++, bit++) {
            if (bits[bit >> 3] & (0x80 >> (bit & 7))) target.blend(x0 + col, y0 + row, color, opa);
        }
    }
}

void render_label(const Target& target, const lv_draw_label_dsc_t& dsc, const lv_area_t& area) {
    const lv_font_t* font = dsc.font;
    // Lines are broken at the area's width, and a line is stopped once its top is below the clip
    // area.
    const int32_t line_height = lv_font_get_line_height(font);
    const int32_t max_width = lv_area_get_width(&area);
    int32_t y = area.y1 + dsc.ofs_y;
    uint32_t start = 0;
    const uint32_t length = dsc.text_length;
    while (start < length && y <= target.clip().y2) {
        const uint32_t count =
            lv_text_get_next_line(dsc.text + start, length - start, font, dsc.letter_space, max_width, dsc.flag);
        int32_t x = area.x1 + dsc.ofs_x;
        if (dsc.align == LV_TEXT_ALIGN_CENTER || dsc.align == LV_TEXT_ALIGN_RIGHT) {
            // The space left on the line: for width 100 and a line of 60, centring adds 20 and
            // right alignment adds 40.
            const int32_t free = max_width - lv_text_get_line_width(dsc.text + start, count, font, dsc.letter_space);
            x += dsc.align == LV_TEXT_ALIGN_CENTER ? free / 2 : free;
        }
        uint32_t i = start;
        while (i < start + count) {
            // Advances i past the letter's encoded bytes.
            const uint32_t letter = lv_text_encoded_next(dsc.text, &i);
            if (letter == '\n' || letter == '\r' || letter == 0) continue;
            uint32_t peek = i;
            // The following letter, read from a copy of the index, is passed for kerning; it is 0
            // at the line's end.
            const uint32_t next = i < start + count ? lv_text_encoded_next(dsc.text, &peek) : 0;
            lv_font_glyph_dsc_t glyph;
            // A letter that no font in the fall-back chain has is skipped without advancing.
            if (!lv_font_get_glyph_dsc(font, &glyph, letter, next)) continue;
            const int32_t gx = x + glyph.ofs_x;
            // The base line is base_line rows above the line's bottom, and the box's bottom is
            // ofs_y above it. With line height 16, base_line 4, box_h 10 and ofs_y 0, the glyph's
            // top is y + 2.
            const int32_t gy = y + (line_height - font->base_line) - glyph.box_h - glyph.ofs_y;
            render_glyph(target, glyph, gx, gy, dsc.color, dsc.opa);
            x += glyph.adv_w + dsc.letter_space;
        }
        start += count;
        y += line_height + dsc.line_space;
    }
}

void render_line(const Target& target, const lv_draw_line_dsc_t& dsc) {
    // Bresenham; wider lines stamp a square brush on every point.
    int32_t x = dsc.p1.x;
    int32_t y = dsc.p1.y;
    const int32_t dx = abs(dsc.p2.x - x);
    const int32_t dy = -abs(dsc.p2.y - y);
    const int32_t sx = x < dsc.p2.x ? 1 : -1;
    const int32_t sy = y < dsc.p2.y ? 1 : -1;
    // The brush is split around the point: width 1 gives 0 and 0, width 4 gives 1 before and 2
    // after. Width 0 gives 0 and -1, so nothing is stamped.
    const int32_t before = (dsc.width - 1) / 2;
    const int32_t after = dsc.width - 1 - before;
    // err tracks the distance to the ideal line in both axes at once. Every point is walked, even
    // off the clip area, because blend does the clipping.
    int32_t err = dx + dy;
    for (;;) {
        for (int32_t by = y - before; by <= y + after; by++) {
            for (int32_t bx = x - before; bx <= x + after; bx++) target.blend(bx, by, dsc.color, dsc.opa);
        }
        // The end point is stamped before the loop stops, so both end points are drawn.
        if (x == dsc.p2.x && y == dsc.p2.y) break;
        const int32_t e2 = 2 * err;
        // When both steps are taken the line moves diagonally.
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void render_image(const Target& target, const lv_draw_image_dsc_t& dsc, const lv_area_t& area) {
    const lv_image_header_t* header = static_cast<const lv_image_header_t*>(dsc.src);
    // dsc.src must start with an image header; other sources draw nothing.
    if (header->magic != LV_IMAGE_HEADER_MAGIC) return;
    // lv_draw_buf_t and lv_image_dsc_t both start with the header, then size and data.
    const uint8_t* data = static_cast<const lv_draw_buf_t*>(dsc.src)->data;
    const lv_color_format_t cf = static_cast<lv_color_format_t>(header->cf);
    const uint32_t px_size = lv_color_format_get_size(cf);
    lv_area_t span;
    if (!lv_area_intersect(&span, &area, &target.clip())) return;
    for (int32_t y = span.y1; y <= span.y2; y++) {
        const int32_t sy = y - area.y1;
        // The image's top-left corner is at the area's top-left corner; rows and columns beyond
        // the image's size end the walk, so a larger area draws only the image.
        if (sy >= static_cast<int32_t>(header->h)) break;
        for (int32_t x = span.x1; x <= span.x2; x++) {
            const int32_t sx = x - area.x1;
            if (sx >= static_cast<int32_t>(header->w)) break;
            // Rows are found by the header's stride, not by width times pixel size.
            const uint8_t* p = data + sy * header->stride + sx * px_size;
            lv_color_t color;
            lv_opa_t opa = dsc.opa;
            switch (cf) {
                case LV_COLOR_FORMAT_L8:
                    color = {p[0], p[0], p[0]};
                    break;
                case LV_COLOR_FORMAT_A8:
                    color = dsc.recolor;
                    // A8 pixels carry only coverage, which scales the opacity: opa 255 with a byte
                    // of 128 gives 128. The colour is the recolour.
                    opa = static_cast<lv_opa_t>(opa * p[0] / 255);
                    break;
                case LV_COLOR_FORMAT_ARGB8888:
                    color = {p[0], p[1], p[2]};
                    opa = static_cast<lv_opa_t>(opa * p[3] / 255);
                    break;
                default:
                    // Other formats, RGB888 and XRGB8888 among them, take their first three bytes
                    // as the colour and are fully opaque.
                    color = {p[0], p[1], p[2]};
                    break;
            }
            // Recolouring moves each pixel towards dsc.recolor by recolor_opa; it runs after the
            // switch, so an A8 pixel, already the recolour, is mixed with itself.
            if (dsc.recolor_opa >= LV_OPA_MIN) color = lv_color_mix(dsc.recolor, color, dsc.recolor_opa);
            target.blend(x, y, color, opa);
        }
    }
}

}  // namespace

void lv_draw_sw_render_task(lv_layer_t* layer, const lv_draw_task_t* task) {
    const Target target(layer, task->clip_area);
    if (!target.visible()) return;
    switch (task->type) {
        case LV_DRAW_TASK_TYPE_FILL:
            render_rect(target, task->dsc.rect, task->area);
            break;
        case LV_DRAW_TASK_TYPE_LABEL:
            render_label(target, task->dsc.label, task->area);
            break;
        case LV_DRAW_TASK_TYPE_LINE:
            render_line(target, task->dsc.line);
            break;
        case LV_DRAW_TASK_TYPE_IMAGE:
            render_image(target, task->dsc.image, task->area);
            break;
        default:
            break;
    }
}
