/* Hexadecimal digits and byte strings. */
#ifndef KESTRUM_LIB_TOOLBOX_HEX_H
#define KESTRUM_LIB_TOOLBOX_HEX_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
/* Both characters must be hex digits. */
bool hex_char_to_uint8(char hi, char low, uint8_t* value);
/* Each pair of characters into the next byte of `value`, until the text ends or one
 * character is left; false at the first bad pair, and for a text without a pair. */
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);

#ifdef __cplusplus
}
#endif

#endif
