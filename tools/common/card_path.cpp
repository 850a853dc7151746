/*
 * Validates card names and turns UTF-8 paths into the storage service's code page 850 form one
 * name at a time. card_path_from_utf8 splits the path on '/', asks card_name_problem about each
 * name, and converts a name only after it passes. In the other direction, card_name_to_utf8 masks
 * control bytes before converting, and card_name_key folds names the way FatFs does so callers can
 * compare them. quoted and escaped build the readable form of the input that every refusal message
 * shows.
 */
#include "tools/common/card_path.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

// The library's header declares plain C functions without saying so.
extern "C" {
#include <ff.h>
}

#include "tools/common/cp850.h"

namespace kestrum::card {
namespace {

// exFAT's longest name, in characters (code page 850 has one byte for each).
constexpr size_t kMaxName = 255;
// Characters FAT and exFAT names cannot hold; '/' and '\' separate names.
constexpr std::string_view kForbidden = "\"*:<>?|\\";

bool is_control(char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; }

// Tab, newline and carriage return get their C escapes; any other byte becomes \xNN, so 0x1B gives
// \x1B.
std::string escaped(char c) {
  switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<uint8_t>(c));
      return hex;
    }
  }
}

}  // namespace

// Control and forbidden characters are valid code page 850, so conversion would let them through;
// they are checked first. Conversion then catches only bytes that are not UTF-8 and characters
// outside the page.
std::string card_name_problem(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name == ".") return "the name '.'";
  if (name == "..") return "the name '..', which would climb out of its folder";
  for (const char c : name) {
    if (is_control(c)) return "a control character (" + escaped(c) + ")";
    if (kForbidden.find(c) != std::string_view::npos) return std::string("the character ") + c;
  }
  std::string bad;
  const auto bytes = cp850_from_utf8(name, &bad);
  // The converter reports a byte that is not UTF-8 as \xNN and an unmappable character as itself,
  // so the prefix tells the two cases apart.
  if (!bytes && bad.rfind("\\x", 0) == 0) return "the byte " + bad + ", which is not UTF-8";
  if (!bytes) return "the character " + bad + " (code page 850 has no place for it)";
  if (bytes->size() > kMaxName) return "a name of " + std::to_string(bytes->size()) + " characters (255 at most)";
  if (name.back() == '.' || name.back() == ' ') return "a name that ends in a dot or a space";
  return {};
}

std::string card_path_from_utf8(std::string_view path) {
  const auto refuse = [&](const std::string& why) -> std::runtime_error {
    return std::runtime_error("card path " + quoted(path) + ": " + why);
  };
  if (path.empty() || path.front() != '/') throw refuse("begin it with /ext or /bkp");
  std::string out;
  // Each pass skips a run of '/' and takes the name up to the next one, so "/ext//a/" yields
  // "/ext/a". A path of slashes alone leaves `out` empty and returns "/".
  for (size_t at = 0; at < path.size();) {
    const size_t start = path.find_first_not_of('/', at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    const std::string problem = card_name_problem(name);
    if (!problem.empty()) throw refuse("names on the card cannot hold " + problem);
    out += '/';
    // The dereference holds because card_name_problem has just confirmed that this name converts.
    out += *cp850_from_utf8(name);
    at = end;
  }
  return out.empty() ? "/" : out;
}

bool card_path_is_top(std::string_view path) { return path.find('/', 1) == std::string_view::npos; }

std::string card_name_to_utf8(std::string_view cp850) {
  std::string shown(cp850);
  for (char& c : shown) {
    if (is_control(c)) c = '?';
  }
  return cp850_to_utf8(shown);
}

std::u32string card_name_key(std::string_view cp850) {
  std::u32string key;
  for (const char c : cp850) {
    const auto byte = static_cast<uint8_t>(c);
    // ASCII bytes are their own code points; higher bytes go through FatFs's table for its
    // configured code page before being upper-cased.
    key += static_cast<char32_t>(ff_wtoupper(byte < 0x80 ? byte : ff_oem2uni(byte, FF_CODE_PAGE)));
  }
  return key;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_char_length(text.substr(at));
    // A byte that starts no UTF-8 character is escaped on its own and the scan moves one byte on,
    // so bad input never stalls the loop.
    if (length == 0 || is_control(text[at])) {
      out += escaped(text[at++]);
    } else {
      out += text.substr(at, length);
      at += length;
    }
  }
  return out + "'";
}

}  // namespace kestrum::card
