// The toolbox helpers that work on files, on the simulated board: CRC-32 of buffers
// and files with progress, and the JSON settings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/json_config.h"
#include "lib/toolbox/tests/toolbox_scenario.h"

namespace {

using toolbox_scenario::get;
using toolbox_scenario::put;
using toolbox_scenario::record;

// Fixture for the tests below that need the simulated card; each gets its lines from run(), which
// appears to end with "end" as every expected list shows.
class ToolboxFiles : public toolbox_scenario::CardTest {};

// Needs no card: the CRC is computed over memory only.
TEST(Crc32, KnownValueAndContinuation) {
    EXPECT_EQ(crc32_calc_buffer(0, "abc", 3), 0x352441C2U);
    // The standard CRC-32 check value; a result passed back in as the first argument continues the
    // same CRC over more bytes.
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926U);
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const uint32_t first = crc32_calc_buffer(0, text.data(), 10);
    EXPECT_EQ(crc32_calc_buffer(first, text.data() + 10, text.size() - 10), crc32_calc_buffer(0, text.data(), text.size()));
    // A null buffer of length zero leaves the start value, here 0, as it is.
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0U);
}

// Progress is reported only after each full 512-byte block, as a percentage of the file rounded
// down: for 1000 bytes one block gives 512*100/1000 = 51 and the 488-byte tail reports nothing;
// for 1024 bytes two blocks give 50 and 100; an empty file reports nothing.
TEST_F(ToolboxFiles, FileCrcReportsProgressPerFullBlock) {
    const auto lines = run([](Storage* storage) {
        for (size_t size : {size_t{1000}, size_t{1024}, size_t{0}}) {
            std::string data(size, '\0');
            for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
            put(storage, "/ext/crc.bin", data);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/crc.bin", FSAM_READ, FSOM_OPEN_EXISTING);
            storage_file_read(file, data.data(), 100);  // the calculation starts from the beginning anyway
            std::string progress;
            const uint32_t crc = crc32_calc_file(
                file, [](uint8_t percent, void* context) { *static_cast<std::string*>(context) += " " + std::to_string(percent); },
                &progress);
            // The file's CRC must equal the buffer CRC of the whole contents, despite the 100
            // bytes read first.
            record("size %zu crc ok %d progress%s", size, crc == crc32_calc_buffer(0, data.data(), size),
                   progress.c_str());
            storage_file_free(file);
        }
    });
    const std::vector<std::string> expected = {"size 1000 crc ok 1 progress 51", "size 1024 crc ok 1 progress 50 100",
                                               "size 0 crc ok 1 progress", "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ToolboxFiles, SettingsFileFallsBackToDefaultsAndWritesThemBack) {
    const auto lines = run([](Storage* storage) {
        struct Case {
            const char* name;
            const char* content;  // none: no file
        };
        // Every case where the key cannot be read as an int gives status 1 and the fallback, and
        // rewrites the file with the default alone. "present" shows that key lookup ignores letter
        // case and that a successful read leaves the file untouched.
        const Case cases[] = {{"absent", nullptr},        {"empty", ""},
                              {"not json", "{bright"},     {"wrong type", R"({"brightness": "high"})"},
                              {"not an object", "[1, 2]"}, {"present", R"({"BrightNess": 80, "other": 1})"},
                              // Eight levels of nesting parse; a ninth is refused, not parsed on the stack.
                              {"8 levels", R"({"brightness": 70, "x": [[[[[[[1]]]]]]]})"},
                              {"9 levels", R"({"brightness": 70, "x": [[[[[[[[1]]]]]]]]})"}};
        const int32_t fallback = 50;
        for (const Case& c : cases) {
            // Removing first keeps the defaults written by one case from becoming the next case's
            // input.
            storage_common_remove(storage, "/data/config.json");
            if (c.content) put(storage, "/data/config.json", c.content);
            int32_t value = -1;
            const JsonConfigStatus status =
                json_config_read_single_int("/data/config.json", "brightness", &value, &fallback);
            std::string file = get(storage, "/data/config.json");
            // The rewritten file holds newlines and tabs; turning them into spaces keeps each
            // record on one line, which is why the defaults show as two spaces before the key.
            for (char& ch : file) ch = (ch == '\n' || ch == '\t') ? ' ' : ch;
            record("%s: %d %d [%s]", c.name, status, value, file.c_str());
        }
        // No default: the value is left alone and nothing needs writing.
        storage_common_remove(storage, "/data/config.json");
        put(storage, "/data/config.json", "{}");
        int32_t value = -1;
        // Without a fallback the missing key still gives status 1, but value stays -1 and "{}" is
        // not rewritten.
        const JsonConfigStatus status = json_config_read_single_int("/data/config.json", "brightness", &value, nullptr);
        record("no default: %d %d [%s]", status, value, get(storage, "/data/config.json").c_str());
    });
    const std::vector<std::string> expected = {
        R"(absent: 1 50 [{  "brightness": 50 }])",
        R"(empty: 1 50 [{  "brightness": 50 }])",
        R"(not json: 1 50 [{  "brightness": 50 }])",
        R"(wrong type: 1 50 [{  "brightness": 50 }])",
        R"(not an object: 1 50 [{  "brightness": 50 }])",
        R"(present: 0 80 [{"BrightNess": 80, "other": 1}])",
        R"(8 levels: 0 70 [{"brightness": 70, "x": [[[[[[[1]]]]]]]}])",
        R"(9 levels: 1 50 [{  "brightness": 50 }])",
        "no default: 1 -1 [{}]",
        "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ToolboxFiles, SettingsWritesReplaceTheKeyAndFailWhereNoFileCanBe) {
    const auto lines = run([](Storage* storage) {
        put(storage, "/data/config.json", R"({"Brightness": 1, "keep": 2})");
        // The write finds "Brightness" regardless of case and replaces it, so the later read of
        // "BRIGHTNESS" sees 30 while "keep" survives.
        record("write %d", json_config_write_single_int("/data/config.json", "brightness", 30));
        int32_t value = 0;
        JsonConfigStatus status = json_config_read_single_int("/data/config.json", "BRIGHTNESS", &value, nullptr);
        record("read %d %d", status, value);
        int32_t keep = 0;
        JsonConfig* config = json_config_alloc();
        record("open %d", json_config_open(config, "/data/config.json"));
        status = json_config_read_int(config, "keep", &keep, nullptr);
        record("keep %d %d", status, keep);
        record("free %d", json_config_free(config));
        // A folder where the file should be: it can be neither opened nor written.
        storage_common_mkdir(storage, "/ext/cfgdir");
        const int32_t fallback = 7;
        value = 0;
        // A folder at the path gives status 2, yet value still receives the fallback 7.
        status = json_config_read_single_int("/ext/cfgdir", "brightness", &value, &fallback);
        record("dir read %d %d", status, value);
        // Writing to the folder's path fails with the same status 2.
        record("dir write %d", json_config_write_single_int("/ext/cfgdir", "brightness", 1));
    });
    const std::vector<std::string> expected = {"write 0", "read 0 30", "open 0", "keep 0 2", "free 0",
                                               "dir read 2 7", "dir write 2", "end"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
