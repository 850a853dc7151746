// A whole update on the simulated board through the updater service, from power-on: a
// package with every part (DfuSe file, radio and M4 images, resources in a few hundred
// files) over an old resource set.
// Afterwards the flash holds the firmware, the co-processor both images, the card the
// new resources and none of the old, and the device has reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/system/updater/tests/update_scenario.h"

namespace {

using namespace update_scenario;

class UpdateEndToEnd : public testing::Test {
   protected:
    static void SetUpTestSuite() {
        card_ = (std::filesystem::current_path() / ("update-e2e-card-" + std::to_string(getpid()) + ".img")).string();
        kestrum::card::make_with_tools(card_, 300 * 2048);
    }
    static void TearDownTestSuite() { std::filesystem::remove(card_); }
    static inline std::string card_;
};

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(UpdateEndToEnd, ReferencePackageInstallsByteIdenticalAndTheDeviceResets) {
    g_setup = UpdateSetup{};
    g_setup.service = true;
    // The reference package's shape at a size the sanitizer build runs in reasonable
    // time; the update benchmark installs the full-size one.
    Package& p = g_setup.package;
    p.firmware = random_bytes(8 * 8192 - 3000, 11);
    p.radio = random_bytes(96 * 1024, 12);
    p.m4 = random_bytes(64 * 1024, 13);
    p.resources = resource_tree(200, 2 * 1024 * 1024, 14);
    finish(p);
    g_setup.old = old_resources();
    const std::string copy = card_ + ".run";
    const Outcome outcome = run_update(card_, copy);
    const SimResult& result = outcome.result;
    EXPECT_EQ(result.outcome, SimOutcome::Reset) << result.message << result.console.substr(result.console.size() - 4000);
    EXPECT_TRUE(has(outcome.records, "flash identical")) << testing::PrintToString(outcome.records);
    EXPECT_TRUE(has(outcome.records, "radio identical installed"));
    EXPECT_TRUE(has(outcome.records, "m4 identical installed"));
    // The service's log: the stages in order, the last one before the reset.
    for(const char* line : {"[UpdaterSvc] \033[0mChecking DFU file: ", "[UpdaterSvc] \033[0mWriting 917 Radio FW: ",
                            "[UpdaterSvc] \033[0mInstalling 917 FW: ", "[UpdaterSvc] \033[0mExtracting resources: ",
                            "[UpdaterSvc] \033[0mRestarting...: 99%"}) {
        EXPECT_NE(result.console.find(line), std::string::npos) << line;
    }
    const auto card = read_back(copy);
    std::filesystem::remove(copy);
    EXPECT_EQ(card, (std::vector<std::string>{"old resources left 0 of 5", "new resources identical 200 missing 0 of 200",
                                              "bkp: keep.txt kept", "end"}));
}

}  // namespace
