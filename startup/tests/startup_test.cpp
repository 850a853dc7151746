// Start-up on the simulated board: from main to "Startup complete", with a service
// table of the test's own whose services behave as each scenario asks.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <task.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/vexo.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal_board.h"
#include "hal/vexo_hal_nvm.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/sim_gtest.h"
#include "startup/image_main.h"
#include "startup/kestrum.h"
#include "startup/tests/startup_log.h"

namespace {

using startup_test::boot;
using startup_test::lines_of;

// How each test's services behave; the boot's prepare step sets it in the board's process before
// power-on, and Block is the default.
enum class ServiceBehaviour { Block, Return, RecordHandshake };
ServiceBehaviour behaviour = ServiceBehaviour::Block;

// Logs its own task name and priority; every table row runs this function, told apart only by its
// thread name.
int32_t test_service(void*) {
    VEXO_LOG_I("TestSvc", "%s runs at %u", pcTaskGetName(nullptr), unsigned(uxTaskPriorityGet(nullptr)));
    if (behaviour == ServiceBehaviour::Return) return 0;
    if (behaviour == ServiceBehaviour::RecordHandshake) {
        // The first service waits for a record that the last one creates.
        static int late_record;
        // Svc1 starts first and opens the record before Svc3 has created it; the test expects the
        // open to finish only after Svc3 runs, with the very pointer Svc3 created.
        if (strcmp(pcTaskGetName(nullptr), "Svc1") == 0) {
            const bool same = vexo_record_open("late") == &late_record;
            VEXO_LOG_I("TestSvc", "Svc1 opened %s", same ? "the record" : "another record");
        } else if (strcmp(pcTaskGetName(nullptr), "Svc3") == 0) {
            vexo_record_create("late", &late_record);
        }
    }
    // Blocks forever on a flag nobody sets, so the service never returns, which would halt the
    // image.
    for (;;) vexo_thread_flags_wait(1, VexoFlagWaitAny, VexoWaitForever);
}

// Fills the retained area the NVM layer reads at boot with the debug flag and the update boot
// mode; it runs before power-on so the first boot sees it.
void set_debug_flag() {
    auto* nvm = static_cast<NvmData*>(vexo_hal_board_retained_area());
    *nvm = NvmData{VEXO_HAL_NVM_MAGIC, VEXO_HAL_NVM_VERSION, 1U << VexoHalNvmFlagDebug,
                   VexoHalNvmBootModeUpdate, 0, 0};
}

// With the three-row table below, the log ends with the boot mode, the count, one line per service
// at priority 16 and completion; each service logs before the next starts, as services run above
// the Init thread.
TEST(Startup, LogsBannerBootModeServicesAndCompletionInOrder) {
    const SimResult result = boot();
    EXPECT_EQ(result.outcome, SimOutcome::Idle) << result.console;
    const auto lines = lines_of(result.console);
    std::vector<std::string> expected_tail = {
        "[I][Kestrum] Boot mode 0",
        "[I][SvcStartup] Starting 3 services",
        "[I][TestSvc] Svc1 runs at 16",
        "[I][TestSvc] Svc2 runs at 16",
        "[I][TestSvc] Svc3 runs at 16",
        "[I][Kestrum] Startup complete",
    };
    ASSERT_GE(lines.size(), expected_tail.size()) << result.console;
    EXPECT_EQ(std::vector<std::string>(lines.end() - expected_tail.size(), lines.end()), expected_tail)
        << result.console;
    // These banner values come from the simulated board's firmware version record.
    EXPECT_NE(result.console.find("\tFirmware version:\tunknown (RAM)\r\n"), std::string::npos);
    EXPECT_NE(result.console.find("\tGit Branch:\t\tfactory"), std::string::npos);
    // An Info line reads: tick, green, [I][tag], reset, message.
    EXPECT_NE(result.console.find(" \033[0;32m[I][Kestrum] \033[0mStartup complete\r\n"), std::string::npos);
}

// The debug flag lets the per-service debug lines through, in table order, and the update boot
// mode shows as 1.
TEST(Startup, DebugFlagShowsEachServiceStartAndUpdateBootMode) {
    const SimResult result = boot(set_debug_flag);
    const auto lines = lines_of(result.console);
    std::vector<std::string> starts;
    for (const auto& line : lines) {
        if (line.rfind("[D][SvcStartup]", 0) == 0) starts.push_back(line);
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"[D][SvcStartup] Starting service Svc1",
                                                "[D][SvcStartup] Starting service Svc2",
                                                "[D][SvcStartup] Starting service Svc3"}));
    EXPECT_NE(result.console.find("[I][Kestrum] \033[0mBoot mode 1\r\n"), std::string::npos);
}

// Svc2 and Svc3 start while Svc1 waits, and Svc1 resumes above the Init thread, so its line comes
// before completion.
TEST(Startup, ServiceOpeningARecordWaitsUntilItsOwnerCreatesIt) {
    const SimResult result = boot([] { behaviour = ServiceBehaviour::RecordHandshake; });
    const auto lines = lines_of(result.console);
    std::vector<std::string> expected_tail = {
        "[I][TestSvc] Svc1 runs at 16", "[I][TestSvc] Svc2 runs at 16",   "[I][TestSvc] Svc3 runs at 16",
        "[I][TestSvc] Svc1 opened the record", "[I][Kestrum] Startup complete",
    };
    ASSERT_GE(lines.size(), expected_tail.size()) << result.console;
    EXPECT_EQ(std::vector<std::string>(lines.end() - expected_tail.size(), lines.end()), expected_tail)
        << result.console;
}

// A returning service thread is fatal: the crash line names the thread and the image halts.
TEST(Startup, ReturningServiceHalts) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const SimResult result = boot([] { behaviour = ServiceBehaviour::Return; });
    EXPECT_EQ(result.outcome, SimOutcome::Halted);
    EXPECT_EQ(result.message, "Service threads MUST NOT return");
    EXPECT_NE(result.console.find("[CRASH][Svc1] Service threads MUST NOT return"), std::string::npos)
        << result.console;
    EXPECT_NE(result.console.find("System halted. Connect debugger for more info"), std::string::npos);
}

// Runs in a bare kernel without the HAL's full init or the services, so it brings up serial
// control itself before logging.
int32_t print_banners(void*) {
    static const Version dirty = {VERSION_MAGIC, 1,          1,    "0123abcd", "main", "2026-12-16",
                                  "1.1.0",       7,          true, "Official", ""};
    // Serial control owns the log port; on this bare board (reset clock) it still reaches the terminal.
    vexo_hal_serial_control_init();
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
    kestrum_print_version("Firmware", &dirty);
    kestrum_print_version("Firmware", nullptr);
    return 0;
}

TEST(Startup, VersionBannerWithDirtyFlagAndWithoutRecord) {
    // A plain kernel run instead of the image boot, so the two banners are the only version
    // output.
    const SimResult result = sim_test_run([] {
        vexo_init();
        vexo_thread_start(vexo_thread_alloc_ex("Banner", 4096, print_banners, nullptr));
        vexo_run();
    });
    EXPECT_NE(result.console.find("\r\n\tFirmware version:\t1.1.0\r\n\tBuild date:\t\t2026-12-16\r\n"
                                  "\tGit Commit:\t\t0123abcd (0) (dirty)\r\n\tGit Branch:\t\tmain\r\n"),
              std::string::npos)
        << result.console;
    EXPECT_NE(result.console.find("No build info for Firmware\r\n"), std::string::npos);
}

}  // namespace

extern "C" {
// The test's own service table, defining the symbols kestrum.h declares; all three rows share
// test_service and differ only in name and appid.
const KestrumInternalApplication KESTRUM_SERVICES[] = {
    {test_service, "Svc1", "svc1", 2048, KestrumInternalApplicationFlagDefault},
    {test_service, "Svc2", "svc2", 2048, KestrumInternalApplicationFlagDefault},
    {test_service, "Svc3", "svc3", 2048, KestrumInternalApplicationFlagDefault},
};
}
// Must match the three rows above, since kestrum_init_services starts exactly this many.
extern "C" const size_t KESTRUM_SERVICES_COUNT = 3;
