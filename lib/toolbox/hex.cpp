/*
 * Turns ASCII hex digits into values in three layers: one character to a nibble, two to a byte,
 * and a string of pairs to a byte array.
 */
#include "lib/toolbox/hex.h"

#include "core/check.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    vexo_check(nibble);
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    vexo_check(value);
    uint8_t high_nibble = 0;
    uint8_t low_nibble = 0;
    if (!hex_char_to_hex_nibble(hi, &high_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) return false;
    *value = static_cast<uint8_t>(high_nibble * 16 + low_nibble);
    return true;
}

bool hex_chars_to_uint8(const char* value_str, uint8_t* value) {
    vexo_check(value_str);
    vexo_check(value);
    bool result = false;
    // Stops at the first NUL in either slot, so "abc" yields just 0xAB and true, and an empty
    // string leaves result false; `value` needs room for half the text's length.
    for (const char* p = value_str; p[0] != '\0' && p[1] != '\0'; p += 2) {
        result = hex_char_to_uint8(p[0], p[1], value++);
        if (!result) break;
    }
    return result;
}
