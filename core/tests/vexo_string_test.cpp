/*
 * Exercises the VexoString C API: allocation, short texts held inside the object, geometric
 * growth, reserve, copying, operations whose source is the string's own text, printf, comparison,
 * searches, trimming, replacing and the fatal precondition checks. Each test wraps its strings in
 * Text, which frees them at scope end and converts implicitly to VexoString*, so the wrapper goes
 * straight into every C call. Heap behaviour is measured by reading test_heap_request_count before
 * and after a sequence of calls. test_heap_set_limit is used only to make the heap run out.
 */
#include "core/vexo_string.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_heap.h"

namespace {

// A string that frees itself at the end of a test.
class Text {
public:
    // The default "" gives an empty string. Construction goes through vexo_string_alloc_set_str,
    // so a null text is fatal, as the death test expects.
    explicit Text(const char* text = "")
        : string_(vexo_string_alloc_set_str(text)) {
    }
    ~Text() {
        vexo_string_free(string_);
    }
    // Copies are deleted so two wrappers can never free the same string.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // The implicit conversion lets a Text be passed to any vexo_string_* parameter, including the
    // source argument of set and cat.
    operator VexoString*() const {
        return string_;
    }
    std::string str() const {
        // Built from the pointer and the stored size rather than up to the first NUL, so the
        // comparison in each test covers the full length the string reports.
        return {vexo_string_get_cstr(string_), vexo_string_size(string_)};
    }

private:
    VexoString* string_;
};

// Returns -1, 0 or 1, e.g. sign(-7) is -1. The comparison tests check only the sign of the result,
// not its magnitude.
int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(VexoString, AllocatedStringsHoldTheirText) {
    VexoString* empty = vexo_string_alloc();
    EXPECT_TRUE(vexo_string_empty(empty));
    EXPECT_EQ(vexo_string_size(empty), 0u);
    EXPECT_STREQ(vexo_string_get_cstr(empty), "");
    vexo_string_free(empty);

    // "%04d" pads 42 to "0042", so the result is "fw-0042": 7 characters, and index 3 is the first
    // '0'.
    VexoString* formatted = vexo_string_alloc_printf("%s-%04d", "fw", 42);
    EXPECT_STREQ(vexo_string_get_cstr(formatted), "fw-0042");
    EXPECT_EQ(vexo_string_size(formatted), 7u);
    EXPECT_EQ(vexo_string_get_char(formatted, 3), '0');
    vexo_string_free(formatted);
}

TEST(VexoString, ShortTextsNeedNoHeapBlock) {
    // Counted before the Text is built, so the single request expected below is the allocation of
    // the object itself.
    size_t before = test_heap_request_count();
    Text text("abcde");
    vexo_string_push_back(text, 'f');
    // Keeps "ab", so the following cat builds "abcdef". Six characters plus the terminator still
    // fit inside the object.
    vexo_string_left(text, 2);
    vexo_string_cat_str(text, "cdef");
    EXPECT_EQ(text.str(), "abcdef");
    EXPECT_EQ(test_heap_request_count() - before, 1u); // the object itself

    // A seventh character no longer fits inside the object, which adds exactly one heap request.
    vexo_string_push_back(text, 'g');
    EXPECT_EQ(text.str(), "abcdefg");
    EXPECT_EQ(test_heap_request_count() - before, 2u);
}

TEST(VexoString, AppendingCharactersMovesTheTextToTheHeapAndGrowsGeometrically) {
    Text text;
    std::string expected;
    size_t before = test_heap_request_count();
    // ASSERT stops the test at the first mismatch instead of reporting up to 2000 failures.
    for(int i = 0; i < 2000; ++i) {
        char c = char('a' + i % 26);
        vexo_string_push_back(text, c);
        expected += c;
        ASSERT_STREQ(vexo_string_get_cstr(text), expected.c_str());
    }
    // Growing to 1.5 times the need from 8 bytes to 2001: about 14 blocks.
    EXPECT_LE(test_heap_request_count() - before, 16u);
}

TEST(VexoString, ReserveKeepsTheTextAndMovesItBackInsideWhenSmall) {
    Text text("abc");
    // 100 bytes is room for 99 characters and the terminator. The 96 pushes below bring "abc" to
    // exactly 99 characters.
    vexo_string_reserve(text, 100);
    size_t before = test_heap_request_count();
    for(int i = 0; i < 96; ++i) vexo_string_push_back(text, 'z');
    EXPECT_EQ(test_heap_request_count(), before); // the reserved block was enough
    EXPECT_EQ(vexo_string_size(text), 99u);

    vexo_string_reserve(text, 10); // never below size + 1
    EXPECT_EQ(text.str(), "abc" + std::string(96, 'z'));

    vexo_string_left(text, 5);
    // With five characters left, the request of 0 becomes size + 1 = 6 bytes, which fits inside
    // the object, so the text moves back out of the heap block.
    vexo_string_reserve(text, 0);
    EXPECT_EQ(text.str(), "abczz");
    before = test_heap_request_count();
    vexo_string_push_back(text, '!');
    EXPECT_EQ(text.str(), "abczz!");
    EXPECT_EQ(test_heap_request_count(), before); // inside the object again
}

TEST(VexoString, ResetEmptiesAndReleases) {
    // Long enough to sit in a heap block, so reset has a block to release. The cat afterwards
    // shows that the string is still usable.
    Text text("a text long enough for the heap");
    vexo_string_reset(text);
    EXPECT_TRUE(vexo_string_empty(text));
    EXPECT_STREQ(vexo_string_get_cstr(text), "");
    vexo_string_cat_str(text, "again");
    EXPECT_EQ(text.str(), "again");
}

TEST(VexoString, SetAndCatCopyTheirSource) {
    Text text("old");
    Text other("/ext/update/manifest.json");
    // set copies the text, so appending ".bak" to other afterwards leaves text unchanged. The cat
    // below does see the new suffix.
    vexo_string_set(text, other);
    vexo_string_cat_str(other, ".bak");
    EXPECT_EQ(text.str(), "/ext/update/manifest.json");
    vexo_string_set_str(text, "ab");
    vexo_string_cat(text, other);
    EXPECT_EQ(text.str(), "ab/ext/update/manifest.json.bak");
}

// Every call here reads from the string's own storage, which the same call overwrites or may
// reallocate. Trace: doubling gives 16 characters. Offset 10 points at 'c', giving "cdefgh".
// Replacing the first 2 characters with the whole 12-character text gives 12 + 10 = 22 characters.
// Wrapping in "<>" gives 24.
TEST(VexoString, OperationsOnTheStringsOwnText) {
    Text text("abcdefgh");
    vexo_string_cat(text, text);
    EXPECT_EQ(text.str(), "abcdefghabcdefgh");
    vexo_string_set(text, text);
    EXPECT_EQ(text.str(), "abcdefghabcdefgh");
    vexo_string_set_str(text, vexo_string_get_cstr(text) + 10);
    EXPECT_EQ(text.str(), "cdefgh");
    vexo_string_cat_str(text, vexo_string_get_cstr(text));
    EXPECT_EQ(text.str(), "cdefghcdefgh");
    vexo_string_replace_at(text, 0, 2, vexo_string_get_cstr(text));
    EXPECT_EQ(text.str(), "cdefghcdefghefghcdefgh");
    EXPECT_EQ(vexo_string_printf(text, "<%s>", vexo_string_get_cstr(text)), 24);
    EXPECT_EQ(text.str(), "<cdefghcdefghefghcdefgh>");
    vexo_string_cat_printf(text, "%s", vexo_string_get_cstr(text));
    EXPECT_EQ(text.str(), "<cdefghcdefghefghcdefgh><cdefghcdefghefghcdefgh>");
}

TEST(VexoString, PrintfReplacesAndCatPrintfAppends) {
    Text text("a long text that lives in a heap block");
    // printf returns the length of the new text: "7%" is 2. cat_printf returns only the number of
    // characters appended: " of radio" is 9.
    EXPECT_EQ(vexo_string_printf(text, "%d%%", 7), 2);
    EXPECT_EQ(text.str(), "7%");
    EXPECT_EQ(vexo_string_cat_printf(text, " of %s", "radio"), 9);
    EXPECT_EQ(text.str(), "7% of radio");
    EXPECT_EQ(vexo_string_printf(text, "%s", ""), 0);
    EXPECT_TRUE(vexo_string_empty(text));
}

// The "\xff" case expects a positive result against "a", so bytes must be compared as unsigned
// values. A signed char comparison would rank 0xff below 'a'.
TEST(VexoString, ComparisonIsBytewise) {
    struct Case {
        const char* left;
        const char* right;
        int sign;
    };
    const Case cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
        {"abc", "ab", 1},  {"", "", 0},        {"", "a", -1},     {"\xff", "a", 1},
    };
    for(const Case& c : cases) {
        Text left(c.left);
        Text right(c.right);
        EXPECT_EQ(sign(vexo_string_cmp(left, right)), c.sign) << c.left << " vs " << c.right;
        // cmp_str is held to exactly the same sign as cmp on every case.
        EXPECT_EQ(sign(vexo_string_cmp_str(left, c.right)), c.sign) << c.left << " vs " << c.right;
    }
}

TEST(VexoString, StartAndEnd) {
    Text text("917_radio.rps");
    EXPECT_TRUE(vexo_string_start_with_str(text, "917_"));
    // An empty prefix or suffix always matches. A pattern longer than the text, even one that
    // contains the whole text, never does.
    EXPECT_TRUE(vexo_string_start_with_str(text, ""));
    EXPECT_TRUE(vexo_string_start_with_str(text, "917_radio.rps"));
    EXPECT_FALSE(vexo_string_start_with_str(text, "917_radio.rps2"));
    EXPECT_FALSE(vexo_string_start_with_str(text, "radio"));
    EXPECT_TRUE(vexo_string_end_with_str(text, ".rps"));
    EXPECT_TRUE(vexo_string_end_with_str(text, ""));
    EXPECT_FALSE(vexo_string_end_with_str(text, "x917_radio.rps"));
    EXPECT_FALSE(vexo_string_end_with_str(text, ".bin"));
}

// Offsets in "/ext/a/b.tar": '/' at 0, 4 and 6, "b.tar" at 7, size 12. A start equal to size is
// allowed. An empty pattern and '\0' are both found (at start and at size respectively).
// search_rchar returns the last match at or after start, so '/' from 7 fails and 'e' from 2 fails.
TEST(VexoString, Searches) {
    Text text("/ext/a/b.tar");
    const size_t size = vexo_string_size(text);
    struct Case {
        size_t result;
        size_t expected;
    };
    const Case cases[] = {
        {vexo_string_search_str(text, "/", 0), 0},
        {vexo_string_search_str(text, "/", 1), 4},
        {vexo_string_search_str(text, "b.tar", 0), 7},
        {vexo_string_search_str(text, "b.tar", 8), VEXO_STRING_FAILURE},
        {vexo_string_search_str(text, "tarx", 0), VEXO_STRING_FAILURE},
        {vexo_string_search_str(text, "", 3), 3},
        {vexo_string_search_str(text, "", size), size},
        {vexo_string_search_char(text, '/', 1), 4},
        {vexo_string_search_char(text, 'z', 0), VEXO_STRING_FAILURE},
        {vexo_string_search_char(text, 'r', size), VEXO_STRING_FAILURE},
        {vexo_string_search_char(text, '\0', size), size},
        {vexo_string_search_char(text, '\0', 0), size},
        {vexo_string_search_rchar(text, '/', 0), 6},
        {vexo_string_search_rchar(text, '/', 7), VEXO_STRING_FAILURE},
        {vexo_string_search_rchar(text, 'e', 1), 1},
        {vexo_string_search_rchar(text, 'e', 2), VEXO_STRING_FAILURE},
        {vexo_string_search_rchar(text, '\0', size), size},
    };
    // All results are computed in the table first, so the case index is the only way to tell which
    // entry failed.
    for(size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result, cases[i].expected) << "case " << i;
}

TEST(VexoString, LeftAndRight) {
    Text text("hello");
    // left keeps the first n characters and clamps n to the size. right drops the first n
    // characters, and dropping more than the size leaves the string empty.
    vexo_string_left(text, 9);
    EXPECT_EQ(text.str(), "hello");
    vexo_string_right(text, 1);
    EXPECT_EQ(text.str(), "ello");
    vexo_string_left(text, 3);
    EXPECT_EQ(text.str(), "ell");
    vexo_string_right(text, 9);
    EXPECT_EQ(text.str(), "");

    Text heap("0123456789abcdef");
    // The 16-character text lives in a heap block. Dropping 10 keeps "abcdef", and left(heap, 0)
    // empties it.
    vexo_string_right(heap, 10);
    EXPECT_EQ(heap.str(), "abcdef");
    vexo_string_left(heap, 0);
    EXPECT_TRUE(vexo_string_empty(heap));
}

TEST(VexoString, Trim) {
    struct Case {
        const char* text;
        const char* chars;
        const char* expected;
    };
    // Only characters at the two ends are trimmed. The inner space in "a b" stays, and an empty
    // character set leaves the text unchanged.
    const Case cases[] = {
        {"  abc \r\n", " \n\r\t", "abc"},
        {" \t\r\n ", " \n\r\t", ""},
        {"", " ", ""},
        {"  a b  ", " ", "a b"},
        {"xxhixx", "x", "hi"},
        {"keep", "", "keep"},
    };
    for(const Case& c : cases) {
        Text text(c.text);
        vexo_string_trim(text, c.chars);
        EXPECT_EQ(text.str(), c.expected) << "'" << c.text << "'";
    }
}

TEST(VexoString, ReplaceAt) {
    Text text("/ext/update.bin");
    // replace_at(pos, len, text) swaps len characters at pos. "/ext/update.bin": (1, 3) swaps
    // "ext" for "bkp". (5, 6) swaps "update" for "fw". (7, 4) swaps ".bin" for the longer
    // ".dfu.partial".
    vexo_string_replace_at(text, 1, 3, "bkp");
    EXPECT_EQ(text.str(), "/bkp/update.bin");
    vexo_string_replace_at(text, 5, 6, "fw");
    EXPECT_EQ(text.str(), "/bkp/fw.bin");
    vexo_string_replace_at(text, 7, 4, ".dfu.partial");
    EXPECT_EQ(text.str(), "/bkp/fw.dfu.partial");
    // A position equal to the size with a length of 0 appends.
    vexo_string_replace_at(text, vexo_string_size(text), 0, "!");
    EXPECT_EQ(text.str(), "/bkp/fw.dfu.partial!");
    vexo_string_replace_at(text, 0, vexo_string_size(text), "");
    EXPECT_TRUE(vexo_string_empty(text));
}

TEST(VexoStringDeathTest, PreconditionsAreFatalWithTheFailedCondition) {
    Text text("hello");
    // EXPECT_DEATH runs the statement in a child process and matches its error output against the
    // pattern. Each pattern is the text of the failed condition. For replace_at(3, 3), 3 exceeds
    // size - pos = 2.
    EXPECT_DEATH(vexo_string_get_char(text, 5), "index < string->size");
    EXPECT_DEATH(vexo_string_search_char(text, 'h', 6), "start <= string->size");
    EXPECT_DEATH(vexo_string_search_rchar(text, 'h', 6), "start <= string->size");
    EXPECT_DEATH(vexo_string_search_str(text, "h", 6), "start <= string->size");
    EXPECT_DEATH(vexo_string_replace_at(text, 3, 3, "x"), "len <= string->size - pos");
    EXPECT_DEATH(vexo_string_replace_at(text, 6, 0, "x"), "pos <= string->size");
    EXPECT_DEATH(vexo_string_size(nullptr), "string != nullptr");
    EXPECT_DEATH(vexo_string_free(nullptr), "string != nullptr");
    EXPECT_DEATH(vexo_string_cat(text, nullptr), "string != nullptr");
    EXPECT_DEATH(vexo_string_set_str(text, nullptr), "cstr != nullptr");
    EXPECT_DEATH(vexo_string_alloc_set_str(nullptr), "cstr != nullptr");
    EXPECT_DEATH(vexo_string_trim(text, nullptr), "cstr != nullptr");
    EXPECT_DEATH(vexo_string_printf(text, nullptr), "cstr != nullptr");
}

TEST(VexoStringDeathTest, RunningOutOfHeapIsTheHeapsFatalError) {
    Text text("0123456789");
    EXPECT_DEATH(
        {
            test_heap_set_limit(64);
            for(int i = 0; i < 100; ++i) vexo_string_push_back(text, 'x');
        },
        "out of memory");
}

} // namespace
