// The SD/MMC driver over the SDMMC controller and card models: every card kind's
// initialisation, block transfers (whole, split through the bounce buffer), range
// checks and the failures that mark the card dead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "core/vexo_kernel.h"
#include "hal/vexo_hal_sd.h"
#include "tools/card_image.h"

namespace {

using storage_scenario::record;
using storage_scenario::records;

constexpr uint64_t kCardSectors = 64 * 2048;  // 64 MiB

// Block n of the card holds n in every byte, so misplaced data shows.
std::string make_card() {
    const std::string image =
        (std::filesystem::current_path() / ("sd-driver-" + std::to_string(getpid()) + ".img")).string();
    kestrum::card::create_blank(image, kCardSectors);
    const int fd = ::open(image.c_str(), O_RDWR);
    std::vector<uint8_t> block(512);
    for (uint32_t n = 0; n < 64; ++n) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(n));
        EXPECT_EQ(::pwrite(fd, block.data(), block.size(), off_t{n} * 512), 512);
    }
    ::close(fd);
    return image;
}

class SdDriver : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { image_ = make_card(); }
    static void TearDownTestSuite() { std::filesystem::remove(image_); }

    static SimResult run(SimSdCardKind kind, void (*body)(Storage*), void (*prepare)() = nullptr) {
        const SimResult result = storage_scenario::run(storage_scenario::card(image_, kind), body, false, prepare);
        EXPECT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
        return result;
    }
    static inline std::string image_;
};

// Indices of the commands the card received, as "0 1 1 2 ..." (application commands as "a41").
std::string command_trace() {
    std::string text;
    for (const SimSdCommand& command : sim_sdmmc_command_log()) {
        text += (text.empty() ? "" : " ") + std::string(command.app ? "a" : "") + std::to_string(command.index);
    }
    return text;
}

bool blocks_hold(const uint8_t* data, uint32_t first, uint32_t count) {
    for (uint32_t n = 0; n < count; ++n) {
        for (uint32_t i = 0; i < 512; ++i) {
            if (data[n * 512 + i] != static_cast<uint8_t>(first + n)) return false;
        }
    }
    return true;
}

TEST_F(SdDriver, InitialisesEveryKindMmcFirst) {
    struct Case {
        SimSdCardKind kind;
        const char* expected;
    };
    const Case cases[] = {
        {SimSdCardKind::SdV2HighCapacity, "init 1 type 1 version 1 speed 2 blocks 131072 KSTRM 2024/3 first 0 1"},
        {SimSdCardKind::SdV1StandardCapacity, "init 1 type 0 version 0 speed 0 blocks 131072 KSTRM 2024/3 first 0 1"},
        {SimSdCardKind::MmcHighCapacity, "init 1 type 3 version 0 speed 0 blocks 131072 KSTRM 2024/3 first 0 1"},
        {SimSdCardKind::MmcLowCapacity, "init 1 type 2 version 0 speed 0 blocks 131072 KSTRM 2024/3 first 0 1"},
    };
    for (const Case& c : cases) {
        const SimResult result = run(c.kind, [](Storage*) {
            const bool ok = vexo_hal_sdmmc_init_card();
            VexoHalSdInfo info;
            vexo_hal_sdmmc_get_card_info(&info);
            const auto& log = sim_sdmmc_command_log();
            record("init %d type %d version %d speed %d blocks %u %s %u/%u first %d %d", ok, info.type, info.version,
                   info.speed, info.logical_block_count, info.product_name, info.manufacturing_year,
                   info.manufacturing_month, log[0].index, log[1].index);
            alignas(4) static uint8_t data[3 * 512];
            const bool read = vexo_hal_sdmmc_read_blocks(data, 5, 3, 1000);
            record("read %d %d alive %d", read, blocks_hold(data, 5, 3), vexo_hal_sd_alive());
        });
        const auto lines = records(result);
        ASSERT_GE(lines.size(), 2u) << result.console;
        EXPECT_EQ(lines[0], c.expected) << static_cast<int>(c.kind);
        EXPECT_EQ(lines[1], "read 1 1 alive 1") << static_cast<int>(c.kind);
    }
}

TEST_F(SdDriver, NoCardFailsBothSequences) {
    const SimResult result = run(SimSdCardKind::None, [](Storage*) {
        const bool ok = vexo_hal_sdmmc_init_card();
        record("init %d alive %d", ok, vexo_hal_sd_alive());
    });
    EXPECT_EQ(records(result).front(), "init 0 alive 0");
    EXPECT_NE(result.console.find("MMC init failed, trying SD card"), std::string::npos);
    EXPECT_NE(result.console.find("SD card init failed"), std::string::npos);
}

TEST_F(SdDriver, TransfersWholeSplitAndRangeChecked) {
    const SimResult result = run(SimSdCardKind::SdV2HighCapacity, [](Storage*) {
        vexo_hal_sdmmc_init_card();
        alignas(4) static uint8_t data[4 * 512 + 4];
        sim_sdmmc_clear_command_log();
        const bool zero = vexo_hal_sdmmc_read_blocks(data, 0, 0, 1000);
        record("zero %d commands '%s'", zero, command_trace().c_str());
        const bool beyond = vexo_hal_sdmmc_read_blocks(data, kCardSectors - 1, 2, 1000);
        record("beyond %d alive %d", beyond, vexo_hal_sd_alive());
        sim_sdmmc_clear_command_log();
        const bool whole = vexo_hal_sdmmc_read_blocks(data, 10, 3, 1000);
        record("whole %d %d '%s'", whole, blocks_hold(data, 10, 3), command_trace().c_str());
        sim_sdmmc_clear_command_log();
        const bool split = vexo_hal_sdmmc_read_blocks(data + 1, 20, 3, 1000);
        record("split %d %d '%s'", split, blocks_hold(data + 1, 20, 3), command_trace().c_str());
        // Written through the bounce buffer, read back whole.
        for (int i = 0; i < 2 * 512; ++i) data[3 + i] = static_cast<uint8_t>(40 + i / 512);
        const bool wrote = vexo_hal_sdmmc_write_blocks(data + 3, 40, 2, 1000);
        memset(data, 0, sizeof data);
        const bool back = vexo_hal_sdmmc_read_blocks(data, 40, 2, 1000);
        record("write %d back %d %d", wrote, back, blocks_hold(data, 40, 2));
    });
    const std::vector<std::string> expected = {"zero 1 commands ''",
                                               "beyond 0 alive 1",
                                               "whole 1 1 '18 12 13'",
                                               "split 1 1 '17 13 17 13 17 13'",
                                               "write 1 back 1 1",
                                               "end"};
    EXPECT_EQ(records(result), expected);
    EXPECT_NE(result.console.find("Address out of range"), std::string::npos);
}

void (*g_fault)() = nullptr;

TEST_F(SdDriver, FailedTransfersKillTheCard) {
    struct Case {
        void (*fault)();
        const char* message;
    };
    const Case cases[] = {
        {[] { sim_sdmmc_fault_at_block(SimSdFault::DataCrc, 12); },
         "DMA operation error 0x00000002 for 4 blocks at 0x0000000a"},
        {[] { sim_sdmmc_fault_at_block(SimSdFault::DataTimeout, 12); },
         "DMA operation error 0x00000008 for 4 blocks at 0x0000000a"},
        // Taken out while the blocks are on the bus: the data times out, the stop goes unanswered.
        {[] { sim_time_schedule_in(50 * kSimMicrosecond, [] { sim_sdmmc_remove_card(); }); },
         "DMA operation error 0x0000000c for 4 blocks at 0x0000000a"},
    };
    for (const Case& c : cases) {
        g_fault = c.fault;
        const SimResult result = run(SimSdCardKind::SdV2HighCapacity, [](Storage*) {
            vexo_hal_sdmmc_init_card();
            g_fault();
            alignas(4) static uint8_t data[4 * 512];
            const bool ok = vexo_hal_sdmmc_read_blocks(data, 10, 4, 1000);
            record("read %d alive %d", ok, vexo_hal_sd_alive());
        });
        EXPECT_EQ(records(result).front(), "read 0 alive 0") << c.message;
        EXPECT_NE(result.console.find(c.message), std::string::npos) << result.console;
    }
}

TEST_F(SdDriver, DmaTimeoutKillsTheCard) {
    SimSdCardConfig slow = storage_scenario::card(image_);
    slow.bandwidth_bytes_per_s = 1000;  // 4 blocks take 2 s
    const SimResult result = storage_scenario::run(slow, [](Storage*) {
        vexo_hal_sdmmc_init_card();
        alignas(4) static uint8_t data[4 * 512];
        const bool ok = vexo_hal_sdmmc_read_blocks(data, 10, 4, 100);
        record("read %d alive %d", ok, vexo_hal_sd_alive());
    }, false);
    EXPECT_EQ(records(result).front(), "read 0 alive 0");
    EXPECT_NE(result.console.find("DMA operation timeout for 4 blocks at 0x0000000a"), std::string::npos)
        << result.console;
}

// With the kernel running the driver may wait on the kernel's event flag instead of
// polling: the interrupt's completion and error bits wake the waiting thread, and a
// wait that runs out kills the card as the polled one does.
TEST_F(SdDriver, KernelEventFlagWaits) {
    const SimResult result = run(SimSdCardKind::SdV2HighCapacity, [](Storage*) {
        vexo_hal_sdmmc_init(true);
        vexo_hal_sdmmc_init_card();
        alignas(4) static uint8_t data[4 * 512 + 4];
        bool ok = vexo_hal_sdmmc_read_blocks(data, 5, 3, 1000);
        record("whole %d %d", ok, blocks_hold(data, 5, 3));
        ok = vexo_hal_sdmmc_read_blocks(data + 2, 7, 2, 1000);
        record("split %d %d", ok, blocks_hold(data + 2, 7, 2));
        sim_sdmmc_fault_at_block(SimSdFault::DataCrc, 12);
        ok = vexo_hal_sdmmc_read_blocks(data, 10, 4, 1000);
        record("fault %d alive %d", ok, vexo_hal_sd_alive());
        ok = vexo_hal_sdmmc_init_card() && vexo_hal_sdmmc_read_blocks(data, 10, 4, 1000);
        record("again %d %d alive %d", ok, blocks_hold(data, 10, 4), vexo_hal_sd_alive());
    });
    const std::vector<std::string> expected = {"whole 1 1", "split 1 1", "fault 0 alive 0", "again 1 1 alive 1",
                                               "end"};
    EXPECT_EQ(records(result), expected);
    EXPECT_NE(result.console.find("DMA operation error 0x00000002 for 4 blocks at 0x0000000a"), std::string::npos)
        << result.console;

    SimSdCardConfig slow = storage_scenario::card(image_);
    slow.bandwidth_bytes_per_s = 1000;  // 4 blocks take 2 s
    const SimResult timeout = storage_scenario::run(slow, [](Storage*) {
        vexo_hal_sdmmc_init(true);
        vexo_hal_sdmmc_init_card();
        alignas(4) static uint8_t data[4 * 512];
        const uint32_t start = vexo_get_tick();
        const bool ok = vexo_hal_sdmmc_read_blocks(data, 10, 4, 100);
        record("read %d alive %d after %lu ms", ok, vexo_hal_sd_alive(),
               static_cast<unsigned long>(vexo_get_tick() - start));
    }, false);
    EXPECT_EQ(records(timeout).front(), "read 0 alive 0 after 100 ms");
    EXPECT_NE(timeout.console.find("DMA operation timeout for 4 blocks at 0x0000000a"), std::string::npos)
        << timeout.console;
}

}  // namespace
