/* Conversions between typed style values and lv_style_value_t, for the library's own
 * C++ sources (the generated setters and getters). */
#ifndef LV_STYLE_VALUE_H
#define LV_STYLE_VALUE_H

#include <type_traits>

#include "lv_style.h"

template <typename T>
lv_style_value_t lv_style_value_of(T value) {
    lv_style_value_t v{};
    if constexpr (std::is_same_v<T, lv_color_t>) {
        v.color = value;
    } else if constexpr (std::is_pointer_v<T>) {
        v.ptr = value;
    } else {
        v.num = static_cast<int32_t>(value);
    }
    return v;
}

template <typename T>
T lv_style_value_as(lv_style_value_t v) {
    if constexpr (std::is_same_v<T, lv_color_t>) {
        return v.color;
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<T>(v.ptr);
    } else {
        return static_cast<T>(v.num);
    }
}

#endif
