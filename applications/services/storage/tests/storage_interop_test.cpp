// Cards exchanged with the system's own tools: a card the image partitions and
// formats passes fsck.exfat on both partitions; files the tools put on a card read
// back byte-identical on the device; a volume the image formats as FAT reads back
// with mtools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "tools/card_image.h"

namespace {

using storage_scenario::record;
using storage_scenario::records;

constexpr uint64_t kCardSectors = 300 * 2048;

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
        tool({"fsck.exfat", "-n", part});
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
    tool({"fsck.exfat", "-n", part});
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

}  // namespace
