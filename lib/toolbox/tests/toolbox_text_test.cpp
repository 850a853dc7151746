// The toolbox's pure helpers: paths, strict number parsing, hex, colours, the filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/vexo_string.h"
#include "lib/toolbox/color.h"
#include "lib/toolbox/dsp.h"
#include "lib/toolbox/hex.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/strint.h"

namespace {

// Copies the text out and frees the string, so a check can build, read and release a VexoString in
// one expression.
std::string text_of(VexoString* string) {
    std::string text = vexo_string_get_cstr(string);
    vexo_string_free(string);
    return text;
}

// Blanks are trimmed from both sides and one slash joins the parts, with no trailing slash left.
TEST(Path, AppendConcatAndDirname) {
    VexoString* path = vexo_string_alloc_set_str(" /ext/ \t");
    path_append(path, "  /a/b/ \n");
    EXPECT_EQ(text_of(path), "/ext/a/b");

    struct Case {
        const char* path;
        const char* suffix;
        const char* joined;
    };
    // Slashes at the seam collapse to one while doubled slashes inside the suffix stay: "/ext//"
    // plus "//d//f" gives "/ext/d//f". An empty base still yields a leading slash.
    for (const Case& c : {Case{"/ext", "Manifest", "/ext/Manifest"}, Case{"/ext//", "//d//f", "/ext/d//f"},
                          Case{"", "x", "/x"}}) {
        VexoString* out = vexo_string_alloc();
        path_concat(c.path, c.suffix, out);
        EXPECT_EQ(text_of(out), c.joined) << c.path << " + " << c.suffix;
    }

    // A name without a slash comes back whole. A file at the root, and "/" itself, give the empty
    // string. A trailing slash is dropped before cutting. The earlier "old" content is always
    // replaced.
    const std::vector<std::pair<const char*, const char*>> dirnames = {
        {"/ext/update/pkg/update.json", "/ext/update/pkg"}, {"/update.json", ""}, {"update.json", "update.json"},
        {" /ext/dir/ ", "/ext"}, {"/", ""}};
    for (const auto& [full, dir] : dirnames) {
        VexoString* out = vexo_string_alloc_set_str("old");
        path_extract_dirname(full, out);
        EXPECT_EQ(text_of(out), dir) << full;
    }
}

// Dots pass only inside longer names ("a..b", "...a"). Any ".." or "..." component fails, even
// when padded with blanks, as do a backslash and a "." wrapped in whitespace. The empty path
// passes.
TEST(Path, ConfinedPathsCannotClimb) {
    for (const char* path : {"", "a", "a/b.txt", "./a", "/abs/x", "a..b/c", "...a", "a:b"}) {
        EXPECT_TRUE(path_is_confined(path)) << path;
    }
    for (const char* path : {"..", "../a", "a/../../b", "a/..", " ..", ".. /x", "a/.../b", "a\\b", "a/\t.\n"}) {
        EXPECT_FALSE(path_is_confined(path)) << path;
    }
}

TEST(Strint, ParsesStrictly) {
    struct Case {
        const char* text;
        uint8_t base;
        StrintParseError error;
        uint32_t value;
        size_t end;  // characters consumed
    };
    // Base 0 picks the base from a 0x, 0b or leading-0 prefix. Base 16 still takes "0X" but reads
    // "0b12" as hex digits. The end count includes leading blanks and the sign and stops at the
    // first non-digit: "0X1fz" stops at 4.
    const Case cases[] = {
        {"  42", 0, StrintParseNoError, 42, 4},
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0X1fz", 16, StrintParseNoError, 31, 4},
        {"010", 0, StrintParseNoError, 8, 3},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0b12", 16, StrintParseNoError, 0xB12, 4},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0", 10, StrintParseNoError, 0, 1},
        {"+7 ", 10, StrintParseNoError, 7, 2},
        {"4294967295", 10, StrintParseNoError, 4294967295U, 10},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"-1", 0, StrintParseSignError, 0, 0},
        {"+-1", 0, StrintParseSignError, 0, 0},
        {"4294967296", 0, StrintParseOverflowError, 0, 0},
        {"0x100000000", 0, StrintParseOverflowError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"-", 0, StrintParseSignError, 0, 0},
    };
    for (const Case& c : cases) {
        // Seeded so that rows with an error prove the output is left untouched.
        uint32_t value = 12345;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << c.text;
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
        } else {
            EXPECT_EQ(value, 12345U) << c.text << ": untouched on error";
        }
    }
}

// Negative and positive magnitudes have separate limits, here 128 and 127 as for an 8-bit signed
// value. "-128" gives magnitude 128 with the flag set, while "128" and "-129" overflow. The end
// and sign pointers may be null.
TEST(Strint, SignedLimitsAreSeparate) {
    uint64_t value = 0;
    bool negative = false;
    EXPECT_EQ(strint_to_uint64_internal("-128", nullptr, &value, &negative, 10, 128, 127), StrintParseNoError);
    EXPECT_EQ(value, 128U);
    EXPECT_TRUE(negative);
    EXPECT_EQ(strint_to_uint64_internal("128", nullptr, &value, &negative, 10, 128, 127), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint64_internal("-129", nullptr, &value, &negative, 10, 128, 127), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint64_internal("18446744073709551615", nullptr, &value, nullptr, 10, 0, UINT64_MAX),
              StrintParseNoError);
    EXPECT_EQ(value, UINT64_MAX);
}

TEST(Hex, CharsAndPairs) {
    uint8_t nibble = 0;
    EXPECT_TRUE(hex_char_to_hex_nibble('f', &nibble));
    EXPECT_EQ(nibble, 15);
    // These characters lie just outside the digit and letter ranges.
    for (char bad : {'g', 'G', '/', ':', '@', '`', ' '}) EXPECT_FALSE(hex_char_to_hex_nibble(bad, &nibble)) << bad;

    uint8_t bytes[4] = {};
    EXPECT_TRUE(hex_chars_to_uint8("0aFF", bytes));
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_TRUE(hex_chars_to_uint8("A05", bytes)) << "a trailing odd character is ignored";
    EXPECT_EQ(bytes[0], 0xA0);
    EXPECT_EQ(bytes[1], 0xFF) << "and nothing is written for it";
    // Empty and single-character input fail, as does any non-hex character in a pair.
    for (const char* bad : {"0g", "", "7", "00zz"}) EXPECT_FALSE(hex_chars_to_uint8(bad, bytes)) << bad;
}

TEST(ColorAndFilter, Values) {
    const Color color = color_hex_to_rgb(0x8C000A);
    EXPECT_EQ(color.r, 0x8C);
    EXPECT_EQ(color.g, 0x00);
    EXPECT_EQ(color.b, 0x0A);
    // A value above 24 bits stops on a vexo_check.
    EXPECT_DEATH(color_hex_to_rgb(0x1000000), "vexo_check failed");
    // The result moves the first value toward the second by the factor: 10 + 0.25 × (0 − 10) =
    // 7.5, and a factor of 1 gives the second value.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0F, 0.0F, 0.25F), 7.5F);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0F, 4.0F, 1.0F), 4.0F);
}

}  // namespace
