// Cards exchanged with the system's own tools: a card the image partitions and
// formats passes fsck.exfat on both partitions; a card partitioned by sfdisk and
// formatted by mkfs.exfat mounts and keeps what the device writes; files the tools put
// on a card read back byte-identical on the device; a volume the image formats as FAT
// reads back with mtools; FAT volumes of chosen sizes show how the volume size is
// rounded; directory entry sets that a power cut left half-written are repaired so that
// the folder serves again and fsck.exfat finds nothing left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "tests/support/exfat_check.h"
#include "tools/common/card_image.h"

namespace {

using storage_scenario::record;
using storage_scenario::records;

constexpr uint64_t kCardSectors = 300 * 2048;

// Byte `i` of test file `seed`: no period that a block or cluster size would hide.
uint8_t pattern(size_t i, unsigned seed) { return static_cast<uint8_t>(i * 31 + (i >> 9) * 7 + seed); }

struct TestFile {
    const char* path;
    size_t size;
    unsigned seed;
};
// Both volumes, a folder, an empty file and sizes off every block boundary.
constexpr TestFile kDeviceFiles[] = {
    {"/ext/empty.bin", 0, 1},
    {"/ext/one.bin", 1, 2},
    {"/ext/dir/sub/big.bin", 300001, 3},
    {"/bkp/backup.bin", 70000, 4},
};

class StorageInterop : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = std::filesystem::current_path() / ("storage-interop-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        image_ = (dir_ / "card.img").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::vector<std::string> run(void (*body)(Storage*)) {
        const SimResult result =
            storage_scenario::run(storage_scenario::card(image_, SimSdCardKind::SdV2HighCapacity, true), body);
        EXPECT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
        console_ = result.console;
        return records(result);
    }
    std::string tool(const std::vector<std::string>& argv, int expected_rc = 0) {
        std::string output;
        EXPECT_EQ(kestrum::card::run_program(argv, &output), expected_rc) << argv[0] << ": " << output;
        return output;
    }

    std::filesystem::path dir_;
    std::string image_;
    std::string console_;
};

TEST_F(StorageInterop, ImagePartitionsAndFormatsACardThatFsckAccepts) {
    kestrum::card::create_blank(image_, kCardSectors);
    const auto lines = run([](Storage* storage) {
        record("status %d", storage_sd_status(storage, "/ext"));
        record("mkfs %d", storage_sd_make_filesystem(storage, "/"));
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"status 1", "mkfs 0", "end"}));
    EXPECT_NE(console_.find("Backup mount failed: not ready"), std::string::npos) << console_;
    const kestrum::card::Partition backup = kestrum::card::read_partition(image_, 0);
    const kestrum::card::Partition external = kestrum::card::read_partition(image_, 1);
    EXPECT_EQ(backup.count, 524288u);
    EXPECT_EQ(backup.type, 0x07);
    EXPECT_EQ(external.type, 0x07);
    EXPECT_LE(uint64_t{external.first} + external.count, kCardSectors);
    for (int index = 0; index < 2; ++index) {
        const std::string part = (dir_ / ("part" + std::to_string(index))).string();
        kestrum::card::extract_partition(image_, index, part);
        EXPECT_EQ(kestrum::test::exfat_problems(part), "");
    }
    // The device mounts what it made.
    const auto again = run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        const bool opened = storage_file_open(file, "/ext/hello.txt", FSAM_WRITE, FSOM_CREATE_NEW);
        record("open %d wrote %zu", opened, storage_file_write(file, "hello", 5));
        storage_file_free(file);
    });
    EXPECT_EQ(again.front(), "open 1 wrote 5");
    const std::string part = (dir_ / "ext").string();
    kestrum::card::extract_partition(image_, 1, part);
    EXPECT_EQ(kestrum::test::exfat_problems(part), "");
}

TEST_F(StorageInterop, FilesFromTheToolsReadBackAndFatFromTheImageReadsInMtools) {
    kestrum::card::make_with_tools(image_, kCardSectors);
    // The external volume as FAT with a file put there by mtools (exFAT has no
    // tool that writes files without mounting). FAT labels are upper case.
    const std::string part = (dir_ / "ext").string();
    kestrum::card::extract_partition(image_, 1, part);
    tool({"mkfs.fat", "-F", "16", part});
    std::string payload;
    for (int i = 0; i < 3000; ++i) payload += "line " + std::to_string(i) + "\n";
    const std::string host_file = (dir_ / "from_host.txt").string();
    {
        FILE* out = fopen(host_file.c_str(), "wb");
        fwrite(payload.data(), 1, payload.size(), out);
        fclose(out);
    }
    tool({"mcopy", "-i", part, host_file, "::/from_host.txt"});
    kestrum::card::insert_partition(image_, 1, part);

    const auto lines = run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/from_host.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        static char text[40000];
        const size_t got = storage_file_read(file, text, sizeof text);
        text[got] = '\0';
        record("read %zu last %s", got, text + got - 10);
        storage_file_free(file);
        record("format %d", storage_sd_format(storage, "/ext"));
        file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/device.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        record("wrote %zu", storage_file_write(file, text, got));
        storage_file_free(file);
        SDInfo info = {};
        const FS_Error error = storage_sd_info(storage, "/ext", &info);
        record("info %d type %d label %s", error, info.fs_type, info.label);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"read 28890 last line 2999", "format 0", "wrote 28890",
                                               "info 0 type 2 label KESTRUM SD", "end"}));
    kestrum::card::extract_partition(image_, 1, part);
    EXPECT_EQ(tool({"mtype", "-i", part, "::/device.txt"}), payload);
    EXPECT_NE(tool({"mlabel", "-s", "-i", part, "::"}).find("KESTRUM SD"), std::string::npos);
}

TEST_F(StorageInterop, CardFromSfdiskAndMkfsExfatMountsAndKeepsWhatTheDeviceWrites) {
    kestrum::card::create_blank(image_, kCardSectors);
    const std::string layout = (dir_ / "layout.sfdisk").string();
    std::ofstream(layout) << "label: dos\nsize=524288, type=7\ntype=7\n";
    tool({"sh", "-c", "sfdisk --quiet '" + image_ + "' < '" + layout + "'"});
    const kestrum::card::Partition backup = kestrum::card::read_partition(image_, 0);
    const kestrum::card::Partition external = kestrum::card::read_partition(image_, 1);
    ASSERT_EQ(backup.count, 524288u);
    ASSERT_GE(external.first, backup.first + backup.count);
    for (int index = 0; index < 2; ++index) {
        const std::string part = (dir_ / ("part" + std::to_string(index))).string();
        kestrum::card::extract_partition(image_, index, part);
        tool({"mkfs.exfat", "-L", index == 0 ? "TOOL BKP" : "Tool Ext", part});
        kestrum::card::insert_partition(image_, index, part);
    }

    const auto written = run([](Storage* storage) {
        SDInfo info = {};
        const FS_Error error = storage_sd_info(storage, "/ext", &info);
        record("bkp %d ext %d info %d type %d label %s", storage_sd_status(storage, "/bkp"),
               storage_sd_status(storage, "/ext"), error, info.fs_type, info.label);
        storage_backup_set_readonly(storage, false);
        storage_simply_mkdir(storage, "/ext/dir");
        storage_simply_mkdir(storage, "/ext/dir/sub");
        for (const TestFile& test : kDeviceFiles) {
            auto* data = static_cast<uint8_t*>(malloc(test.size + 1));
            for (size_t i = 0; i < test.size; ++i) data[i] = pattern(i, test.seed);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, test.path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
            record("wrote %s %zu", test.path, storage_file_write(file, data, test.size));
            storage_file_free(file);
            free(data);
        }
    });
    EXPECT_EQ(written.front(), "bkp 0 ext 0 info 0 type 4 label Tool Ext") << console_;
    EXPECT_EQ(written.size(), std::size(kDeviceFiles) + 2);

    // A fresh boot finds every byte where the device put it.
    const auto read_back = run([](Storage* storage) {
        for (const TestFile& test : kDeviceFiles) {
            auto* data = static_cast<uint8_t*>(malloc(test.size + 2));
            File* file = storage_file_alloc(storage);
            const bool opened = storage_file_open(file, test.path, FSAM_READ, FSOM_OPEN_EXISTING);
            const size_t got = storage_file_read(file, data, test.size + 1);
            bool same = got == test.size;
            for (size_t i = 0; same && i < got; ++i) same = data[i] == pattern(i, test.seed);
            record("%s open %d same %d", test.path, opened, same);
            storage_file_free(file);
            free(data);
        }
    });
    for (size_t i = 0; i < std::size(kDeviceFiles); ++i) {
        EXPECT_EQ(read_back.at(i), std::string(kDeviceFiles[i].path) + " open 1 same 1");
    }
    for (int index = 0; index < 2; ++index) {
        const std::string part = (dir_ / ("check" + std::to_string(index))).string();
        kestrum::card::extract_partition(image_, index, part);
        EXPECT_EQ(kestrum::test::exfat_problems(part), "");
    }
}

// Sectors in the data area of a FAT volume, from its boot sector.
uint32_t fat_data_sectors(const std::string& volume) {
    uint8_t boot[512] = {};
    std::ifstream(volume, std::ios::binary).read(reinterpret_cast<char*>(boot), sizeof boot);
    const auto word = [&boot](int at) { return uint32_t{boot[at]} | uint32_t{boot[at + 1]} << 8; };
    const uint32_t total = word(19) != 0 ? word(19) : word(32) | word(34) << 16;
    const uint32_t root_sectors = (word(17) * 32 + 511) / 512;
    return total - word(14) - boot[16] * word(22) - root_sectors;
}

// The volume size in KiB is cut down to whole 512 KiB: 3000 data sectors give 1024, not 1500.
TEST_F(StorageInterop, VolumeSizeIsCutToWhole512KiB) {
    kestrum::card::make_with_tools(image_, kCardSectors);
    struct Case {
        uint32_t volume_sectors;  // boot sector, FAT, one root-directory sector, data
        uint32_t data_sectors;
        uint32_t kb_total;
    };
    const Case cases[] = {{1005, 1000, 0}, {2057, 2048, 1024}, {3011, 3000, 1024}};
    const std::string part = (dir_ / "small").string();
    for (const Case& c : cases) {
        kestrum::card::create_blank(part, c.volume_sectors);
        tool({"mkfs.fat", "-F", "12", "-s", "1", "-R", "1", "-f", "1", "-r", "16", "-a", part});
        ASSERT_EQ(fat_data_sectors(part), c.data_sectors);
        kestrum::card::insert_partition(image_, 1, part);
        const auto lines = run([](Storage* storage) {
            SDInfo info = {};
            const FS_Error error = storage_sd_info(storage, "/ext", &info);
            record("info %d type %d cluster %u kb_total %lu kb_free %lu", error, info.fs_type, info.cluster_size,
                   static_cast<unsigned long>(info.kb_total), static_cast<unsigned long>(info.kb_free));
        });
        EXPECT_EQ(lines.front(), "info 0 type 1 cluster 1 kb_total " + std::to_string(c.kb_total) + " kb_free " +
                                     std::to_string(c.kb_total))
            << c.data_sectors;
    }
}

// Where the name entry of `name` lies in `image` (its set's stream entry is 32 bytes
// before, its file entry 64): in the first MiBs of the volume (1: "/ext", 0: "/bkp").
size_t name_entry(const std::string& image, const std::string& name, int partition = 1) {
    const size_t start = size_t{kestrum::card::read_partition(image, partition).first} * 512;
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start));
    std::string volume(4 << 20, '\0');
    in.read(volume.data(), static_cast<std::streamsize>(volume.size()));
    std::string wanted("\xC1\x00", 2);
    for (char c : name) wanted += std::string{c, '\0'};
    const size_t at = volume.find(wanted);
    EXPECT_NE(at, std::string::npos) << name;
    return start + at;
}

void poke(const std::string& path, size_t at, uint8_t value) {
    std::fstream image(path, std::ios::binary | std::ios::in | std::ios::out);
    image.seekp(static_cast<std::streamoff>(at));
    image.put(static_cast<char>(value));
}

void list_folder(Storage* storage) {
    File* dir = storage_file_alloc(storage);
    std::string names;
    if (storage_dir_open(dir, "/ext/dir")) {
        char name[64];
        while (storage_dir_read(dir, nullptr, name, sizeof name)) names += std::string(" ") + name;
    }
    record("list%s", names.c_str());
    storage_file_free(dir);
}

// A power cut while FatFs writes a directory entry set, as it leaves the card: a set
// whose name entry never came (the second sector of a set that straddles two), a torn
// stream entry (the checksum no longer matches) and the name entry left over from a
// removal whose first sector was written. The device deletes those sets and stray
// entries when FatFs refuses the folder, and the call that met them goes through.
constexpr int kFolderFiles = 20;

// /ext/dir with f00.bin to f19.bin.
void write_folder(Storage* storage) {
    storage_simply_mkdir(storage, "/ext/dir");
    for (int i = 0; i < kFolderFiles; ++i) {
        char path[32];
        snprintf(path, sizeof path, "/ext/dir/f%02d.bin", i);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_write(file, path, strlen(path));
        storage_file_free(file);
    }
}

std::string fsck_errors(const std::string& image, const std::string& part) {
    kestrum::card::extract_partition(image, 1, part);
    return kestrum::test::exfat_problems(part);
}

TEST_F(StorageInterop, HalfWrittenEntrySetsAreDeletedAndTheFolderServesAgain) {
    kestrum::card::make_with_tools(image_, kCardSectors);
    run(write_folder);
    // The last set's name entry never came: the folder's end marker stands there.
    const size_t last = name_entry(image_, "f19.bin");
    for (size_t i = 0; i < 32; ++i) poke(image_, last + i, 0);
    // A torn stream entry: its data length changed.
    poke(image_, name_entry(image_, "f05.bin") - 32 + 24, 0x77);
    // A removal cut after the file and stream entries were marked deleted.
    const size_t removed = name_entry(image_, "f10.bin");
    poke(image_, removed - 64, 0x05);
    poke(image_, removed - 32, 0x40);

    const auto after = run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        const bool created = storage_file_open(file, "/ext/dir/new.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        record("create %d %s", created, storage_error_get_desc(storage_file_get_error(file)));
        storage_file_free(file);
        list_folder(storage);
    });
    ASSERT_EQ(after.size(), 3u) << console_;
    EXPECT_EQ(after[0], "create 1 OK") << console_;
    // The new file takes the first free entries: those of the deleted f05.bin.
    std::string expected = "list";
    for (int i = 0; i < kFolderFiles; ++i) {
        if (i == 5) expected += " new.bin";
        if (i != 5 && i != 10 && i != 19) expected += " f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
    }
    EXPECT_EQ(after[1], expected);
    EXPECT_NE(console_.find("deleting the half-written directory entry \"f05.bin\""), std::string::npos) << console_;
    EXPECT_NE(console_.find("deleting the half-written directory entry (its name never written)"), std::string::npos);
    EXPECT_NE(console_.find("deleting a directory entry outside any entry set"), std::string::npos);
    EXPECT_NE(console_.find("/ext: 3 half-written directory entries deleted"), std::string::npos);

    // fsck.exfat finds nothing left: the deleted sets' clusters stay allocated, which it accepts.
    EXPECT_EQ(fsck_errors(image_, (dir_ / "check").string()), "");
}

// A removal cut between the two sectors of a set leaves its name entry in use, which
// FatFs passes over: the removal made again finds nothing, and that has the folders
// walked once, so fsck.exfat finds nothing left either.
TEST_F(StorageInterop, TheNameEntryOfACutRemovalGoesWhenTheRemovalIsMadeAgain) {
    kestrum::card::make_with_tools(image_, kCardSectors);
    run(write_folder);
    const size_t removed = name_entry(image_, "f10.bin");
    poke(image_, removed - 64, 0x05);
    poke(image_, removed - 32, 0x40);
    EXPECT_NE(fsck_errors(image_, (dir_ / "before").string()), "");
    const auto after = run([](Storage* storage) {
        record("remove %d", storage_common_remove(storage, "/ext/dir/f10.bin"));
        record("remove %d", storage_common_remove(storage, "/ext/dir/f11.bin"));
    });
    EXPECT_EQ(after, (std::vector<std::string>{"remove " + std::to_string(FSE_NOT_EXIST), "remove 0", "end"}));
    EXPECT_NE(console_.find("deleting a directory entry outside any entry set"), std::string::npos) << console_;
    EXPECT_EQ(fsck_errors(image_, (dir_ / "after").string()), "");
}

// The backup volume is read-only after start-up: a damaged entry set there is reported
// and the request fails, but nothing on that volume is written to mend it.
TEST_F(StorageInterop, DamageOnTheReadOnlyBackupVolumeIsLeftAsItIs) {
    kestrum::card::make_with_tools(image_, kCardSectors);
    run([](Storage* storage) {
        storage_backup_set_readonly(storage, false);
        storage_simply_mkdir(storage, "/bkp/dir");
        for (const char* path : {"/bkp/dir/a.bin", "/bkp/dir/b.bin"}) {
            File* file = storage_file_alloc(storage);
            storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
            storage_file_write(file, path, strlen(path));
            storage_file_free(file);
        }
    });
    // A torn stream entry: its data length changed.
    poke(image_, name_entry(image_, "a.bin", 0) - 32 + 24, 0x77);
    const auto read_volume = [&] {
        const auto part = kestrum::card::read_partition(image_, 0);
        std::ifstream in(image_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(size_t{part.first} * 512));
        std::string volume(8 << 20, '\0');
        in.read(volume.data(), static_cast<std::streamsize>(volume.size()));
        return volume;
    };
    const std::string before = read_volume();
    const auto after = run([](Storage* storage) {
        FileInfo info = {};
        record("stat %s", storage_error_get_desc(storage_common_stat(storage, "/bkp/dir/b.bin", &info)));
    });
    EXPECT_EQ(after, (std::vector<std::string>{"stat internal error", "end"})) << console_;
    EXPECT_NE(console_.find("/bkp: damaged directory entries, left as they are on a read-only volume"),
              std::string::npos)
        << console_;
    EXPECT_TRUE(read_volume() == before);
}

}  // namespace
