// A whole update the way the device's engineers run one, with the project's tools:
// tools/kestrum-pack/demo-package writes the inputs of a real package's shape (a hundred times
// smaller here; the update benchmark installs the full size), kestrum-pack builds the
// package onto a card that already holds an old resource set with its "/ext/Manifest",
// and kestrum-sim boots the image with that card until the device resets. Afterwards
// the flash holds the firmware at its address, the 917 both images, the card the packed
// resources and their manifest and none of the old ones, and kestrum-sim says 3.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applications/system/updater/tests/update_scenario.h"
#include "platform/sim/board/sim_board.h"
#include "tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;
using namespace update_scenario;
using kestrum::test::read_file;
using kestrum::test::run_tool;
using kestrum::test::ScratchDir;
using kestrum::test::ToolRun;
using kestrum::test::write_file;

// Where demo-package's description loads its firmware image.
constexpr uint32_t kDemoFirmwareAddress = 0x08000000;
constexpr int kInstalledAndReset = 3;

void put(const std::string& card, const std::string& from, const std::string& to) {
    const ToolRun put = run_tool({KESTRUM_CARD, "put", card, from, to});
    ASSERT_EQ(put.status, 0) << put.err;
}

// Whether the flash kept in a kestrum-sim state file holds `image` at `address`.
bool flash_holds(const std::string& state, uint32_t address, const std::string& image) {
    const SimResult result = sim_harness_isolate([&] {
        const bool loaded = sim_board_state_load(state);
        const std::string flash(reinterpret_cast<const char*>(sim_flash_data()) + (address - kFlashBase), image.size());
        record("%s", loaded && flash == image ? "identical" : "different");
    });
    return storage_scenario::records(result) == std::vector<std::string>{"identical"};
}

TEST(UpdateEndToEnd, APackageFromKestrumPackInstallsByteIdenticalAndTheSimulatorSaysSo) {
    ScratchDir dir("update-e2e");
    const ToolRun inputs = run_tool({KESTRUM_SOURCE "/tools/kestrum-pack/demo-package", dir.file("in"), "--small"});
    ASSERT_EQ(inputs.status, 0) << inputs.err;
    const std::string card = dir.file("card.img");
    ASSERT_EQ(run_tool({KESTRUM_CARD, "make", card, "--size", "300"}).status, 0);

    // The old resource set the update replaces.
    g_setup = UpdateSetup{};
    g_setup.old = old_resources();
    for(const auto& [path, data] : g_setup.old.files) {
        fs::create_directories((dir / "old" / path).parent_path());
        write_file(dir / "old" / path, data);
    }
    write_file(dir / "Manifest", g_setup.old.manifest);
    put(card, dir.file("old/old"), "/ext/old");
    put(card, dir.file("Manifest"), "/ext/Manifest");

    const ToolRun packed =
        run_tool({KESTRUM_PACK, "build", dir.file("in/description.json"), dir.file("package"), "--card", card});
    ASSERT_EQ(packed.status, 0) << packed.err;
    fs::create_directories(dir / "917");
    const ToolRun sim = run_tool({KESTRUM_SIM, "--card", card, "--state", dir.file("state"), "--917-images",
                                  dir.file("917"), "--until-update-ends"});
    EXPECT_EQ(sim.status, kInstalledAndReset)
        << sim.err << sim.out.substr(sim.out.size() - std::min<size_t>(sim.out.size(), 4000));
    // The updater's log: the stages in order, the last one before the reset.
    size_t at = 0;
    for(const char* line : {"[UpdaterSvc] Checking DFU file: ", "[UpdaterSvc] Writing flash: ",
                            "[UpdaterSvc] Writing 917 Radio FW: ", "[UpdaterSvc] Installing 917 FW: ",
                            "[UpdaterSvc] Cleaning up files: ", "[UpdaterSvc] Extracting resources: ",
                            "[UpdaterSvc] Restarting...: "}) {
        at = sim.out.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }

    EXPECT_TRUE(flash_holds(dir.file("state"), kDemoFirmwareAddress, read_file(dir / "in/firmware.bin")));
    EXPECT_EQ(read_file(dir / "917/radio.rps"), read_file(dir / "in/radio.rps"));
    EXPECT_EQ(read_file(dir / "917/m4.rps"), read_file(dir / "in/m4.rps"));

    g_setup.package.resources = files_below(dir / "in/resources");
    const size_t count = g_setup.package.resources.size();
    const std::string total = std::to_string(count);
    EXPECT_EQ(read_back(card), (std::vector<std::string>{"old resources left 0 of 5",
                                                         "new resources identical " + total + " missing 0 of " + total,
                                                         "bkp: <missing>", "end"}));  // nothing on /bkp
    // The packed resource manifest is now the card's: the next update cleans up with it.
    const ToolRun manifest = run_tool({"/usr/bin/tar", "-xOf", dir.file("package/resources.tar"), "Manifest"});
    ASSERT_EQ(manifest.status, 0) << manifest.err;
    ASSERT_EQ(run_tool({KESTRUM_CARD, "get", card, "/ext/Manifest", dir.file("Manifest.after")}).status, 0);
    EXPECT_EQ(read_file(dir / "Manifest.after"), manifest.out);
    EXPECT_GT(count, 20U);
    EXPECT_EQ(kestrum::test::fsck_problems(card), "");
}

}  // namespace
