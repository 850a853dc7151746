// The storage service on the simulated board with a card made by the system tools:
// which storage a path reaches, application aliases, the open-file registry, the
// read-only backup volume, chunked transfers and the volume operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "core/vexo_kernel.h"
#include "tools/common/card_image.h"

namespace {

using storage_scenario::record;
using storage_scenario::records;

// With 512-byte sectors, the size sd_info reports in DirectoriesAndNames, 2048 sectors make one
// MiB, so the card is 614400 sectors. The backup check in BackupIsReadOnlyAfterStartUp accepts a
// total above 250 MiB and at most 256 MiB.
constexpr uint64_t kCardSectors = 300 * 2048;  // 300 MiB: 256 MiB backup, the rest external

// The system tools build one card image per suite, and every test boots a fresh board from it.
// Writes stay in memory because card() leaves write_through off, so files one test creates never
// reach the image the next test boots from.
class StorageService : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        // The process id in the file name keeps two test processes in one working directory from
        // building over, or removing, each other's image.
        image_ = (std::filesystem::current_path() / ("storage-card-" + std::to_string(getpid()) + ".img")).string();
        kestrum::card::make_with_tools(image_, kCardSectors);
    }
    // The image is removed only after the last test of the suite, since every test reads it at
    // boot.
    static void TearDownTestSuite() { std::filesystem::remove(image_); }

    // A Halted outcome fails the test with the message and console attached. EXPECT is used rather
    // than ASSERT, so the records are still returned and compared. They end in "end" only if the
    // body returned.
    static std::vector<std::string> run(void (*body)(Storage*)) {
        const SimResult result = storage_scenario::run(storage_scenario::card(image_), body);
        EXPECT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
        return records(result);
    }
    // An inline static member, so the one path is defined here and shared by SetUpTestSuite, run
    // and TearDownTestSuite.
    static inline std::string image_;
};

// The info is zeroed first, so a failed stat reads as size 0; the stat's error is ignored.
uint64_t storage_file_size_of(Storage* storage, const char* path) {
    FileInfo info = {};
    storage_common_stat(storage, path, &info);
    return info.size;
}

// The whole file in one read.
std::string get_all(Storage* storage, const char* path) {
    // The buffer is sized to the file, then shrunk to what the read returned. A missing file
    // yields an empty string, and the File is freed on both paths.
    File* file = storage_file_alloc(storage);
    std::string data;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        data.resize(storage_file_size(file));
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    storage_file_free(file);
    return data;
}

void write_text(Storage* storage, const char* path, const char* text) {
    File* file = storage_file_alloc(storage);
    // CREATE_ALWAYS empties an existing file. The write is tried even if the open failed, so the
    // record shows both results, e.g. "write /data/cfg.json: 1 2 OK" for an open, two bytes and no
    // error.
    const bool opened = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    const size_t written = storage_file_write(file, text, strlen(text));
    record("write %s: %d %zu %s", path, opened, written, storage_error_get_desc(storage_file_get_error(file)));
    storage_file_free(file);
}

// Only paths under the two roots reach a storage; every other path, and every malformed name under
// /ext, gets the same code 6.
TEST_F(StorageService, PathsReachOnlyTheStorageTheyName) {
    const auto lines = run([](Storage* storage) {
        // "/extra" shares the text of "/ext" but is refused, so a root matches only up to a
        // separator. "/EXT/x" is refused too: root names are case-sensitive, unlike names inside a
        // volume. The bare "/" and the relative "ext/x" name no storage.
        const char* paths[] = {"/ext", "/ext/", "/bkp", "/bkp/x", "/extra", "/EXT/x", "/", "ext/x"};
        for (const char* path : paths) record("status %s %d", path, storage_sd_status(storage, path));
        // Dot segments in either separator, wildcards, colons and a drive-like prefix are all
        // refused before anything is created.
        const char* bad[] = {"/ext/../bkp/x", "/ext/a/./b", "/ext/a\\..\\b", "/ext/a*b", "/ext/a:b",
                             "/ext/0:/x"};
        for (const char* path : bad) record("mkdir %s %d", path, storage_common_mkdir(storage, path));
        // A single 300-character name under /ext; mkdir refuses it with the same code as the
        // malformed names.
        const std::string long_name = "/ext/" + std::string(300, 'n');
        record("mkdir long %d", storage_common_mkdir(storage, long_name.c_str()));
    });
    const std::vector<std::string> expected = {
        "status /ext 0", "status /ext/ 0", "status /bkp 0", "status /bkp/x 0", "status /extra 6",
        "status /EXT/x 6", "status / 6", "status ext/x 6",
        "mkdir /ext/../bkp/x 6", "mkdir /ext/a/./b 6", "mkdir /ext/a\\..\\b 6", "mkdir /ext/a*b 6",
        "mkdir /ext/a:b 6", "mkdir /ext/0:/x 6", "mkdir long 6", "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(StorageService, BackupIsReadOnlyAfterStartUp) {
    const auto lines = run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        // The write open of a missing file gets 5, while the read open of the same file gets 3.
        // The read-only refusal therefore comes without the file ever being looked up.
        bool opened = storage_file_open(file, "/bkp/x", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        record("open bkp write %d %d", opened, storage_file_get_error(file));
        storage_file_close(file);
        opened = storage_file_open(file, "/bkp/x", FSAM_READ, FSOM_OPEN_EXISTING);
        record("open bkp read %d %d", opened, storage_file_get_error(file));
        storage_file_close(file);
        // Read access with a mode that creates or empties the file changes the volume too.
        for (const FS_OpenMode mode : {FSOM_CREATE_ALWAYS, FSOM_OPEN_ALWAYS, FSOM_CREATE_NEW}) {
            opened = storage_file_open(file, "/bkp/x", FSAM_READ, mode);
            record("open bkp read mode %d: %d %d", mode, opened, storage_file_get_error(file));
            storage_file_close(file);
        }
        // Still missing (3): none of the refused opens created the file. A null FileInfo is
        // allowed when only the result is wanted.
        record("bkp/x %d", storage_common_stat(storage, "/bkp/x", nullptr));
        record("mkdir bkp %d", storage_common_mkdir(storage, "/bkp/d"));
        // Kept in its own variable because the order in which record's arguments are evaluated is
        // unspecified. This fixes which mkfs runs first: a volume path gets 6, the root "/" gets 5
        // like the other refused writes.
        const FS_Error not_root = storage_sd_make_filesystem(storage, "/ext");
        record("mkfs %d %d", not_root, storage_sd_make_filesystem(storage, "/"));
        // Clearing the flag makes the backup writable at once: the mkdir that got 5 before now
        // gets 0.
        storage_backup_set_readonly(storage, false);
        record("mkdir bkp writable %d", storage_common_mkdir(storage, "/bkp/d"));
        // read_only starts true, so a call that left it unset would show as 1, not as the expected
        // 0. Free space is not asked for (nullptr).
        bool read_only = true;
        uint64_t total = 0;
        const FS_Error error = storage_common_fs_info(storage, "/bkp", &total, nullptr, &read_only);
        record("fs_info %d %d %d", error, read_only,
               total > 250ULL * 1024 * 1024 && total <= 256ULL * 1024 * 1024);
        storage_file_free(file);
    });
    const std::vector<std::string> expected = {"open bkp write 0 5", "open bkp read 0 3",
                                               "open bkp read mode 16: 0 5", "open bkp read mode 2: 0 5",
                                               "open bkp read mode 8: 0 5", "bkp/x 3", "mkdir bkp 5", "mkfs 6 5",
                                               "mkdir bkp writable 0", "fs_info 0 0 1", "end"};
    EXPECT_EQ(lines, expected);
}

// /data and /assets resolve to per-application folders named by the thread's appid, here
// "scenario" as storage_scenario sets it.
TEST_F(StorageService, DataAndAssetsBelongToTheCallingApplication) {
    const auto lines = run([](Storage* storage) {
        // The application folder is missing before the first write (3); writing through /data
        // creates it.
        record("before %d", storage_common_stat(storage, "/ext/apps_data/scenario", nullptr));
        write_text(storage, "/data/cfg.json", "{}");
        FileInfo info = {};
        const FS_Error stat = storage_common_stat(storage, "/ext/apps_data/scenario/cfg.json", &info);
        record("stat %d size %llu", stat, static_cast<unsigned long long>(info.size));
        const bool file = storage_file_exists(storage, "/data/cfg.json");
        // /ext/apps_data exists as a directory, yet storage_file_exists reports 0, so it answers
        // true only for files.
        const bool dir = storage_file_exists(storage, "/ext/apps_data");
        record("exists %d %d %d", file, dir, storage_file_exists(storage, "/data/none"));
        VexoString* path = vexo_string_alloc_set_str("/assets/img.png");
        storage_common_resolve_path_and_ensure_app_directory(storage, path);
        record("assets %s", vexo_string_get_cstr(path));
        // "/database" becomes "/ext/apps_data/scenariobase": the alias "/data" is matched as a
        // plain text prefix and the rest is appended. The expected line pins that result.
        vexo_string_set_str(path, "/database");
        storage_common_resolve_path_and_ensure_app_directory(storage, path);
        record("prefix %s", vexo_string_get_cstr(path));
        vexo_string_free(path);
    });
    const std::vector<std::string> expected = {
        "before 3", "write /data/cfg.json: 1 2 OK", "stat 0 size 2", "exists 1 0 0",
        "assets /ext/apps_assets/scenario/img.png", "prefix /ext/apps_data/scenariobase", "end"};
    EXPECT_EQ(lines, expected);
}

// The bodies are captureless lambdas turned into function pointers, so any state a body shares
// with another thread has to be global like this.
File* g_held = nullptr;

// Runs in its own thread and opens a path the body already holds, so the open blocks; "second
// opened" is recorded only after the body's "closing".
int32_t second_opener(void* context) {
    Storage* storage = static_cast<Storage*>(context);
    File* file = storage_file_alloc(storage);
    record("second opening");
    const bool opened = storage_file_open(file, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING);
    record("second opened %d", opened);
    storage_file_free(file);
    return 0;
}

TEST_F(StorageService, SecondOpenWaitsForTheClose) {
    const auto lines = run([](Storage* storage) {
        write_text(storage, "/ext/shared.txt", "shared");
        g_held = storage_file_alloc(storage);
        storage_file_open(g_held, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        VexoThread* other = vexo_thread_alloc_ex("Other", 4096, second_opener, storage);
        vexo_thread_start(other);
        // 100 ticks let the other thread start and block in its open before the remove; the
        // expected order puts "second opening" ahead of "remove open".
        vexo_delay_tick(100);
        // A path that is open anywhere cannot be removed (9).
        record("remove open %d", storage_common_remove(storage, "/ext/shared.txt"));
        // The volume compares names without regard to case, and so does the registry.
        // This thread holds the path itself: waiting for its close would wait forever, so
        // its own second open fails at once, in any case.
        for (const char* path : {"/ext/SHARED.TXT", "/ext/shared.txt"}) {
            File* again = storage_file_alloc(storage);
            const bool opened = storage_file_open(again, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
            record("again %s %d %s", path, opened, storage_error_get_desc(storage_file_get_error(again)));
            storage_file_free(again);
        }
        // Those closes woke the waiter, which found the path still held and waits on.
        vexo_delay_tick(100);
        record("closing");
        storage_file_close(g_held);
        // Join before freeing: the second opener records its result and frees its own File after
        // the close wakes it.
        vexo_thread_join(other);
        vexo_thread_free(other);
        storage_file_free(g_held);
        // Still 6 bytes: the refused CREATE_ALWAYS opens did not empty the file.
        record("size kept %llu", static_cast<unsigned long long>(storage_file_size_of(storage, "/ext/shared.txt")));
        record("remove closed %d", storage_common_remove(storage, "/ext/shared.txt"));
    });
    const std::vector<std::string> expected = {"write /ext/shared.txt: 1 6 OK", "second opening", "remove open 9",
                                               "again /ext/SHARED.TXT 0 file is already open",
                                               "again /ext/shared.txt 0 file is already open", "closing", "second opened 1", "size kept 6", "remove closed 0",
                                               "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(StorageService, LargeTransfersGoInChunks) {
    const auto lines = run([](Storage* storage) {
        constexpr size_t kSize = 200000;
        auto* data = static_cast<uint8_t*>(malloc(kSize));
        // i*7 alone repeats every 256 bytes; adding i>>9 shifts it by one every 512 bytes. A block
        // written at offset i and one at i+512k then differ by k mod 256, so a chunk placed at the
        // wrong 512-byte boundary fails the memcmp.
        for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
        record("written %zu", storage_file_write(file, data, kSize));
        record("size %llu", static_cast<unsigned long long>(storage_file_size(file)));
        storage_file_seek(file, 0, true);
        // 100 bytes more than the file holds: the read must stop at 200000 across its chunks and
        // report exactly that.
        auto* back = static_cast<uint8_t*>(malloc(kSize + 100));
        const size_t got = storage_file_read(file, back, kSize + 100);
        record("read %zu same %d", got, memcmp(back, data, kSize) == 0);
        const bool eof = storage_file_eof(file);
        // After reading to the end eof is set, and a zero-length read returns 0 without error.
        record("eof %d read0 %zu", eof, storage_file_read(file, back, 0));
        storage_file_seek(file, 1000, true);
        // false makes the seek relative to the current position: 1000 + 24 = 1024, which truncate
        // then makes the size.
        storage_file_seek(file, 24, false);
        record("tell %llu", static_cast<unsigned long long>(storage_file_tell(file)));
        storage_file_truncate(file);
        record("truncated %llu", static_cast<unsigned long long>(storage_file_size(file)));
        storage_file_close(file);
        // Append mode opens positioned at the end, 1024 after the truncate.
        storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_OPEN_APPEND);
        record("append at %llu", static_cast<unsigned long long>(storage_file_tell(file)));
        storage_file_close(file);
        // A read on a closed File returns 0 and sets error 4 rather than reading.
        const size_t closed_read = storage_file_read(file, back, 10);
        record("closed read %zu err %d", closed_read, storage_file_get_error(file));
        storage_file_free(file);
        free(back);
        free(data);
    });
    const std::vector<std::string> expected = {"written 200000", "size 200000", "read 200000 same 1", "eof 1 read0 0",
                                               "tell 1024", "truncated 1024", "append at 1024", "closed read 0 err 4",
                                               "end"};
    EXPECT_EQ(lines, expected);
}

// A file given its size at once (its clusters in one run, 4 KiB each on this card) takes
// its data in pieces of any size, across cluster ends, and more past that size, and
// reads back the same in any pieces; an expand is refused for a file that has data.
struct ExpandedWrite {
    size_t size;                // given by the expand
    std::vector<size_t> pieces;  // written one after the other; beyond `size` grows the file
};

// Each case writes its pieces after an expand, checks that a second expand is refused, then reads
// the data back both in 777-byte pieces and in one read.
TEST_F(StorageService, ExpandedFileTakesAndGivesBackDataInAnyPieces) {
    const auto lines = run([](Storage* storage) {
        const ExpandedWrite cases[] = {
            {1000, {1000, 100}},          // the last part-sector padded, then more after it
            {9000, {512, 700, 7788}},     // an odd piece inside, the end crossing two clusters
            {12288, {12288, 5000}},       // exactly three clusters, then past them
            {70000, {65024, 4976}},       // the unpack's copy block
        };
        int index = 0;
        for (const ExpandedWrite& c : cases) {
            size_t total = 0;
            for (const size_t piece : c.pieces) total += piece;
            std::string data(total, '\0');
            // Adding the case index makes each case's bytes differ from the last one's. Data left
            // in reused clusters by the previous case cannot pass the comparison.
            for (size_t i = 0; i < total; ++i) data[i] = static_cast<char>(i * 13 + (i >> 9) + index);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/expanded.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
            // The file is empty after CREATE_ALWAYS, so this first expand succeeds (expand 1).
            const bool expanded = storage_file_expand(file, c.size);
            size_t written = 0;
            // Each piece starts where the pieces before it ended, so the sizes add up: case 2
            // writes 12288 + 5000 = 17288.
            for (const size_t piece : c.pieces) written += storage_file_write(file, data.data() + written, piece);
            // The file now holds data, so the same expand is refused (again 0).
            const bool again = storage_file_expand(file, c.size);
            storage_file_seek(file, 0, true);
            std::string back(total, '\0');
            size_t read = 0;
            // 777 divides neither 512 nor 4096, so the reads straddle sector and cluster ends. got
            // starts at 1 to enter the loop, which stops on a zero-byte read or once total bytes
            // are in.
            for (size_t got = 1; got > 0 && read < total;) {
                got = storage_file_read(file, back.data() + read, std::min<size_t>(777, total - read));
                read += got;
            }
            storage_file_close(file);
            storage_file_free(file);
            // Passes only if the size on the volume, the piecewise read and a fresh whole-file
            // read through get_all all match what was written.
            record("case %d: expand %d written %zu size %llu read same %d again %d", index, expanded, written,
                   static_cast<unsigned long long>(storage_file_size_of(storage, "/ext/expanded.bin")),
                   read == total && back == data && get_all(storage, "/ext/expanded.bin") == data, again);
            ++index;
        }
    });
    const std::vector<std::string> expected = {
        "case 0: expand 1 written 1100 size 1100 read same 1 again 0",
        "case 1: expand 1 written 9000 size 9000 read same 1 again 0",
        "case 2: expand 1 written 17288 size 17288 read same 1 again 0",
        "case 3: expand 1 written 70000 size 70000 read same 1 again 0", "end"};
    EXPECT_EQ(lines, expected);
}

// Past the end a seek stops at the end of a file opened for reading and grows a file
// opened for writing; append mode writes after what is there and creates a missing file.
TEST_F(StorageService, SeeksPastTheEndAndAppend) {
    const auto lines = run([](Storage* storage) {
        write_text(storage, "/ext/ten.txt", "0123456789");
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/ten.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        // On a read-only open the seek still reports success but stops at the end, 10, where eof
        // is set.
        bool sought = storage_file_seek(file, 100, true);
        record("read-only seek %d tell %llu eof %d", sought, static_cast<unsigned long long>(storage_file_tell(file)),
               storage_file_eof(file));
        storage_file_seek(file, 4, true);
        // 4 then 3 forward gives position 7, so the read returns the last three bytes, "789". The
        // 16-byte buffer is zeroed and read into at most 15 bytes, so it stays terminated.
        storage_file_seek(file, 3, false);
        char text[16] = {};
        record("relative read %zu %s", storage_file_read(file, text, sizeof text - 1), text);
        storage_file_close(file);
        storage_file_open(file, "/ext/ten.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        // On a writable open the same seek grows the file to 100, and stat after the close shows
        // the size was kept.
        sought = storage_file_seek(file, 100, true);
        record("writable seek %d tell %llu size %llu", sought,
               static_cast<unsigned long long>(storage_file_tell(file)),
               static_cast<unsigned long long>(storage_file_size(file)));
        storage_file_close(file);
        FileInfo info = {};
        storage_common_stat(storage, "/ext/ten.txt", &info);
        record("stat size %llu", static_cast<unsigned long long>(info.size));

        // log.txt does not exist on the first pass, so append creates it at 0; the second open
        // starts at 2.
        for (const char* part : {"ab", "cd"}) {
            const bool opened = storage_file_open(file, "/ext/log.txt", FSAM_WRITE, FSOM_OPEN_APPEND);
            const uint64_t at = storage_file_tell(file);
            record("append %d at %llu wrote %zu", opened, static_cast<unsigned long long>(at),
                   storage_file_write(file, part, 2));
            storage_file_close(file);
        }
        // Clears the "789" left from the earlier read, since the log read fills only four bytes.
        memset(text, 0, sizeof text);
        storage_file_open(file, "/ext/log.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        record("log %zu %s", storage_file_read(file, text, sizeof text - 1), text);
        storage_file_free(file);
    });
    const std::vector<std::string> expected = {"write /ext/ten.txt: 1 10 OK",
                                               "read-only seek 1 tell 10 eof 1",
                                               "relative read 3 789",
                                               "writable seek 1 tell 100 size 100",
                                               "stat size 100",
                                               "append 1 at 0 wrote 2",
                                               "append 1 at 2 wrote 2",
                                               "log 4 abcd",
                                               "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(StorageService, DirectoriesAndNames) {
    const auto lines = run([](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/d");
        // A second mkdir of an existing directory gets 2, while storage_simply_mkdir still reports
        // success for it.
        const FS_Error again = storage_common_mkdir(storage, "/ext/d");
        record("mkdir again %d %d", again, storage_simply_mkdir(storage, "/ext/d"));
        write_text(storage, "/ext/d/a_long_file_name.txt", "x");
        // The volume root itself cannot be stat'ed (6), though paths below it can.
        record("root stat %d", storage_common_stat(storage, "/ext", nullptr));
        File* dir = storage_file_alloc(storage);
        record("open %d", storage_dir_open(dir, "/ext/d"));
        FileInfo info = {};
        char name[8];
        // The name is cut to fit: 7 characters plus the terminator in an 8-byte buffer gives
        // "a_long_".
        bool read = storage_dir_read(dir, &info, name, sizeof name);
        record("read %d %s dir %d", read, name, file_info_is_dir(&info));
        read = storage_dir_read(dir, &info, name, sizeof name);
        // Past the last entry the read returns false and sets error 3.
        record("end of dir %d %d", read, storage_file_get_error(dir));
        storage_dir_rewind(dir);
        // After the rewind the first entry is found again; info and name may be null with size 0
        // when only presence matters.
        record("again %d", storage_dir_read(dir, nullptr, nullptr, 0));
        storage_dir_close(dir);
        storage_file_free(dir);
        VexoString* next = vexo_string_alloc();
        // An existing name gets a number appended ("a_long_file_name1"); a free name comes back as
        // given. Neither result carries the extension.
        storage_get_next_filename(storage, "/ext/d", "a_long_file_name", ".txt", next, 255);
        record("next %s", vexo_string_get_cstr(next));
        storage_get_next_filename(storage, "/ext/d", "free", ".txt", next, 255);
        record("free %s", vexo_string_get_cstr(next));
        vexo_string_free(next);
        // Equivalence ignores a trailing slash and, inside /ext, letter case. A subdirectory must
        // start at a separator, so "/ext/apps" is not below "/ext/app". Equal names on different
        // volumes are not equivalent.
        const bool e1 = storage_common_equivalent_path(storage, "/ext/Apps/", "/ext/apps");
        const bool e2 = storage_common_is_subdir(storage, "/ext/apps", "/ext/apps/x");
        const bool e3 = storage_common_is_subdir(storage, "/ext/app", "/ext/apps");
        record("equiv %d %d %d %d", e1, e2, e3, storage_common_equivalent_path(storage, "/ext/a", "/bkp/a"));
        SDInfo sd = {};
        // The type, sector size, label and product come from the image the tools made and the
        // simulated card's registers.
        const FS_Error info_error = storage_sd_info(storage, "/ext", &sd);
        record("sd_info %d type %d sector %u label %s product %s %u", info_error, sd.fs_type, sd.sector_size,
               sd.label, sd.product_name, sd.manufacturing_year);
    });
    const std::vector<std::string> expected = {
        "mkdir again 2 1", "write /ext/d/a_long_file_name.txt: 1 1 OK", "root stat 6", "open 1",
        "read 1 a_long_ dir 0", "end of dir 0 3", "again 1", "next a_long_file_name1", "free free",
        "equiv 1 1 0 0", "sd_info 0 type 4 sector 512 label Kestrum SD product KSTRM 2024", "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(StorageService, RenameStaysOnOneVolumeAndReplacesNothing) {
    const auto lines = run([](Storage* storage) {
        write_text(storage, "/ext/r_old.txt", "old");
        write_text(storage, "/ext/r_taken.txt", "taken");
        storage_simply_mkdir(storage, "/ext/r_dir");
        // Each refused rename leaves r_old.txt where it was, which is why the later move still
        // finds it. An existing target gives 2, another volume 4, a ".." segment 6 and a missing
        // source 3.
        record("to taken %d", storage_common_rename(storage, "/ext/r_old.txt", "/ext/r_taken.txt"));
        record("across volumes %d", storage_common_rename(storage, "/ext/r_old.txt", "/bkp/r_old.txt"));
        record("climbing %d", storage_common_rename(storage, "/ext/r_old.txt", "/ext/r_dir/../r_new.txt"));
        record("missing %d", storage_common_rename(storage, "/ext/r_none.txt", "/ext/r_new.txt"));
        File* held = storage_file_alloc(storage);
        storage_file_open(held, "/ext/r_old.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        // An open source cannot be renamed (9); after the close the move into r_dir succeeds.
        record("open %d", storage_common_rename(storage, "/ext/r_old.txt", "/ext/r_new.txt"));
        storage_file_close(held);
        record("move %d", storage_common_rename(storage, "/ext/r_old.txt", "/ext/r_dir/r_new.txt"));
        FileInfo info = {};
        const FS_Error moved = storage_common_stat(storage, "/ext/r_dir/r_new.txt", &info);
        record("moved %d size %llu old %d", moved, static_cast<unsigned long long>(info.size),
               storage_common_stat(storage, "/ext/r_old.txt", nullptr));
        // The backup is read-only again in a fresh boot, so renaming there is refused (5) like the
        // other writes.
        record("backup %d", storage_common_rename(storage, "/bkp/a", "/bkp/b"));
        storage_file_free(held);
    });
    const std::vector<std::string> expected = {"write /ext/r_old.txt: 1 3 OK", "write /ext/r_taken.txt: 1 5 OK",
                                               "to taken 2", "across volumes 4", "climbing 6", "missing 3",
                                               "open 9", "move 0", "moved 0 size 3 old 3", "backup 5", "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(StorageService, CardFailingMidTransferFailsRequestsAndServiceKeepsServing) {
    const auto lines = run([](Storage* storage) {
        constexpr size_t kSize = 100000;
        // Zero-filled, since only the transfer's length and errors matter here.
        auto* data = static_cast<uint8_t*>(calloc(1, kSize));
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/f.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_write(file, data, kSize);
        storage_file_close(file);
        storage_file_open(file, "/ext/f.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        // The card is pulled two simulated milliseconds into the read, while the 100000-byte read
        // is still in progress.
        sim_time_schedule_in(2 * kSimMillisecond, [] { sim_sdmmc_remove_card(); });
        const size_t got = storage_file_read(file, data, kSize);
        record("read short %d error %d", got < kSize, storage_file_get_error(file));
        // The failed card makes the close report failure, but the service still answers the stat
        // and the open that follow with error 7 and false, and the body reaches "end".
        const bool closed = storage_file_close(file);
        record("close %d", closed);
        record("stat %d", storage_common_stat(storage, "/ext/f.bin", nullptr));
        record("write open %d", storage_file_open(file, "/ext/g.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        storage_file_free(file);
        free(data);
    });
    const std::vector<std::string> expected = {"read short 1 error 7", "close 0", "stat 7", "write open 0", "end"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
