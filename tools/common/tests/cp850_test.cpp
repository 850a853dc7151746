// The translation between UTF-8 and code page 850 against iconv's tables, and UTF-8
// that is not UTF-8; the device's own translation (of pax names, with FatFs's table)
// gives the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "lib/toolbox/card_name.h"
#include "tools/common/card_image.h"
#include "tools/common/cp850.h"
#include "tools/common/tool_process.h"

namespace {

using kestrum::card::cp850_from_utf8;
using kestrum::card::cp850_to_utf8;

TEST(Cp850, EveryByteMatchesIconvBothWays) {
  kestrum::test::ScratchDir scratch("cp850");
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  kestrum::test::write_file(scratch.file("cp850"), all);
  std::string utf8;
  ASSERT_EQ(kestrum::card::run_program({"iconv", "-f", "CP850", "-t", "UTF-8", scratch.file("cp850")}, &utf8), 0) << utf8;
  EXPECT_EQ(cp850_to_utf8(all), utf8);
  EXPECT_EQ(cp850_from_utf8(utf8), all);
}

TEST(Cp850, WhatItCannotHoldIsNamed) {
  struct Case {
    std::string utf8;
    std::string bad;
  };
  const Case cases[] = {
      {"日本", "日"},
      {"a\xE2\x82\xAC", "\xE2\x82\xAC"},  // the euro sign: not in 850 (it is in 858)
      {"caf\xE9", "\\xE9"},               // Latin-1, not UTF-8
      {"\xC3", "\\xC3"},                  // cut short
      {"\xC0\xAF", "\\xC0"},              // overlong '/'
      {"\xED\xA0\x80", "\\xED"},          // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4"},      // past U+10FFFF
  };
  for (const Case& c : cases) {
    std::string bad;
    EXPECT_EQ(cp850_from_utf8(c.utf8, &bad), std::nullopt) << c.utf8;
    EXPECT_EQ(bad, c.bad);
    // The device refuses the same names, and leaves them as they came.
    std::string name = c.utf8;
    EXPECT_EQ(card_name_from_utf8(name.data()), c.bad.rfind("\\x", 0) == 0 ? CardNameNotUtf8 : CardNameNotInCodePage)
        << c.utf8;
    EXPECT_EQ(name, c.utf8);
  }
}

TEST(Cp850, TheDevicesTranslationAgrees) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  std::string name = cp850_to_utf8(all);
  ASSERT_EQ(card_name_from_utf8(name.data()), CardNameOk);
  EXPECT_EQ(name.c_str(), all);
}

}  // namespace
