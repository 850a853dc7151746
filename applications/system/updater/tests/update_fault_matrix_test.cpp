// The device's failure contract: every fault the update can meet, each from a fresh
// power-on with a small package, an old resource set and a file on "/bkp", and what
// the user is shown for it. For every row: the first error text with its
// #[stage-percent] (or a completed update), no crash, the co-processor back in its own
// firmware, nothing outside "/ext" changed, and where the old resources stand afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applications/system/updater/tests/update_scenario.h"

namespace {

using namespace update_scenario;

enum class Old { Kept, Removed, Any };

struct FaultRow {
    const char* name;
    void (*prepare)(UpdateSetup&);  // the package, chip or fault of this row
    const char* shown;        // the error text up to its first '|' and #[stage-; "" for a completed update
    Old old;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

void replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Renames an entry of a ustar archive in place and mends its header checksum.
void rename_entry(std::string& archive, const std::string& from, const std::string& to) {
    for(size_t at = 0; at + 512 <= archive.size(); at += 512) {
        if(archive.compare(at, from.size() + 1, from + '\0') != 0) continue;
        std::memset(&archive[at], 0, 100);
        std::memcpy(&archive[at], to.data(), to.size());
        std::memset(&archive[at + 148], ' ', 8);
        unsigned sum = 0;
        for(size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(archive[at + i]);
        std::snprintf(&archive[at + 148], 8, "%06o", sum);
        return;
    }
    ADD_FAILURE() << "no entry " << from;
}

void fault(UpdateSetup& s, Fault kind, UpdateTaskStage stage, uint8_t percent) { s.fault = {kind, stage, percent}; }

const FaultRow kRows[] = {
    {"healthy package", [](UpdateSetup&) {}, "", Old::Removed},
    // The card failing in each stage.
    {"read error in the DFU CRC pass", [](UpdateSetup& s) { fault(s, Fault::ReadError, UpdateTaskStageValidateDFUImage, 20); },
     "DFU file read error|#[2-", Old::Kept},
    {"write error in the DFU CRC pass", [](UpdateSetup& s) { fault(s, Fault::WriteError, UpdateTaskStageValidateDFUImage, 20); },
     "", Old::Removed},
    {"read error in the flash walk", [](UpdateSetup& s) { fault(s, Fault::ReadError, UpdateTaskStageFlashWrite, 20); },
     "Flash write error|#[3-", Old::Kept},
    {"read error in the compare walk", [](UpdateSetup& s) { fault(s, Fault::ReadError, UpdateTaskStageFlashValidate, 20); },
     "Flash compare error|#[4-", Old::Kept},
    {"write error in the flash walk", [](UpdateSetup& s) { fault(s, Fault::WriteError, UpdateTaskStageFlashWrite, 20); }, "",
     Old::Removed},
    {"read error in the 917 upload", [](UpdateSetup& s) { fault(s, Fault::ReadError, UpdateTaskStage917RadioWrite, 20); },
     "Stack install: wait failed|#[5-", Old::Kept},
    {"write error in the 917 upload", [](UpdateSetup& s) { fault(s, Fault::WriteError, UpdateTaskStage917Write, 20); }, "",
     Old::Removed},
    // Removal errors are only logged; after a failed transfer the card counts as gone
    // until the next start, so the old manifest's next read fails the clean-up.
    {"read error in the clean-up", [](UpdateSetup& s) { fault(s, Fault::ReadError, UpdateTaskStageResourcesFileCleanup, 0); },
     "SD I/O error|#[9-", Old::Kept},
    {"write error in the clean-up", [](UpdateSetup& s) { fault(s, Fault::WriteError, UpdateTaskStageResourcesFileCleanup, 0); },
     "SD I/O error|#[9-", Old::Kept},
    {"read error in the unpack", [](UpdateSetup& s) { fault(s, Fault::ReadError, UpdateTaskStageResourcesFileUnpack, 20); },
     "SD I/O error|#[11-", Old::Removed},
    {"write error in the unpack", [](UpdateSetup& s) { fault(s, Fault::WriteError, UpdateTaskStageResourcesFileUnpack, 20); },
     "SD I/O error|#[11-", Old::Removed},
    {"card removed mid-unpack", [](UpdateSetup& s) { fault(s, Fault::RemoveCard, UpdateTaskStageResourcesFileUnpack, 40); },
     "SD I/O error|#[11-", Old::Any},
    // The DfuSe file.
    {"DfuSe with a flipped byte", [](UpdateSetup& s) { s.package.dfu[s.package.dfu.size() / 2] ^= 0x01; },
     "DFU file CRC mismatch|#[2-100]", Old::Kept},
    {"DfuSe with a bad suffix",
     [](UpdateSetup& s) {
         std::vector<uint8_t> image(s.package.firmware.begin(), s.package.firmware.end());
         const auto dfu = kestrum::pack::dfuse_build({{kDfuAddress, image}}, {0x0483, 0xDF12, 0xFFFF});
         s.package.dfu.assign(dfu.begin(), dfu.end());
     },
     "DFU file CRC mismatch|#[2-100]", Old::Kept},
    {"DfuSe truncated", [](UpdateSetup& s) { s.package.dfu.resize(s.package.dfu.size() - 300); },
     "DFU file CRC mismatch|#[2-100]", Old::Kept},
    // The manifest.
    {"manifest for another target", [](UpdateSetup& s) { replace(s.package.manifest, "\"target\": 7", "\"target\": 8"); },
     "HW Target mismatch|#[1-41]", Old::Kept},
    {"manifest of another version", [](UpdateSetup& s) { replace(s.package.manifest, "\"version\": 1", "\"version\": 2"); },
     "Wrong package version|#[1-31]", Old::Kept},
    {"manifest with a wrong stage CRC",
     [](UpdateSetup& s) { replace(s.package.manifest, "\"updater_stage_crc32\": ", "\"updater_stage_crc32\": 1"); },
     "Manifest load error|#[1-21]", Old::Kept},
    {"manifest without its stage file",
     [](UpdateSetup& s) { replace(s.package.manifest, "\"stage.bin\"", "\"gone.bin\""); }, "Manifest load error|#[1-21]",
     Old::Kept},
    {"no pointer file",
     [](UpdateSetup& s) { s.extra = [](Storage* storage) { storage_common_remove(storage, "/ext/.sys_update.txt"); }; },
     "Manifest pointer error|#[1-14]", Old::Kept},
    // The 917 images and the co-processor.
    {"M4 image missing", [](UpdateSetup& s) { s.package.m4.clear(); }, "No Radio file|#[1-70]", Old::Kept},
    {"radio image missing", [](UpdateSetup& s) { s.package.radio.clear(); }, "No Radio file|#[1-80]", Old::Kept},
    {"917 silent", [](UpdateSetup& s) { s.chip.silent = true; }, "Unknown error|#[5-0]", Old::Kept},
    // The upload's percentage is the image read so far, ahead of the packets acknowledged.
    {"917 refuses a data packet", [](UpdateSetup& s) { s.chip.nak_data_packet = 3; },
     "Stack install: wait failed|#[5-99]", Old::Kept},
    // The retries upload while the task stays in the install stage: the last failure is
    // reported there at the upload's percentage, which no row names.
    {"917 install fails", [](UpdateSetup& s) { s.chip.install_fails = true; }, "Unknown error|#[6-99]", Old::Kept},
    {"917 works only at the second rate", [](UpdateSetup& s) { s.chip.max_transfer_baud = 460800; }, "", Old::Removed},
    // What a real boot loader may do, none of it in the way of a good update (its
    // install is silent in every row unless it announces it).
    {"917 announces its install", [](UpdateSetup& s) { s.chip.announce_install = true; }, "", Old::Removed},
    {"917 prints its status log around its prompts", [](UpdateSetup& s) { s.chip.chatter = true; }, "", Old::Removed},
    {"917 splits its prompts across reads", [](UpdateSetup& s) { s.chip.split_prompts = true; }, "", Old::Removed},
    {"917 prints slowly", [](UpdateSetup& s) { s.chip.slow_output = true; }, "", Old::Removed},
    // Every byte prefixed: the data packets are full to the length the 917 agreed.
    {"radio image of zero bytes", [](UpdateSetup& s) { s.package.radio.assign(3 * 4511 + 1, '\0'); }, "",
     Old::Removed},
    // The resource archive and the old resource manifest.
    {"resource archive missing", [](UpdateSetup& s) { s.package.archive.clear(); }, "No Radio file|#[1-80]", Old::Kept},
    {"resource archive truncated", [](UpdateSetup& s) { s.package.archive.resize(s.package.archive.size() / 2 + 100); },
     "SD I/O error|#[11-", Old::Removed},
    // The entry is refused with a log line and the stage fails: a resource of the
    // archive would be missing. Nothing is written outside /ext.
    {"resource archive with an entry climbing out of /ext",
     [](UpdateSetup& s) { rename_entry(s.package.archive, "./res/dir0/f0.bin", "../bkp/evil.txt"); },
     "SD I/O error|#[11-", Old::Removed},
    {"old manifest listing paths outside /ext",
     [](UpdateSetup& s) {
         s.old.manifest += "F:00112233445566778899aabbccddeeff:4:../bkp/keep.txt\nD:../bkp\nF:"
                           "00112233445566778899aabbccddeeff:4:/bkp/keep.txt\n";
     },
     "", Old::Removed},
};

class UpdateFaultMatrix : public UpdateCardSuite<FaultRow> {};

TEST_P(UpdateFaultMatrix, ShowsItsErrorAndKeepsTheCardSound) {
    const FaultRow& row = GetParam();
    g_setup = UpdateSetup{};
    small_update(g_setup);
    row.prepare(g_setup);
    const std::string copy = card_ + ".run";
    const Outcome outcome = run_update(card_, copy);
    const std::vector<std::string>& lines = outcome.records;
    const SimResult& result = outcome.result;
    ASSERT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
    std::string error;
    for(const std::string& line : lines) {
        if(line.rfind("stage 13 '", 0) == 0) error = line.substr(10);
    }
    if(row.shown[0] == '\0') {
        EXPECT_EQ(error, "") << testing::PrintToString(lines);
        EXPECT_EQ(result.outcome, SimOutcome::Reset) << testing::PrintToString(lines);
    } else {
        EXPECT_EQ(error.rfind(row.shown, 0), 0U) << error << "\n" << testing::PrintToString(lines);
        EXPECT_NE(result.outcome, SimOutcome::Reset);
    }
    // On every path the co-processor goes back to its own firmware.
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "917 ends in application") != lines.end())
        << testing::PrintToString(lines);
    const auto card = read_back(copy);
    std::filesystem::remove(copy);
    ASSERT_GE(card.size(), 3U);
    EXPECT_EQ(card[2], "bkp: keep.txt kept") << testing::PrintToString(card);
    const std::string all_old = "old resources left 5 of 5";
    if(row.old == Old::Kept) {
        EXPECT_EQ(card[0], all_old);
    } else if(row.old == Old::Removed) {
        EXPECT_EQ(card[0], "old resources left 0 of 5");
    }
    if(row.shown[0] == '\0') {
        EXPECT_EQ(card[1], "new resources identical 20 missing 0 of 20");
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "flash identical") != lines.end());
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "radio identical installed") != lines.end());
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "m4 identical installed") != lines.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Contract, UpdateFaultMatrix, testing::ValuesIn(kRows), case_name<FaultRow>);

}  // namespace
