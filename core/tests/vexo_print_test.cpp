/*
 * Checks the image's printf-style engine against the host C library. Integer, length-modifier,
 * string, character and floating conversions are formatted by both and must match in text and
 * returned length. Behaviour the host does not share is checked against fixed strings instead: the
 * %p layout, %b, unknown letters and truncation limits. expect_as_host does the side-by-side
 * comparison, and format_image returns the engine's text alone. Collector and format_collected
 * drive the callback engine directly to see how its output is split into pieces.
 */
#include "core/print/vexo_print.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// The image's formatting entry points as the simulated board names them (image code
// calls them snprintf etc.; here the host's own are the reference).
extern "C" {
int kestrum_image_sprintf(char* buffer, const char* format, ...);
int kestrum_image_snprintf(char* buffer, size_t size, const char* format, ...);
}

namespace {

// Formats with the engine and with the host C library, which must agree.
template <typename... Args>
void expect_as_host(const char* format, Args... args) {
    // Both buffers are large enough for every case here, so neither side truncates and the lengths
    // compare the full output.
    char expected[1024];
    char actual[1024];
    int expected_length = snprintf(expected, sizeof(expected), format, args...);
    int actual_length = kestrum_image_snprintf(actual, sizeof(actual), format, args...);
    EXPECT_EQ(actual_length, expected_length) << "format " << format;
    EXPECT_STREQ(actual, expected) << "format " << format;
}

template <typename... Args>
std::string format_image(const char* format, Args... args) {
    char buffer[256];
    int length = kestrum_image_snprintf(buffer, sizeof(buffer), format, args...);
    // The returned length equals strlen only when the text fit in the 256-byte buffer, so this
    // also catches an unexpected truncation.
    EXPECT_EQ(size_t(length), strlen(buffer)) << "format " << format;
    return buffer;
}

TEST(VexoPrint, IntegersAsTheCLibrary) {
    const char* formats[] = {
        "%d",    "%i",     "%5d|",  "%-5d|",  "%05d",   "%+d",    "% d",     "%+ d",     "% 05d",
        "%.3d",  "%.0d|",  "%+.3d", "%8.3d|", "%-+8.3d|", "%08.3d", "%u",    "%o",       "%#o",
        "%#.0o", "%#5o|",  "%x",    "%#x",    "%X",     "%#X",    "%#010x", "%-#10x|",  "%.0x|",
        "%#.0x|", "%#8.4x|",
    };
    // INT_MIN and INT_MAX probe the sign and width limits. For %u, %o and %x, both sides read the
    // negative values as their unsigned bit patterns.
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 4096, INT_MAX, INT_MIN};
    for(const char* format : formats) {
        for(int value : values) expect_as_host(format, value);
    }
}

TEST(VexoPrint, LengthModifiersAsTheCLibrary) {
    // Arguments wider than the modifier are narrowed first: 300 as %hhd prints 44 (300 - 256), 511
    // as %hhu prints 255, and -1 as %hhx prints ff.
    expect_as_host("%hhd %hhu %hhx", 300, 511, -1);
    expect_as_host("%hd %hu %hx", 70000, 70000, -1);
    expect_as_host("%ld %lu %lx", LONG_MIN, ULONG_MAX, LONG_MAX);
    expect_as_host("%lld %llu %llo", LLONG_MIN, ULLONG_MAX, LLONG_MAX);
    expect_as_host("%jd %ju", INTMAX_MIN, UINTMAX_MAX);
    expect_as_host("%zu %zx %zd", SIZE_MAX, size_t(0xABCDEF), ptrdiff_t(-5));
    expect_as_host("%td %tu", ptrdiff_t(-7), ptrdiff_t(7));
    expect_as_host("%Lf %Le", 1.5L, -2.25L);
}

TEST(VexoPrint, TextAndWidthsAsTheCLibrary) {
    const char* formats[] = {"%s", "[%10s]", "[%-10s]", "%.2s|", "[%10.2s]", "[%.0s]", "[%-3.8s]"};
    for(const char* format : formats) {
        for(const char* text : {"", "hello", "kestrum updater"}) expect_as_host(format, text);
    }
    expect_as_host("%c%c%c [%3c] [%-3c]", 'a', 'b', 'c', 'd', 'e');
    expect_as_host("100%% done, %s%%", "50");
    // A negative width from * means left-justify, so -5 formats 42 as "42" padded to five
    // characters on the right.
    expect_as_host("[%*d] [%*d] [%-*d]", 5, 42, -5, 42, 4, 1);
    // A negative precision from * counts as no precision, so -1 prints 7 as plain "7". Width 9 and
    // precision 2 give 3.14159 as "     3.14".
    expect_as_host("[%.*d] [%.*d] [%*.*f]", 3, 7, -1, 7, 9, 2, 3.14159);
    expect_as_host("no conversions at all");
}

TEST(VexoPrint, FloatingPointAsTheCLibrary) {
    const char* formats[] = {
        "%f",     "%F",    "%.0f",   "%.1f",   "%.2f",   "[%10.3f]", "[%-10.3f]", "%+f",   "% f",
        "%010.2f", "%#.0f", "%.20f",  "%e",     "%E",     "%.0e",     "%#.0e",     "%.3e",  "[%12.4e]",
        "%.30e",  "%g",    "%G",     "%.0g",   "%.1g",   "%.3g",     "%.10g",     "%#g",   "%#.3g",
        "%.17g",  "[%012g]", "%a",   "%A",     "%.0a",   "%.1a",     "%.3a",      "%#a",   "[%015a]",
        "%+.2a",
    };
    // The values cover signed zeros, ties such as 2.5 and 0.125, the largest double, the smallest
    // subnormal, the smallest normal, both infinities and NaN.
    const double values[] = {
        0.0,      -0.0,       1.0,        -1.5,         0.5,        2.5,    0.1,
        M_PI,     1e-5,       1.5e-5,     123456.789,   1e15,       1e100,  1e-300,
        9.9999999, 0.000123456, 999999.5, 0.125,        1234567.0,  99.95,  0.0001,
        1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308, 1.0 / 3.0,
        INFINITY, -INFINITY, NAN,
    };
    for(const char* format : formats) {
        for(double value : values) {
            // The host gets this one wrong (see below).
            if(strcmp(format, "%#g") == 0 && value == 999999.5) continue;
            expect_as_host(format, value);
        }
    }
}

TEST(VexoPrint, AlternateGKeepsItsZerosWhenRoundingAddsADigit) {
    // Six significant digits, as for any other value; glibc prints "1.e+06" here.
    EXPECT_EQ(format_image("%#g", 999999.5), "1.00000e+06");
    // 9.9999999 rounds up to ten at six digits, and the alternate form keeps the four trailing
    // zeros.
    EXPECT_EQ(format_image("%#g", 9.9999999), "10.0000");
    // With three significant digits 99.95 becomes 100, and # keeps the decimal point even with no
    // digits after it.
    EXPECT_EQ(format_image("%#.3g", 99.95), "100.");
}

TEST(VexoPrint, RandomDoublesRoundAsTheCLibrary) {
    // A fixed seed makes the random values the same on every run, so a failure can be reproduced.
    std::mt19937_64 random(20240611);
    const char* formats[] = {"%.17g", "%.6e", "%f", "%.0f", "%g", "%.3a", "%.40g"};
    for(int i = 0; i < 1500; ++i) {
        uint64_t bits = random();
        double value;
        // Raw 64-bit patterns cover NaNs, infinities, subnormals and every exponent. memcpy avoids
        // reading the integer through a double pointer.
        memcpy(&value, &bits, sizeof(value));
        for(const char* format : formats) expect_as_host(format, value);
    }
    // Decimal ties and near-ties, where the rounding direction matters.
    for(int i = 0; i < 2000; ++i) {
        // A multiple of 0.125 below 25000, plus 0.5 divided by a power of two up to 2048, is exact
        // in binary. Such a value often lies exactly half-way between two printed values; for
        // example, 0.125 + 0.5 = 0.625 at %.2f.
        double value = double(random() % 200000) / 8.0 + 0.5 / double(1 << (random() % 12));
        for(const char* format : {"%.0f", "%.1f", "%.2f", "%.3e", "%.4g"}) expect_as_host(format, value);
    }
}

TEST(VexoPrint, PointerIsUpperCaseHexWithoutPrefixInAtLeastEightDigits) {
    // Small addresses are padded with zeros to eight digits, and a null pointer prints as eight
    // zeros.
    EXPECT_EQ(format_image("%p", reinterpret_cast<void*>(0x1234)), "00001234");
    EXPECT_EQ(format_image("%p", static_cast<void*>(nullptr)), "00000000");
    EXPECT_EQ(format_image("%p", reinterpret_cast<void*>(0x2000ABCD)), "2000ABCD");
    EXPECT_EQ(format_image("[%10p] [%-10p]", reinterpret_cast<void*>(0xbeef), reinterpret_cast<void*>(0xbeef)),
              "[  0000BEEF] [0000BEEF  ]");
    // Wider pointers print all their significant digits, still without a prefix.
    if(sizeof(void*) > 4) {
        EXPECT_EQ(format_image("%p", reinterpret_cast<void*>(uintptr_t(0x7F12345678AB))), "7F12345678AB");
    }
}

TEST(VexoPrint, BinaryConversion) {
    EXPECT_EQ(format_image("%b", 5u), "101");
    EXPECT_EQ(format_image("%b", 0u), "0");
    EXPECT_EQ(format_image("%#b", 5u), "0b101");
    // Like %#x, the 0b prefix is left off for zero.
    EXPECT_EQ(format_image("%#b", 0u), "0");
    EXPECT_EQ(format_image("%08b", 5u), "00000101");
    EXPECT_EQ(format_image("%#010b", 5u), "0b00000101");
    EXPECT_EQ(format_image("[%-6b]", 3u), "[11    ]");
    EXPECT_EQ(format_image("%.4b", 1u), "0001");
    // %hhb narrows the value to eight bits, so 0x1FF prints eight ones.
    EXPECT_EQ(format_image("%hhb", 0x1FFu), "11111111");
    EXPECT_EQ(format_image("%b", 0xFFFFFFFFu), std::string(32, '1'));
    EXPECT_EQ(format_image("%llb", 1ULL << 40), "1" + std::string(40, '0'));
}

TEST(VexoPrint, UnknownLetterIsWrittenAndConsumesNoArgument) {
    // The unknown letter is written as text and consumes no argument, so 7 still goes to %d.
    EXPECT_EQ(format_image("%k%d", 7), "k7");
    EXPECT_EQ(format_image("a%yb%s", "c"), "aybc");
    // "n" is unknown too: nothing is ever stored through an argument.
    EXPECT_EQ(format_image("ab%n|%s", "c"), "abn|c");
    // A conversion cut short by the end of the format writes nothing.
    EXPECT_EQ(format_image("50%"), "50");
    // Flags and a width followed by the end of the format are dropped as well.
    EXPECT_EQ(format_image("50%-08"), "50");
    EXPECT_EQ(format_image("%s is (null)", static_cast<const char*>(nullptr)), "(null) is (null)");
}

TEST(VexoPrint, OutputIsTerminatedWithinTheSizeAndTheFullLengthReturned) {
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    // Size 4 keeps three characters plus the terminator, and the return is the untruncated length,
    // 10.
    EXPECT_EQ(kestrum_image_snprintf(buffer, 4, "%s", "0123456789"), 10);
    EXPECT_STREQ(buffer, "012");
    // The byte after the terminator is still the '#' fill, so nothing is written past the size.
    EXPECT_EQ(buffer[4], '#');

    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(kestrum_image_snprintf(buffer, 1, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');

    // A null buffer with size 0 only measures the output; "0002.500" is eight characters.
    EXPECT_EQ(kestrum_image_snprintf(nullptr, 0, "%08.3f", 2.5), 8);

    memset(buffer, '#', sizeof(buffer));
    // Six digits and the terminator fill exactly seven bytes.
    EXPECT_EQ(kestrum_image_snprintf(buffer, 7, "%06d", 42), 6);
    EXPECT_STREQ(buffer, "000042");

    // sprintf has no limit.
    std::vector<char> large(5000, '#');
    // The padded 1 takes 4000 characters, '|' takes one, and 0.1 takes "0." plus 500 digits, 4503
    // in total. The last digit is '0' because the exact binary value of 0.1 has far fewer than 500
    // decimal places.
    EXPECT_EQ(kestrum_image_sprintf(large.data(), "%4000d|%.500f", 1, 0.1), 4503);
    EXPECT_EQ(strlen(large.data()), 4503u);
    EXPECT_EQ(large[4502], '0');
}

struct Collector {
    std::string text;
    int calls = 0;
};

void collect(const char* data, size_t size, void* context) {
    auto* collector = static_cast<Collector*>(context);
    // The engine must never pass an empty piece to the output.
    EXPECT_GT(size, 0u);
    collector->text.append(data, size);
    ++collector->calls;
}

int format_collected(Collector* collector, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Hands the va_list to the callback engine, which returns the total length as snprintf does.
    int result = vexo_print_vformat(collect, collector, format, args);
    va_end(args);
    return result;
}

TEST(VexoPrint, EngineWritesThroughTheOutputInPieces) {
    Collector collector;
    // "tick=" is five characters, 1234 left-justified in 40 gives 40, and "|" adds one: 46 in all.
    EXPECT_EQ(format_collected(&collector, "%s=%-40d|", "tick", 1234), 46);
    EXPECT_EQ(collector.text, "tick=1234" + std::string(36, ' ') + "|");
    // More than one call shows the engine hands output over in pieces rather than building one
    // string.
    EXPECT_GT(collector.calls, 1);
}

} // namespace
