/*
 * Rectangle arithmetic on areas whose two corners are both inclusive, so a width is x2 - x1 + 1.
 * Intersection, join and the containment tests compare corners directly with min and max, without
 * checking that the areas are well formed.
 */
#include "lv_area.h"

#include <algorithm>

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    *area = {x1, y1, x2, y2};
}

int32_t lv_area_get_width(const lv_area_t* area) { return area->x2 - area->x1 + 1; }

int32_t lv_area_get_height(const lv_area_t* area) { return area->y2 - area->y1 + 1; }

uint32_t lv_area_get_size(const lv_area_t* area) {
    const int32_t w = lv_area_get_width(area);
    const int32_t h = lv_area_get_height(area);
    // An inverted area (x2 < x1 or y2 < y1) has a width or height of zero or less and reports size
    // 0; e.g. {0,0,9,4} gives 10 * 5 = 50.
    return w > 0 && h > 0 ? static_cast<uint32_t>(w) * static_cast<uint32_t>(h) : 0;
}

void lv_area_copy(lv_area_t* dest, const lv_area_t* src) { *dest = *src; }

void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs) {
    area->x1 += x_ofs;
    area->x2 += x_ofs;
    area->y1 += y_ofs;
    area->y2 += y_ofs;
}

// The result is written even when the areas do not meet, with crossed corners; e.g. {0,0,9,9} and
// {5,5,20,20} give {5,5,9,9}.
bool lv_area_intersect(lv_area_t* result, const lv_area_t* a, const lv_area_t* b) {
    const lv_area_t common = {std::max(a->x1, b->x1), std::max(a->y1, b->y1), std::min(a->x2, b->x2),
                              std::min(a->y2, b->y2)};
    *result = common;
    return common.x1 <= common.x2 && common.y1 <= common.y2;
}

void lv_area_join(lv_area_t* result, const lv_area_t* a, const lv_area_t* b) {
    *result = {std::min(a->x1, b->x1), std::min(a->y1, b->y1), std::max(a->x2, b->x2), std::max(a->y2, b->y2)};
}

bool lv_area_is_on(const lv_area_t* a, const lv_area_t* b) {
    return a->x1 <= b->x2 && a->x2 >= b->x1 && a->y1 <= b->y2 && a->y2 >= b->y1;
}

// The radius shrinks outer on every side before the test; with radius 0 the edges may touch.
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer, int32_t radius) {
    return inner->x1 >= outer->x1 + radius && inner->y1 >= outer->y1 + radius && inner->x2 <= outer->x2 - radius &&
           inner->y2 <= outer->y2 - radius;
}

// The radius argument is not used, so the test is a plain inclusive bounds check.
bool lv_area_is_point_on(const lv_area_t* area, const lv_point_t* point, int32_t) {
    return point->x >= area->x1 && point->x <= area->x2 && point->y >= area->y1 && point->y <= area->y2;
}
