// Tar extraction on the simulated board: archives made by GNU tar and by hand, plain
// and in the compressed container made with the heatshrink tool.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/toolbox/tar/tar_archive.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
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

std::string header(const std::string& name, char type, size_t size) {
    std::string h(512, '\0');
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(&h[100], 8, "%07o", 0644);
    std::snprintf(&h[108], 8, "%07o", 0);
    std::snprintf(&h[116], 8, "%07o", 0);
    std::snprintf(&h[124], 12, "%011zo", size);
    std::snprintf(&h[136], 12, "%011o", 0);
    h[156] = type;
    std::memcpy(&h[257], "ustar\0" "00", 8);
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<uint8_t>(c);
    std::snprintf(&h[148], 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

std::string entry(const std::string& name, char type, const std::string& data = "") {
    return header(name, type, data.size()) + data + std::string((512 - data.size() % 512) % 512, '\0');
}

const std::string kEnd(1024, '\0');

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
        const bool unpacked = tar_archive_unpack_to(archive, "/ext/out", nullptr);
        record("unpack %d", unpacked);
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

// --- GNU tar and the heatshrink tool ------------------------------------------------------------

struct Interop {
    const char* format;
    int window;  // 0: plain
    int lookahead;
};

class TarInterop : public TarArchiveTest, public ::testing::WithParamInterface<Interop> {};

TEST_P(TarInterop, UnpacksByteIdenticalToGnuTar) {
    const Interop param = GetParam();
    ScratchDir dir("tar-interop");
    const fs::path src = dir / "src";
    const std::string deep = "tree/deep/" + std::string(60, 'd');
    fs::create_directories(src / deep);
    fs::create_directories(src / "tree/a/b/c");
    fs::create_directories(src / "tree/emptydir");
    std::map<std::string, std::string> made = {{"tree/empty.bin", ""},
                                               {"tree/a/block.bin", std::string(512, 'x')},
                                               {"tree/a/b/over.bin", std::string(512 * 2 + 1, 'y')},
                                               {"tree/a/b/c/large.bin", std::string(40000, '\0')},
                                               {"tree/readme.txt", "resources\n"},
                                               {deep + "/" + std::string(60, 'f'), "long"}};
    for (size_t i = 0; i < made["tree/a/b/c/large.bin"].size(); ++i) {
        made["tree/a/b/c/large.bin"][i] = static_cast<char>((i * 31) ^ (i >> 7));
    }
    for (const auto& [name, data] : made) write_file(src / name, data);
    const std::string tar_path = (dir / "a.tar").string();
    auto result = run_tool({"tar", std::string("--format=") + param.format, "--sort=name", "-C", src.string(), "-cf",
                            tar_path, "tree"});
    ASSERT_EQ(result.exit_code, 0) << result.output;

    // What GNU tar itself extracts is the reference.
    const fs::path ref = dir / "ref";
    fs::create_directories(ref);
    result = run_tool({"tar", "-C", ref.string(), "-xf", tar_path});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    for (const auto& item : fs::recursive_directory_iterator(ref)) {
        const std::string name = fs::relative(item.path(), ref).string();
        if (item.is_directory()) {
            g_dirs.push_back(name);
        } else {
            g_files[name] = read_file(item.path());
        }
    }
    ASSERT_EQ(g_files.size(), made.size());
    const std::string long_name = deep + "/" + std::string(60, 'f');
    const bool gnu_long_name = std::string(param.format) == "gnu";
    if (gnu_long_name) {
        // GNU's long-name record is not read: the entry after it is skipped, never
        // written under its cut name.
        g_files.erase(long_name);
        g_absent.push_back("/ext/out/" + long_name.substr(0, 100));
    }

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
    if (gnu_long_name) {
        EXPECT_NE(std::find(log.begin(), log.end(), "skipping entry \"" + long_name.substr(0, 100) +
                                                        "\": long name not supported"),
                  log.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TarInterop,
                         ::testing::Values(Interop{"ustar", 0, 0}, Interop{"gnu", 0, 0}, Interop{"ustar", 8, 4},
                                           Interop{"gnu", 10, 5}, Interop{"ustar", 13, 4}),
                         [](const auto& info) {
                             return std::string(info.param.format) +
                                    (info.param.window ? "_hs" + std::to_string(info.param.window) + "_" +
                                                             std::to_string(info.param.lookahead)
                                                       : "_plain");
                         });

// --- entries and bad input --------------------------------------------------------------

TEST_F(TarArchiveTest, DirectoriesFilesLinksAndNamesThatClimbOut) {
    g_archive = entry("./", '5') + entry("./d/", '5') + entry("d/f", '0', "data") + entry("d/", '5') +
                entry("link", '2') + entry("././g", '0', "gee") +
                entry("../evil", '0', "x") + entry("/abs", '0', "x") + entry("d/../../up", '0', "x") +
                entry("c:drive", '0', "x") + entry("d\\..\\..\\bs", '0', "x") + entry(" ../sp", '0', "x") +
                entry("d/.. /../dots", '0', "x") + entry("ok", '0', "fine") + kEnd;
    g_files = {{"d/f", "data"}, {"g", "gee"}, {"ok", "fine"}};
    g_dirs = {"d"};
    g_absent = {"/ext/evil", "/ext/up", "/ext/out/link", "/ext/out/drive", "/ext/bs", "/ext/sp", "/ext/dots"};
    const auto [records, log] = unpack();
    const std::vector<std::string> expected_records = {"open 1", "unpack 1", "progress within 1",
                                                       "3 files 1 dirs checked, 0 differ", "end"};
    EXPECT_EQ(records, expected_records);
    const std::vector<std::string> expected_log = {
        "Restoring '/ext/out'",
        "not extracting unsupported type \"link\"",
        "refusing entry \"../evil\": outside the destination",
        "refusing entry \"/abs\": outside the destination",
        "refusing entry \"d/../../up\": outside the destination",
        "refusing entry \"c:drive\": outside the destination",
        "refusing entry \"d\\..\\..\\bs\": outside the destination",
        "refusing entry \" ../sp\": outside the destination",
        "refusing entry \"d/.. /../dots\": outside the destination"};
    EXPECT_EQ(log, expected_log);
}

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

std::vector<BadInput> bad_inputs() {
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
    };
}

TEST_P(TarBadInput, EndsWithAnError) {
    const BadInput input = bad_inputs()[static_cast<size_t>(GetParam())];
    g_archive = input.archive;
    g_mode = input.mode;
    const auto [records, log] = unpack();
    EXPECT_EQ(records, input.records) << input.name;
}

INSTANTIATE_TEST_SUITE_P(Archives, TarBadInput, ::testing::Range(0, 10),
                         [](const auto& info) { return std::string(bad_inputs()[static_cast<size_t>(info.param)].name); });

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
