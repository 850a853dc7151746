// DfuSe files on the simulated board: the CRC and header checks against the reference
// triple, and the element walk in flash pages with the page task, the address filter
// and progress. Files come from the host writer of kestrum-pack and from dfuse-pack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hal/vexo_hal_flash.h"
#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "lib/toolbox/update_lib/dfu_file.h"
#include "tests/third_party/tool_runner.h"
#include "tools/kestrum-pack/dfuse_writer.h"

namespace {

using kestrum::pack::dfuse_build;
using kestrum::pack::DfuseIds;
using kestrum::pack::DfuseImage;
using toolbox_scenario::put;
using toolbox_scenario::record;

class DfuFileTest : public toolbox_scenario::CardTest {};

// Base of the board's flash. Pages are counted from here in 8192-byte steps, so an element at
// kFlash + 0x10000 lands on page 0x10000 / 8192 = 8.
constexpr uint32_t kFlash = 0x08000000;
// Vendor, product and device as the header check compares them with the file's suffix. Each of the
// three suffix cases below changes one of them, and that file then reports no targets.
constexpr DfuValidationParams kReference = {0x0483, 0xDF11, 0xFFFF};

// Byte i is i * 31 + seed modulo 256, so byte 0 is the seed. Since 8192 is a multiple of 256, i *
// 31 is also a multiple of 256 at every page start. That is why each task line below shows the
// element's seed as the block's first byte.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + seed);
    return data;
}

// Copies byte for byte, so zero bytes inside the image survive into the string.
std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// `bytes` with a changed field, the suffix's CRC made right again.
std::string patched(std::string bytes, size_t offset, const std::string& field, bool fix_crc = true) {
    // Overwrites field.size() bytes in place; the file keeps its length.
    bytes.replace(offset, field.size(), field);
    if (fix_crc) {
        // The CRC covers everything but its own last four bytes. It is stored as the complement of
        // crc32_calc_buffer's result, copied in host byte order. With fix_crc false the old CRC
        // stays and no longer matches the changed bytes.
        const uint32_t crc = ~crc32_calc_buffer(0, bytes.data(), bytes.size() - 4);
        std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
    }
    return bytes;
}

std::string le32(uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

struct ValidationCase {
    const char* name;
    std::string file;
};
// The lambda given to run captures nothing, so it reads the cases from this global.
std::vector<ValidationCase> g_validation;

TEST_F(DfuFileTest, ValidationChecksCrcPrefixAndSuffix) {
    // One 100-byte element at the flash base, with the ids dfuse_build puts in by default.
    const std::string good = text(dfuse_build({{kFlash, pattern(100, 1)}}, {}));
    // The suffix is the file's last 16 bytes: device, product, vendor and bcdDFU at two bytes
    // each, three signature bytes, the length byte and the four CRC bytes.
    const size_t suffix = good.size() - 16;
    // The prefix holds the signature at 0, the version byte at 5, the image size at 6 and the
    // target count at 10. The image size passes as the whole file's size, and the good file passes
    // too, while good.size() - 15 is refused.
    g_validation = {
        {"good", good},
        {"image size of the whole file", patched(good, 6, le32(good.size()))},
        {"image size off by one", patched(good, 6, le32(good.size() - 15))},
        {"signature", patched(good, 0, "DfuSx")},
        {"version", patched(good, 5, "\x02")},
        {"no targets", patched(good, 10, std::string(1, '\0'))},
        {"device", patched(good, suffix, "\xFE\xFF")},
        {"product", patched(good, suffix + 2, "\x12\xDF")},
        {"vendor", patched(good, suffix + 4, "\x84\x04")},
        {"bcdDFU", patched(good, suffix + 6, std::string("\x00\x01", 2))},
        {"suffix signature bytes", patched(good, suffix + 8, "xyz")},
        {"suffix length", patched(good, suffix + 11, "\x0F")},
        {"crc", patched(good, 20, "x", false)},
        {"cut to 26 bytes", good.substr(0, 11) + good.substr(suffix + 1)},
    };
    const auto lines = run([](Storage* storage) {
        for (const ValidationCase& c : g_validation) {
            put(storage, "/ext/fw.dfu", c.file);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING);
            std::string progress;
            // Every percent the CRC pass reports is appended to progress; the small files here
            // report none.
            const bool crc = dfu_file_validate_crc(
                file, [](uint8_t percent, void* context) { *static_cast<std::string*>(context) += " " + std::to_string(percent); },
                &progress);
            // The header check runs on the same open file right after the CRC pass. It returns the
            // target count, and 0 whenever a check fails.
            record("%s: crc %d targets %u progress%s", c.name, crc, dfu_file_validate_headers(file, &kReference),
                   progress.c_str());
            storage_file_free(file);
        }
    });
    // The three suffix signature bytes are not compared, so that case still passes. The header
    // check ignores the CRC, so the crc case keeps its target. The 26-byte file is the 11-byte
    // prefix plus 15 suffix bytes and fails both checks.
    const std::vector<std::string> expected = {
        "good: crc 1 targets 1 progress",  // 401 bytes: no full 512-byte block
        "image size of the whole file: crc 1 targets 1 progress",
        "image size off by one: crc 1 targets 0 progress",
        "signature: crc 1 targets 0 progress",
        "version: crc 1 targets 0 progress",
        "no targets: crc 1 targets 0 progress",
        "device: crc 1 targets 0 progress",
        "product: crc 1 targets 0 progress",
        "vendor: crc 1 targets 0 progress",
        "bcdDFU: crc 1 targets 0 progress",
        "suffix signature bytes: crc 1 targets 1 progress",
        "suffix length: crc 1 targets 0 progress",
        "crc: crc 0 targets 1 progress",
        "cut to 26 bytes: crc 0 targets 0 progress",
        "end"};
    EXPECT_EQ(lines, expected);
}

// What the walk hands over, kept where the page task (which has no context) finds it.
std::string g_calls;
// The bytes walk puts on the card for the current case.
std::string g_file;
// Switches the address filter; with it false every address passes.
bool g_refuse_high = false;

// Page task: logs the page index, the block length and the block's first byte. Returning true lets
// the walk go on.
bool record_page(uint8_t page, const uint8_t* block, uint16_t length) {
    g_calls += " task " + std::to_string(page) + "/" + std::to_string(length) + "/" + std::to_string(block[0]);
    return true;
}

// Progress callback; its context pointer is unused because everything goes into g_calls.
void record_progress(uint8_t percent, void*) {
    g_calls += " " + std::to_string(percent) + "%";
}

// The reader's address filter as the updater sets it: the flash's first 2 MiB.
bool below_two_mib(uint32_t address) {
    // With g_refuse_high set, an element at kFlash + 0x300000 falls outside, and the walk skips it
    // without calling the page task.
    return !g_refuse_high || (address >= kFlash && address <= kFlash + 0x200000);
}

// Walks g_file; each line: the walk's result and what it handed over.
std::string walk(Storage* storage) {
    // Each walk writes its file afresh, so cases do not see each other's bytes.
    put(storage, "/ext/fw.dfu", g_file);
    File* file = storage_file_alloc(storage);
    storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING);
    g_calls.clear();
    // Page task, progress, address filter and a null context, in that order.
    const DfuUpdateTask task = {record_page, record_progress, below_two_mib, nullptr};
    const uint8_t targets = dfu_file_validate_headers(file, &kReference);
    // The headers are checked first, as the updater does. The walk still runs when they fail, with
    // at least one target, so cut files reach the walk's own checks.
    const bool ok = dfu_file_process_targets(&task, file, targets > 0 ? targets : 1);
    storage_file_free(file);
    // The walk's result as 1 or 0, then every call it made.
    return std::to_string(ok) + ":" + g_calls;
}

struct WalkCase {
    const char* name;
    std::vector<DfuseImage> images;
    bool refuse_high;
    // Bytes come off the end in order: suffix first, then data, element header, target prefix.
    size_t cut;  // bytes taken off the end of the file
};
std::vector<WalkCase> g_walks;

TEST_F(DfuFileTest, WalkCutsElementsIntoPagesWithFilterAndProgress) {
    // 256 pages of 8192 bytes make 0x200000, so page256 is the first address past the flash's 2
    // MiB.
    const uint32_t page256 = kFlash + 256 * 8192;
    // For 10000 bytes, page 0 takes 8192 and page 1 the remaining 1808. The progress after page 0
    // is 8192 * 100 / 10000 = 81.
    g_walks = {
        {"10000 bytes", {{kFlash, pattern(10000, 1)}}, false, 0},
        {"size 0, then a page", {{kFlash + 8192, {}}, {kFlash + 16384, pattern(8192, 2)}}, false, 0},
        {"skipped, then the next", {{kFlash + 0x300000, pattern(100, 3)}, {kFlash, pattern(10, 4)}}, true, 0},
        {"unaligned", {{kFlash, pattern(10, 5)}, {kFlash + 4096, pattern(10, 6)}}, false, 0},
        {"last page of 256", {{page256 - 8192, pattern(9000, 7)}}, false, 0},
        {"page 256", {{page256, pattern(10, 8)}}, false, 0},
        {"outside the flash", {{0, pattern(10, 9)}}, false, 0},
        {"wraps 32 bits", {{0xFFFFE000, pattern(8192 + 16, 10)}}, false, 0},
        {"data cut short", {{kFlash, pattern(9000, 11)}}, false, 16 + 100},
        {"element header cut short", {{kFlash, pattern(8, 12)}}, false, 16 + 8 + 4},
        {"target prefix cut short", {{kFlash, pattern(8, 12)}}, false, 16 + 8 + 8 + 100},
    };
    const auto lines = run([](Storage* storage) {
        for (const WalkCase& c : g_walks) {
            // Each case is built whole, then shortened by cut.
            std::string bytes = text(dfuse_build(c.images, {}));
            bytes.resize(bytes.size() - c.cut);
            g_file = bytes;
            g_refuse_high = c.refuse_high;
            record("%s: %s", c.name, walk(storage).c_str());
        }
        // Headers that say more than the file holds: two targets, a huge element count.
        std::string two_targets = text(dfuse_build({{kFlash, pattern(10, 13)}}, {}));
        // The target count at offset 10 is raised to 2 with a fixed CRC. The walk handles the one
        // real target, then fails looking for the second.
        g_file = patched(two_targets, 10, "\x02");
        record("second target missing: %s", walk(storage).c_str());
        // 11 + 270 is the element count, after the 11-byte file prefix and the target prefix's
        // signature (6), alternate setting (1), named flag (4), name (255) and target size (4).
        g_file = patched(two_targets, 11 + 270, le32(0xFFFFFFFF));
        record("element count: %s", walk(storage).c_str());
    });
    // Each element starts with 0%. A filtered one goes straight to 100% without a task, and an
    // empty one reports only 0%. An element reaching page 256 or beyond, lying below the flash or
    // wrapping 32 bits fails before any task. For the 9000-byte cut file, 8192 * 100 / 9000 = 91,
    // and then reading the rest fails.
    const std::vector<std::string> expected = {
        "10000 bytes: 1: 0% task 0/8192/1 81% task 1/1808/1 100%",
        "size 0, then a page: 1: 0% 0% task 2/8192/2 100%",
        "skipped, then the next: 1: 0% 100% 0% task 0/10/4 100%",
        "unaligned: 0: 0% task 0/10/5 100% 0%",
        "last page of 256: 0: 0%",
        "page 256: 0: 0%",
        "outside the flash: 0: 0%",
        "wraps 32 bits: 0: 0%",
        "data cut short: 0: 0% task 0/8192/11 91%",
        "element header cut short: 0:",
        "target prefix cut short: 0:",
        "second target missing: 0: 0% task 0/10/13 100%",
        "element count: 0: 0% task 0/10/13 100% 0%",
        "end"};
    EXPECT_EQ(lines, expected);
}

// The other implementation on this machine: dfuse-pack (dfu-util) writes the image
// size with the suffix and the device number 0; its file walks the same, and once
// dfu-suffix has stamped the device's triple (and DfuSe's DFU version, which its own
// default would replace) it passes the device's reference. Ours is dfuse-pack's byte
// for byte but for those two fields, and dfu-suffix and dfuse-pack read it.
std::vector<std::string> g_files;

TEST_F(DfuFileTest, FilesOfDfusePackAndOursReadEachOther) {
    using kestrum::test::run_tool;
    // Tool inputs and outputs stay in this scratch directory.
    kestrum::test::ScratchDir dir("dfuse-interop");
    const std::vector<uint8_t> first = pattern(10000, 21);
    const std::vector<uint8_t> second = pattern(300, 22);
    kestrum::test::write_file(dir / "a.bin", text(first));
    kestrum::test::write_file(dir / "b.bin", text(second));
    // Two binaries at 0x08000000 and 0x08010000, with vendor:product given to -D; the device
    // number is left 0.
    const auto packed = run_tool({"dfuse-pack", "-b", "0x08000000:" + dir.file("a.bin"), "-b",
                                  "0x08010000:" + dir.file("b.bin"), "-D", "0x0483:0xdf11", dir.file("pack.dfu")});
    ASSERT_EQ(packed.exit_code, 0) << packed.output;
    const std::string theirs = kestrum::test::read_file(dir / "pack.dfu");
    ASSERT_EQ(run_tool({"cp", dir.file("pack.dfu"), dir.file("stamped.dfu")}).exit_code, 0);
    // The copy has its suffix removed here, then -a adds one back with the reference triple and
    // DFU version 0x011a.
    ASSERT_EQ(run_tool({"dfu-suffix", "-D", dir.file("stamped.dfu")}).exit_code, 0);
    const auto stamped = run_tool({"dfu-suffix", "-v", "0x0483", "-p", "0xdf11", "-d", "0xffff", "-S", "0x011a", "-a",
                                  dir.file("stamped.dfu")});
    ASSERT_EQ(stamped.exit_code, 0) << stamped.output;

    // Same two elements from our writer; it must match dfuse-pack's length exactly.
    const std::string ours = text(dfuse_build({{kFlash, first}, {kFlash + 0x10000, second}}, {}));
    ASSERT_EQ(ours.size(), theirs.size());
    // Theirs counts the suffix in the image size and ours does not. This patch leaves the CRC
    // stale, and the next patch, which fixes it, recomputes the CRC over both changes.
    std::string normalised = patched(theirs, 6, le32(ours.size() - 16), false);
    // The device number 0 becomes 0xFFFF, the only other field where the two differ.
    normalised = patched(normalised, normalised.size() - 16, "\xFF\xFF");
    EXPECT_TRUE(normalised == ours);
    kestrum::test::write_file(dir / "ours.dfu", ours);
    // dfu-suffix must accept our CRC and show our ids in its printout.
    const auto checked = run_tool({"dfu-suffix", "-c", dir.file("ours.dfu")});
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    EXPECT_NE(checked.output.find("BCD device:\t0xFFFF\nProduct ID:\t0xDF11\nVendor ID:\t0x0483"), std::string::npos)
        << checked.output;
    // sh -c takes the directory as $0, so dfuse-pack's dump writes its per-element files beside
    // ours.dfu.
    const auto dumped = run_tool({"sh", "-c", "cd \"$0\" && dfuse-pack -d ours.dfu", dir.file("")});
    EXPECT_EQ(dumped.exit_code, 0) << dumped.output;
    EXPECT_EQ(dumped.output.find("ERROR"), std::string::npos) << dumped.output;
    // Each element's data comes back unchanged from our file.
    EXPECT_EQ(kestrum::test::read_file(dir / "ours.dfu.target0.image0.bin"), text(first));
    EXPECT_EQ(kestrum::test::read_file(dir / "ours.dfu.target0.image1.bin"), text(second));

    g_files = {theirs, kestrum::test::read_file(dir / "stamped.dfu"), ours};
    const auto lines = run([](Storage* storage) {
        for (const std::string& bytes : g_files) {
            put(storage, "/ext/fw.dfu", bytes);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING);
            const DfuValidationParams dfuse_pack_ids = {0x0483, 0xDF11, 0x0000};
            // The unstamped dfuse-pack file has device 0, so it passes only these ids. The stamped
            // file and ours pass only the reference.
            record("crc %d reference %u dfuse-pack ids %u", dfu_file_validate_crc(file, nullptr, nullptr),
                   dfu_file_validate_headers(file, &kReference), dfu_file_validate_headers(file, &dfuse_pack_ids));
            storage_file_free(file);
            g_file = bytes;
            g_refuse_high = false;
            record("walk %s", walk(storage).c_str());
        }
    });
    // All three files walk alike: the 10000-byte element as in the walk test, then the 300-byte
    // one at page 8.
    const std::string walk_line = "walk 1: 0% task 0/8192/21 81% task 1/1808/21 100% 0% task 8/300/22 100%";
    const std::vector<std::string> expected = {"crc 1 reference 0 dfuse-pack ids 1", walk_line,
                                               "crc 1 reference 1 dfuse-pack ids 0", walk_line,
                                               "crc 1 reference 1 dfuse-pack ids 0", walk_line, "end"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
