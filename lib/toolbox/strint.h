/* Strict parsing of integers from text: signs, prefixes and overflow are errors, not
 * silently wrapped values. */
#ifndef KESTRUM_LIB_TOOLBOX_STRINT_H
#define KESTRUM_LIB_TOOLBOX_STRINT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/* Parses a number after leading blanks: optional sign, a "0x", "0b" or "0" prefix that
 * picks the base when `base` is 0, then digits up to the first other character.
 * `end`, `abs_out` and `negative_out` may be none. A negative number is refused when
 * `max_abs_negative` is 0. */
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive);
/* Unsigned 32-bit form; `out` may be none. */
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif

#endif
