// Tar extraction on the simulated board: archives made by GNU tar and by hand, plain
// and in the compressed container made with the heatshrink tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/toolbox/tar/tar_archive.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "tests/third_party/tar_tools.h"
#include "tests/third_party/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using kestrum::test::read_file;
using kestrum::test::run_tool;
using kestrum::test::ScratchDir;
using kestrum::test::write_file;
using toolbox_scenario::get;
using toolbox_scenario::put;
using toolbox_scenario::record;

// --- archives made by hand ----------------------------------------------------------------

// Writes the header's checksum over its other bytes.
std::string sealed(std::string h) {
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<uint8_t>(c);
    std::snprintf(&h[148], 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

std::string header(const std::string& name, char type, uint64_t size) {
    std::string h(512, '\0');
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(&h[100], 8, "%07o", 0644);
    std::snprintf(&h[108], 8, "%07o", 0);
    std::snprintf(&h[116], 8, "%07o", 0);
    std::snprintf(&h[124], 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(&h[136], 12, "%011o", 0);
    h[156] = type;
    std::memcpy(&h[257], "ustar\0" "00", 8);
    return sealed(h);
}

std::string entry(const std::string& name, char type, const std::string& data = "") {
    return header(name, type, data.size()) + data + std::string((512 - data.size() % 512) % 512, '\0');
}

const std::string kEnd(1024, '\0');

// A GNU long-name record and the entry it names.
std::string gnu_long(const std::string& name, char type, const std::string& data = "") {
    return entry("././@LongLink", 'L', name + '\0') + entry(name.substr(0, 100), type, data);
}

// A pax record: "length key=value\n", the length counting itself.
std::string pax_record(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::string length = std::to_string(body.size() + 1);
    if (std::to_string(body.size() + length.size()).size() != length.size()) length = std::to_string(body.size() + 2);
    return std::to_string(body.size() + length.size()) + body;
}

// The compressed container around `tar`, made with the heatshrink tool.
std::string compressed(const std::string& tar, int window, int lookahead, uint8_t version = 1) {
    ScratchDir dir("hsds");
    write_file(dir / "in.tar", tar);
    const auto result = run_tool({HEATSHRINK_TOOL, "-e", "-w", std::to_string(window), "-l", std::to_string(lookahead),
                                  (dir / "in.tar").string(), (dir / "out.hs").string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::string container = "HSDS";
    container += static_cast<char>(version);
    container += static_cast<char>(window);
    container += static_cast<char>(lookahead);
    return container + read_file(dir / "out.hs");
}

// --- the scenario: put the archive on the card, unpack it into /ext/out -------------------

inline std::string g_archive;
inline TarOpenMode g_mode = TarOpenModeRead;
inline bool g_skip_directories = false;
// Expected files (path below /ext/out and contents) and directories, for the comparison.
inline std::map<std::string, std::string> g_files;
inline std::vector<std::string> g_dirs;
inline std::vector<std::string> g_absent;
inline bool g_count_writes = false;

// The card's write commands (single and multiple block) since the log was cleared.
size_t card_writes() {
    size_t writes = 0;
    for (const SimSdCommand& command : sim_sdmmc_command_log()) {
        writes += !command.app && (command.index == 24 || command.index == 25);
    }
    return writes;
}

bool no_directories(const char*, bool is_directory, void*) {
    return !is_directory;
}

void unpack_body(Storage* storage) {
    put(storage, "/ext/archive.tar", g_archive);
    storage_common_mkdir(storage, "/ext/out");
    TarArchive* archive = tar_archive_alloc(storage);
    const bool opened = tar_archive_open(archive, "/ext/archive.tar", g_mode);
    record("open %d", opened);
    if (opened) {
        if (g_skip_directories) tar_archive_set_file_callback(archive, no_directories, nullptr);
        const uint32_t start = sync_scenario::now();
        sim_sdmmc_clear_command_log();
        const bool unpacked = tar_archive_unpack_to(archive, "/ext/out", nullptr);
        record("unpack %d", unpacked);
        if (g_count_writes) record("card writes %zu", card_writes());
        // Ten waits of 25 ms, on top of the card's own time.
        if (g_skip_directories) record("waited 250 ms %d", sync_scenario::now() - start >= 250);
        int32_t processed = -1;
        int32_t total = -1;
        tar_archive_get_read_progress(archive, &processed, &total);
        record("progress within %d", processed > 0 && processed <= total && total == static_cast<int32_t>(g_archive.size()));
    }
    tar_archive_free(archive);
    int differ = 0;
    for (const auto& [name, data] : g_files) {
        const std::string path = "/ext/out/" + name;
        if (get(storage, path.c_str()) != data) {
            record("differs %s", name.c_str());
            ++differ;
        }
    }
    for (const std::string& dir : g_dirs) {
        FileInfo info = {};
        const std::string path = "/ext/out/" + dir;
        if (storage_common_stat(storage, path.c_str(), &info) != FSE_OK || !file_info_is_dir(&info)) {
            record("no dir %s", dir.c_str());
            ++differ;
        }
    }
    for (const std::string& path : g_absent) {
        if (storage_common_stat(storage, path.c_str(), nullptr) != FSE_NOT_EXIST) record("present %s", path.c_str());
    }
    record("%zu files %zu dirs checked, %d differ", g_files.size(), g_dirs.size(), differ);
}

class TarArchiveTest : public toolbox_scenario::CardTest {
   protected:
    void SetUp() override {
        g_archive.clear();
        g_mode = TarOpenModeRead;
        g_skip_directories = false;
        g_files.clear();
        g_dirs.clear();
        g_absent.clear();
        g_count_writes = false;
    }
    // Runs the unpack; the records, and the log lines of the tar module.
    static std::pair<std::vector<std::string>, std::vector<std::string>> unpack() {
        const SimResult result = run_result(unpack_body);
        EXPECT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
        std::vector<std::string> log;
        std::istringstream lines(result.console);
        for (std::string line; std::getline(lines, line);) {
            const size_t tag = line.find("[TarArch] ");
            if (tag != std::string::npos) {
                std::string text = line.substr(tag + 10);
                while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
                const size_t reset = text.find("\033[0m");
                log.push_back(reset == std::string::npos ? text : text.substr(reset + 4));
            }
        }
        return {storage_scenario::records(result), log};
    }
};

// --- the common tar writers, and the heatshrink tool ------------------------------------

struct Interop {
    size_t writer;  // in tar_writers()
    int window;     // 0: plain
    int lookahead;
};

class TarInterop : public TarArchiveTest, public ::testing::WithParamInterface<Interop> {};

TEST_P(TarInterop, UnpacksByteIdenticalToTheSourceFolder) {
    const Interop param = GetParam();
    const kestrum::test::TarWriter writer = kestrum::test::tar_writers()[param.writer];
    ScratchDir dir("tar-interop");
    const fs::path src = dir / "src";
    fs::create_directories(src / "tree/a/b/c");
    fs::create_directories(src / "tree/emptydir");
    std::map<std::string, std::string> made = {{"tree/empty.bin", ""},
                                               {"tree/a/block.bin", std::string(512, 'x')},
                                               {"tree/a/b/over.bin", std::string(512 * 2 + 1, 'y')},
                                               {"tree/a/b/c/large.bin", std::string(40000, '\0')},
                                               {"tree/readme.txt", "resources\n"}};
    for (size_t i = 0; i < made["tree/a/b/c/large.bin"].size(); ++i) {
        made["tree/a/b/c/large.bin"][i] = static_cast<char>((i * 31) ^ (i >> 7));
    }
    for (const std::string& path : kestrum::test::long_tar_paths("tree", writer.path_limit)) made[path] = path;
    for (const auto& [name, data] : made) {
        fs::create_directories((src / name).parent_path());
        write_file(src / name, data);
    }
    const std::string tar_path = (dir / "a.tar").string();
    const auto result = run_tool(kestrum::test::tar_command(writer, tar_path, src.string(), "tree"));
    ASSERT_EQ(result.exit_code, 0) << result.output;

    // The source folder is the reference: every file and folder in it.
    for (const auto& item : fs::recursive_directory_iterator(src)) {
        const std::string name = fs::relative(item.path(), src).string();
        if (item.is_directory()) {
            g_dirs.push_back(name);
        } else {
            g_files[name] = read_file(item.path());
        }
    }
    g_dirs.push_back("tree");
    ASSERT_EQ(g_files, made);

    g_archive = read_file(tar_path);
    if (param.window) {
        g_archive = compressed(g_archive, param.window, param.lookahead);
        g_mode = TarOpenModeReadHeatshrink;
    }
    const auto [records, log] = unpack();
    const std::vector<std::string> expected = {
        "open 1", "unpack 1", "progress within 1",
        std::to_string(g_files.size()) + " files " + std::to_string(g_dirs.size()) + " dirs checked, 0 differ", "end"};
    EXPECT_EQ(records, expected);
    // Nothing skipped and nothing refused, in silence or not.
    const std::vector<std::string> expected_log = {"Restoring '/ext/out'"};
    EXPECT_EQ(log, expected_log);
}

std::vector<Interop> interop_cases() {
    std::vector<Interop> cases;
    for (size_t i = 0; i < kestrum::test::tar_writers().size(); ++i) cases.push_back({i, 0, 0});
    // Compressed, with GNU tar's ustar and gnu formats and with a pax archive.
    cases.push_back({1, 8, 4});
    cases.push_back({2, 10, 5});
    cases.push_back({1, 13, 4});
    cases.push_back({7, 9, 5});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Writers, TarInterop, ::testing::ValuesIn(interop_cases()), [](const auto& info) {
    return std::string(kestrum::test::tar_writers()[info.param.writer].name) +
           (info.param.window
                ? "_hs" + std::to_string(info.param.window) + "_" + std::to_string(info.param.lookahead)
                : "_plain");
});

// --- entries and bad input --------------------------------------------------------------

TEST_F(TarArchiveTest, DirectoriesFilesAndEntriesWithoutDataToSkip) {
    // A symbolic link, a device and a FIFO carry nothing the card could hold: skipped,
    // and said so. A v7 regular file (type NUL) and a contiguous one are files.
    g_archive = entry("./", '5') + entry("./d/", '5') + entry("d/f", '0', "data") + entry("d/", '5') +
                entry("link", '2') + entry("dev", '3') + entry("fifo", '6') + entry("././g", '0', "gee") +
                entry("v7", '\0', "seven") + entry("d/contiguous", '7', "c") + entry("ok", '0', "fine") + kEnd;
    g_files = {{"d/f", "data"}, {"g", "gee"}, {"v7", "seven"}, {"d/contiguous", "c"}, {"ok", "fine"}};
    g_dirs = {"d"};
    g_absent = {"/ext/out/link", "/ext/out/dev", "/ext/out/fifo"};
    const auto [records, log] = unpack();
    const std::vector<std::string> expected_records = {"open 1", "unpack 1", "progress within 1",
                                                       "5 files 1 dirs checked, 0 differ", "end"};
    EXPECT_EQ(records, expected_records);
    const std::vector<std::string> expected_log = {
        "Restoring '/ext/out'", "not extracting unsupported type \"link\"",
        "not extracting unsupported type \"dev\"", "not extracting unsupported type \"fifo\""};
    EXPECT_EQ(log, expected_log);
}

// An entry that cannot be installed ends the walk with its error: what came before it
// stays, nothing after it is written, nothing lands outside the destination.
struct Refused {
    const char* name;
    std::string entry;
    std::string error;
};

std::vector<Refused> refused_entries() {
    const std::string long_component(256, 'c');
    auto climbing = [](const std::string& name) {
        return Refused{"", entry(name, '0', "x"), "refusing entry \"" + name + "\": outside the destination"};
    };
    auto unholdable = [](const std::string& name) {
        return Refused{"", entry(name, '0', "x"), "refusing entry \"" + name + "\": a name the card cannot hold"};
    };
    std::vector<Refused> cases = {
        climbing("../evil"),
        climbing("/abs"),
        climbing("d/../../up"),
        climbing("c:drive"),
        climbing("d\\..\\..\\bs"),
        climbing(" ../sp"),
        climbing("d/.. /../dots"),
        unholdable("what?"),
        unholdable("tab\tname"),
        {"", gnu_long("d/" + long_component, '0', "x"),
         "refusing entry \"d/" + long_component + "\": a name the card cannot hold"},
        {"", entry("hard", '1'), "cannot install \"hard\": type '1' with 0 bytes"},
        {"", entry("sparse", 'S', "data"), "cannot install \"sparse\": type 'S' with 4 bytes"},
        {"", entry("symlink_with_data", '2', "target"), "cannot install \"symlink_with_data\": type '2' with 6 bytes"},
        // A pax path is UTF-8: the euro sign is not in the card's code page, and a lone
        // 0x82 ("é" in the code page) is not UTF-8.
        {"", entry("p", 'x', pax_record("path", "price\xE2\x82\xAC")) + entry("price", '0', "x"),
         "refusing entry \"price\xE2\x82\xAC\": a name the card cannot hold (its code page lacks a character)"},
        {"", entry("p", 'x', pax_record("path", "caf\x82")) + entry("cafe", '0', "x"),
         "refusing entry \"caf\x82\": a pax name that is not UTF-8"},
    };
    const char* names[] = {"parent",     "absolute",       "climbs_back",      "drive",       "backslashes",
                           "blank_dots", "dots_and_blank", "question_mark",    "tab",         "component_of_256",
                           "hard_link",  "sparse_with_data", "symlink_with_data", "pax_euro_sign",
                           "pax_not_utf8"};
    for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i];
    return cases;
}

class TarRefused : public TarArchiveTest, public ::testing::WithParamInterface<int> {};

TEST_P(TarRefused, FailsTheWalk) {
    const Refused refused = refused_entries()[static_cast<size_t>(GetParam())];
    g_archive = entry("d/", '5') + entry("before", '0', "1") + refused.entry + entry("after", '0', "2") + kEnd;
    g_files = {{"before", "1"}};
    g_dirs = {"d"};
    g_absent = {"/ext/out/after", "/ext/evil", "/ext/up", "/ext/bs", "/ext/sp", "/ext/dots", "/ext/out/hard",
                "/ext/out/sparse"};
    const auto [records, log] = unpack();
    const std::vector<std::string> expected_records = {"open 1", "unpack 0", "progress within 1",
                                                       "1 files 1 dirs checked, 0 differ", "end"};
    EXPECT_EQ(records, expected_records);
    const std::vector<std::string> expected_log = {"Restoring '/ext/out'", refused.error};
    EXPECT_EQ(log, expected_log);
}

INSTANTIATE_TEST_SUITE_P(Entries, TarRefused, ::testing::Range(0, static_cast<int>(refused_entries().size())),
                         [](const auto& info) {
                             return std::string(refused_entries()[static_cast<size_t>(info.param)].name);
                         });

TEST_F(TarArchiveTest, FilesOfSkippedDirectoriesFailAfterTenAttempts) {
    g_archive = entry("d/", '5') + entry("d/f", '0', "data") + kEnd;
    g_skip_directories = true;
    g_absent = {"/ext/out/d"};
    const auto [records, log] = unpack();
    const std::vector<std::string> expected_records = {"open 1", "unpack 0", "waited 250 ms 1", "progress within 1",
                                                       "0 files 0 dirs checked, 0 differ", "end"};
    EXPECT_EQ(records, expected_records);
    std::vector<std::string> expected_log = {"Restoring '/ext/out'", "filter: skipping entry \"d/\""};
    for (int left = 9; left >= 0; --left) {
        expected_log.push_back("Failed to open '/ext/out/d/f', reties: " + std::to_string(left));
    }
    expected_log.push_back("Extracting \"d/f\" failed");
    EXPECT_EQ(log, expected_log);
}

struct BadInput {
    const char* name;
    std::string archive;
    TarOpenMode mode;
    std::vector<std::string> records;
};

class TarBadInput : public TarArchiveTest, public ::testing::WithParamInterface<int> {};

std::vector<BadInput> make_bad_inputs() {
    const std::string good = entry("f", '0', std::string(3000, 'z')) + kEnd;
    std::string bad_sum = good;
    bad_sum[0] = 'g';
    std::string bad_magic = compressed(good, 8, 4);
    bad_magic[3] = 'X';
    const std::string hs = compressed(good, 8, 4, 0xEE);
    std::string flipped = hs;
    flipped[40] = static_cast<char>(flipped[40] ^ 0x10);
    std::string bad_window = hs;
    bad_window[5] = 3;
    std::string bad_lookahead = hs;
    bad_lookahead[6] = 8;
    const std::vector<std::string> opens = {"open 0", "0 files 0 dirs checked, 0 differ", "end"};
    const std::vector<std::string> fails = {"open 1", "unpack 0", "progress within 1",
                                            "0 files 0 dirs checked, 0 differ", "end"};
    return {
        {"bad_checksum", bad_sum, TarOpenModeRead, fails},
        {"truncated_data", good.substr(0, 2000), TarOpenModeRead, fails},
        {"no_end_record", entry("f", '0', "abc"), TarOpenModeRead, fails},
        {"bad_fourth_magic_byte", bad_magic, TarOpenModeReadHeatshrink, opens},
        {"short_container_header", "HSDS\x01\x08", TarOpenModeReadHeatshrink, opens},
        {"window_out_of_range", bad_window, TarOpenModeReadHeatshrink, opens},
        {"lookahead_out_of_range", bad_lookahead, TarOpenModeReadHeatshrink, opens},
        {"truncated_compressed", hs.substr(0, hs.size() / 2), TarOpenModeReadHeatshrink, fails},
        {"bit_flipped_compressed", flipped, TarOpenModeReadHeatshrink, fails},
        {"unknown_mode", good, static_cast<TarOpenMode>('x'), opens},
        // Sizes that would put the next header beyond 4 GiB, or wrap it in 32 bits.
        {"directory_size_wraps", header("d/", '5', 037777776777) + kEnd,
         TarOpenModeRead, fails},
        {"size_beyond_4_gib", header("f", '0', 077777777777) + kEnd, TarOpenModeRead, fails},
        {"compressed_size_wraps", compressed(header("d/", '5', 037777776777) + kEnd, 8, 4),
         TarOpenModeReadHeatshrink, fails},
        {"pax_size_beyond_4_gib", entry("p", 'x', pax_record("size", "4294967296")) + entry("f", '0') + kEnd,
         TarOpenModeRead, fails},
        {"pax_record_longer_than_header", entry("p", 'x', "99 path=abc\n") + entry("f", '0') + kEnd,
         TarOpenModeRead, fails},
        {"pax_record_without_length", entry("p", 'x', " path=abc\n") + entry("f", '0') + kEnd, TarOpenModeRead,
         fails},
        {"long_name_without_entry", entry("././@LongLink", 'L', std::string("lost") + '\0') + kEnd, TarOpenModeRead,
         fails},
        {"long_name_too_long", gnu_long(std::string(1100, 'n'), '0') + kEnd, TarOpenModeRead, fails},
    };
}

// Made once: the compressed cases run the heatshrink tool, and every test's name asks.
const std::vector<BadInput>& bad_inputs() {
    static const std::vector<BadInput> inputs = make_bad_inputs();
    return inputs;
}

TEST_P(TarBadInput, EndsWithAnError) {
    const BadInput input = bad_inputs()[static_cast<size_t>(GetParam())];
    g_archive = input.archive;
    g_mode = input.mode;
    const auto [records, log] = unpack();
    EXPECT_EQ(records, input.records) << input.name;
}

INSTANTIATE_TEST_SUITE_P(Archives, TarBadInput, ::testing::Range(0, static_cast<int>(bad_inputs().size())),
                         [](const auto& info) { return std::string(bad_inputs()[static_cast<size_t>(info.param)].name); });

TEST_F(TarArchiveTest, LongNamesSizesAndRecordsToIgnore) {
    const std::string long_name = "d/" + std::string(150, 'a') + "/" + std::string(200, 'b');
    // GNU's base-256 size field.
    std::string base256 = header("b256", '0', 0);
    std::memset(&base256[124], 0, 12);
    base256[124] = static_cast<char>(0x80);
    base256[135] = 5;
    base256 = sealed(base256) + "two56" + std::string(507, '\0');
    g_archive = entry("g", 'g', pax_record("comment", "global") + pax_record("path", "ignored")) + entry("d/", '5') +
                gnu_long("d/" + std::string(150, 'a') + "/", '5') +
                entry("x", 'x', pax_record("mtime", "1700000000.5") + pax_record("path", long_name) +
                                    pax_record("LIBARCHIVE.creationtime", "1") + pax_record("size", "3")) +
                entry("cut", '0', std::string(600, '!')).substr(0, 512) + "pax" + std::string(509, '\0') +
                entry("././@LongLink", 'K', "target") + gnu_long("d/gnu-" + std::string(120, 'g'), '0', "gnu") +
                base256 + kEnd;
    g_files = {{long_name, "pax"}, {"d/gnu-" + std::string(120, 'g'), "gnu"}, {"b256", "two56"}};
    g_dirs = {"d", "d/" + std::string(150, 'a')};
    const auto [records, log] = unpack();
    // The pax entry's header said 600 bytes and the pax size 3: the next header follows 3.
    const std::vector<std::string> expected = {"open 1", "unpack 1", "progress within 1",
                                               "3 files 2 dirs checked, 0 differ", "end"};
    EXPECT_EQ(records, expected);
}

// Names go onto the card in its code page (850): a header's name and a GNU long name
// are bytes as given, a pax path is UTF-8 and is turned into the code page unless its
// record says hdrcharset=BINARY ("café" is caf\x82 on the card, "über" \x81ber).
TEST_F(TarArchiveTest, NamesGoOntoTheCardInItsCodePage) {
    const std::string long_name = "caf\x82/" + std::string(120, 'l') + "\x81";
    g_archive = entry("caf\x82/", '5') + entry("caf\x82/\x81" "ber.bin", '0', "header") +
                gnu_long(long_name, '0', "long") +
                entry("p", 'x', pax_record("path", "caf\xC3\xA9/Gr\xC3\xBC\xC3\x9F" "e.txt")) +
                entry("Gr?", '0', "pax") +
                entry("p", 'x', pax_record("path", "caf\x82/bin\x81.txt") + pax_record("hdrcharset", "BINARY")) +
                entry("bin", '0', "binary") + kEnd;
    g_files = {{"caf\x82/\x81" "ber.bin", "header"},
               {long_name, "long"},
               {"caf\x82/Gr\x81\xE1" "e.txt", "pax"},
               {"caf\x82/bin\x81.txt", "binary"}};
    g_dirs = {"caf\x82"};
    const auto [records, log] = unpack();
    const std::vector<std::string> expected = {"open 1", "unpack 1", "progress within 1",
                                               "4 files 1 dirs checked, 0 differ", "end"};
    EXPECT_EQ(records, expected);
}

// Each file's clusters are taken at once and its data goes in one write however many
// clusters it spans (two for one beyond the copy block), its last part-sector in the
// same write; its entry and the bitmap are written once each (the entry shares the
// write of its folder's sector with the next file's new entry), the entry once more
// where its set crosses into the next sector. Sizes around the sector, the cluster
// (4 KiB on this card) and the copy block; a name given twice (letter case differing)
// is one file with the later data. FatFs alone would write the largest file in 18.
TEST_F(TarArchiveTest, FilesGoOntoTheCardWholeInFewWrites) {
    g_archive = entry("d/", '5');
    uint32_t seed = 1;
    for (const size_t size : {1, 511, 512, 513, 4096, 4097, 20000, 70000}) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
        const std::string name = "d/f" + std::to_string(size);
        g_archive += entry(name, '0', data);
        g_files[name] = data;
    }
    g_archive += entry("d/Same", '0', "first") + entry("d/SAME", '0', "the later data") + kEnd;
    g_files["d/Same"] = "the later data";
    g_dirs = {"d"};
    g_count_writes = true;
    const auto [records, log] = unpack();
    const size_t files = g_files.size() + 1;  // the name given twice is written twice
    // The folder: its entry, its cleared cluster and the bitmap; then four a file.
    const size_t most = 3 + 4 * files;
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0], "open 1");
    EXPECT_EQ(records[1], "unpack 1");
    size_t writes = 0;
    ASSERT_EQ(std::sscanf(records[2].c_str(), "card writes %zu", &writes), 1) << records[2];
    EXPECT_LE(writes, most);
    EXPECT_EQ(records[4], "9 files 1 dirs checked, 0 differ");
}

TEST_F(TarArchiveTest, CompressedVersionByteIsIgnored) {
    const std::string tar = entry("v", '0', "versioned") + kEnd;
    g_archive = compressed(tar, 8, 4, 0xEE);
    g_mode = TarOpenModeReadHeatshrink;
    g_files = {{"v", "versioned"}};
    const auto [records, log] = unpack();
    const std::vector<std::string> expected = {"open 1", "unpack 1", "progress within 1",
                                               "1 files 0 dirs checked, 0 differ", "end"};
    EXPECT_EQ(records, expected);
}

}  // namespace
