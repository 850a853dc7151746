/*
 * Converts between UTF-8 and code page 850 using one table of Unicode values for bytes 0x80 to
 * 0xFF, while bytes below 0x80 pass through unchanged in both directions. next_code decodes and
 * validates a single UTF-8 character and serves both cp850_from_utf8 and utf8_char_length.
 * append_utf8 encodes in the other direction for cp850_to_utf8. Going to UTF-8 indexes the table
 * by byte, and coming from UTF-8 searches it for the code point.
 */
#include "tools/common/cp850.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace kestrum::card {
namespace {

// Unicode of the code page's bytes 0x80 to 0xFF; below 0x80 it is ASCII.
constexpr std::array<uint16_t, 128> kUpper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// At most three bytes are written, because every value cp850_to_utf8 passes here is below 0x10000.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One character of `text` from `at` (moved past it); none for bytes that are not
// UTF-8 (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
std::optional<uint32_t> next_code(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  uint32_t code = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // The lead byte's high bits give the length and the smallest code point that length may carry.
    // For example, 0xC3 0xA9 gives length 2 and code (0x03 << 6) | 0x29 = 0xE9, which is at least
    // 0x80.
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut short at the end of `text` fails here, before any byte past the end is read.
  if (at + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // This rejects overlong forms: 0xC0 0x80 decodes to 0, which is below the two-byte minimum of
  // 0x80.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  // `at` moves only on success, so after a failure it still points at the offending lead byte.
  at += length;
  return code;
}

}  // namespace

// It stops at the first failure, so `bad` only ever names the first offending character.
std::optional<std::string> cp850_from_utf8(std::string_view utf8, std::string* bad) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    const size_t start = at;
    const std::optional<uint32_t> code = next_code(utf8, at);
    if (!code) {
      if (bad) {
        char hex[8];
        // Only the lead byte of an invalid sequence is reported, since next_code left `at` on it.
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<uint8_t>(utf8[start]));
        *bad = hex;
      }
      return std::nullopt;
    }
    if (*code < 0x80) {
      out += static_cast<char>(*code);
      continue;
    }
    size_t index = 0;
    while (index < kUpper.size() && kUpper[index] != *code) ++index;
    if (index == kUpper.size()) {
      if (bad) *bad = std::string(utf8.substr(start, at - start));
      return std::nullopt;
    }
    out += static_cast<char>(0x80 + index);
  }
  return out;
}

// This reuses the decoder's checks, so overlong forms and surrogates also give 0.
size_t utf8_char_length(std::string_view text) {
  size_t at = 0;
  return text.empty() || !next_code(text, at) ? 0 : at;
}

std::string cp850_to_utf8(std::string_view cp850) {
  std::string out;
  for (const char c : cp850) {
    const auto byte = static_cast<uint8_t>(c);
    // Every byte has an entry, so this direction cannot fail.
    append_utf8(out, byte < 0x80 ? byte : kUpper[byte - 0x80]);
  }
  return out;
}

}  // namespace kestrum::card
