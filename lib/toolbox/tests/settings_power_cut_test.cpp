// The settings file through a power cut at each card write of a save: the next power-on
// reads the old brightness or the new one, never the default that a lost or torn file
// would give, and no copy of the save is left behind.
//
// A run learns the card writes the save makes (the card model's write operations,
// deterministic for the same card); then for each write the power is cut just before it,
// midway through it (the block being programmed is torn) and at its end, each on its own
// copy of the card, and the board powered on again reads the brightness.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/toolbox/json_config.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "platform/sim/board/sim_board.h"
#include "platform/sim/sim_gtest.h"
#include "tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;
using toolbox_scenario::get;
using toolbox_scenario::record;

constexpr const char* kSettings = "/data/config.json";
constexpr int32_t kOld = 100;
constexpr int32_t kNew = 200;
constexpr int32_t kDefault = 255;

struct Write {
    uint64_t start_ns;
    uint64_t end_ns;
};

enum class Cut { JustBefore, Midway, AtTheEnd };

struct CutCase {
    const char* name;
    Cut cut;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

void save_old(Storage*) { json_config_write_single_int(kSettings, "brightness", kOld); }

void save_new(Storage*) { json_config_write_single_int(kSettings, "brightness", kNew); }

// The save, and the card writes it made.
void save_new_and_list_writes(Storage*) {
    const size_t before = sim_sdmmc_write_operations().size();
    save_new(nullptr);
    const auto& writes = sim_sdmmc_write_operations();
    for (size_t i = before; i < writes.size(); ++i) {
        record("write %" PRIu64 " %" PRIu64, writes[i].start_ns, writes[i].end_ns);
    }
}

void read_back(Storage* storage) {
    int32_t value = -1;
    const int32_t fallback = kDefault;
    json_config_read_single_int(kSettings, "brightness", &value, &fallback);
    record("brightness %d", value);
    record("copy %s", get(storage, "/data/config.json.tmp") == "<missing>" ? "gone" : "left");
}

class SettingsPowerCut : public testing::TestWithParam<CutCase> {
   protected:
    // A card whose settings hold the old brightness, and the writes of the save.
    static void SetUpTestSuite() {
        old_card_ = (fs::current_path() / ("settings-cut-" + std::to_string(getpid()) + ".img")).string();
        kestrum::card::make_with_tools(old_card_, 300 * 2048);
        run_on(old_card_, save_old, true);
        for (const std::string& line : run_on(old_card_, save_new_and_list_writes, false)) {
            Write write{};
            if (std::sscanf(line.c_str(), "write %" SCNu64 " %" SCNu64, &write.start_ns, &write.end_ns) == 2) {
                writes_.push_back(write);
            }
        }
    }
    static void TearDownTestSuite() { fs::remove(old_card_); }

    static std::vector<std::string> run_on(const std::string& image, void (*body)(Storage*), bool write_through) {
        const SimResult result = storage_scenario::run(
            storage_scenario::card(image, SimSdCardKind::SdV2HighCapacity, write_through), body);
        return storage_scenario::records(result);
    }

    // The save on a copy of the card, cut at `at_ns`; then what the next power-on reads.
    static std::vector<std::string> cut_and_read(uint64_t at_ns) {
        const std::string image = old_card_ + ".cut";
        kestrum::test::copy_image(old_card_, image);
        static uint64_t s_at_ns;
        s_at_ns = at_ns;
        static std::string s_image;
        s_image = image;
        sim_test_scenario([] {
            sim_sdmmc_insert_card(storage_scenario::card(s_image, SimSdCardKind::SdV2HighCapacity, true));
            storage_scenario::g_body = save_new;
            sim_harness_boot([] { kestrum_boot(storage_scenario::init_thread); });
            sim_harness_run_for(s_at_ns - sim_time_now_ns());
            sim_board_power_cut();
        });
        std::vector<std::string> lines = run_on(image, read_back, false);
        fs::remove(image);
        return lines;
    }

    static uint64_t cut_time(const Write& write, Cut cut) {
        switch (cut) {
            case Cut::JustBefore: return write.start_ns - 1;
            case Cut::Midway: return write.start_ns + (write.end_ns - write.start_ns) / 2;
            case Cut::AtTheEnd: return write.end_ns;
        }
        return write.start_ns;
    }

    static inline std::string old_card_;
    static inline std::vector<Write> writes_;
};

TEST_P(SettingsPowerCut, LeavesTheOldOrTheNewBrightness) {
    // The save writes the copy, the file and the folder's entries: several writes.
    ASSERT_GE(writes_.size(), 3U);
    const std::string old_value = "brightness " + std::to_string(kOld);
    const std::string new_value = "brightness " + std::to_string(kNew);
    std::vector<std::string> read;
    for (size_t i = 0; i < writes_.size(); ++i) {
        ASSERT_NE(writes_[i].end_ns, kSimTimeNever);
        const std::vector<std::string> lines = cut_and_read(cut_time(writes_[i], GetParam().cut));
        ASSERT_EQ(lines.size(), 3U) << "write " << i;
        EXPECT_TRUE(lines[0] == old_value || lines[0] == new_value) << "write " << i << ": " << lines[0];
        EXPECT_EQ(lines[1], "copy gone") << "write " << i;
        read.push_back(lines[0]);
    }
    // Before the first write nothing has changed; after the last the save is whole.
    if (GetParam().cut == Cut::JustBefore) {
        EXPECT_EQ(read.front(), old_value);
    }
    if (GetParam().cut == Cut::AtTheEnd) {
        EXPECT_EQ(read.back(), new_value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SettingsPowerCut,
                         testing::Values(CutCase{"JustBefore", Cut::JustBefore}, CutCase{"Midway", Cut::Midway},
                                         CutCase{"AtTheEnd", Cut::AtTheEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
