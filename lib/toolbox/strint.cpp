/*
 * Parses a magnitude and a sign flag from text, with a separate limit for each sign, and reports
 * sign, missing-digit and overflow errors. Outputs are written only on success. strint_to_uint32
 * passes 0 as the negative limit, so any '-' is a sign error.
 */
#include "lib/toolbox/strint.h"

#include "core/check.h"

namespace {

bool is_blank(char c) {
    // Space and the ASCII controls \t, \n, \v, \f and \r.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// 0..35 for a digit or letter, else a value no base accepts.
uint8_t digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    // 0xFF is never below a uint8_t base, so it always ends the digit loop.
    return 0xFF;
}

bool prefix_is(const char* text, char letter) {
    return text[0] == '0' && (text[1] == letter || text[1] == letter - 'a' + 'A');
}

}  // namespace

StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive) {
    vexo_check(str);
    const char* p = str;
    while (is_blank(*p)) ++p;

    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        // Only one sign is taken: "+-5" and "--5" are sign errors.
        if (*p == '+' || *p == '-') return StrintParseSignError;
    }
    if (negative && max_abs_negative == 0) return StrintParseSignError;

    // A prefix of another base than the one asked for is not skipped: "0b1" in base 16
    // is 0xB1, not 1.
    uint8_t implied = 10;
    // "0x" with no hex digit after it is an absence error, not 0.
    if (prefix_is(p, 'x') && (base == 0 || base == 16)) {
        implied = 16;
        p += 2;
    } else if (prefix_is(p, 'b') && (base == 0 || base == 2)) {
        implied = 2;
        p += 2;
    } else if (*p == '0') {
        // A leading 0 is skipped even when a base is given: in base 10, "010" reads as 10.
        implied = 8;
        p += 1;
    }
    if (base == 0) base = implied;

    const uint64_t limit = negative ? max_abs_negative : max_positive;
    uint64_t value = 0;
    bool any = false;
    for (uint8_t digit = digit_value(*p); digit < base; digit = digit_value(*++p)) {
        // The check runs before multiplying, so nothing wraps. With limit 4294967295, base 10 and
        // value 429496729, digit 5 passes (4294967290 <= 4294967290) and digit 6 fails (4294967290
        // > 4294967289).
        if (digit > limit || value > limit / base || value * base > limit - digit) return StrintParseOverflowError;
        value = value * base + digit;
        any = true;
    }
    // A lone "0" was taken as the octal prefix: it is the number 0.
    if (!any && implied != 8) return StrintParseAbsentError;

    if (abs_out) *abs_out = value;
    if (negative_out) *negative_out = negative;
    if (end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value = 0;
    const StrintParseError error = strint_to_uint64_internal(str, end, &value, nullptr, base, 0, UINT32_MAX);
    if (error == StrintParseNoError && out) *out = static_cast<uint32_t>(value);
    return error;
}
