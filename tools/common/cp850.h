// Names on the device's volumes are OEM code page 850 bytes (the device's other
// firmware reads the same volumes); people and host files speak UTF-8. The host tools
// translate at their edge with these two calls.
#ifndef KESTRUM_TOOLS_COMMON_CP850_H
#define KESTRUM_TOOLS_COMMON_CP850_H

#include <optional>
#include <string>
#include <string_view>

namespace kestrum::card {

// The code page 850 bytes of `utf8`, or none when it is not valid UTF-8 or holds a
// character the code page has no place for; `bad` then gets that character (as UTF-8,
// or as \xNN for a byte that is not UTF-8).
std::optional<std::string> cp850_from_utf8(std::string_view utf8, std::string* bad = nullptr);
std::string cp850_to_utf8(std::string_view cp850);
// Bytes of the UTF-8 character `text` begins with; 0 when it does not begin with one.
size_t utf8_char_length(std::string_view text);

}  // namespace kestrum::card

#endif
