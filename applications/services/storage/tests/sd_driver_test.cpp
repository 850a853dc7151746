// The SD/MMC driver over the SDMMC controller and card models: every card kind's
// initialisation, block transfers (whole, split through the bounce buffer), range
// checks, the failures that mark the card dead and what a failed transfer leaves
// behind, the card's programming time, the capacity a card claims; and below them the
// card model's sizes and the board's one map of bus addresses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "core/memmgr.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx_irqn.h"
#include "hal/vexo_hal_board.h"
#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_interrupt.h"
#include "hal/vexo_hal_sd.h"
#include "hal/vexo_hal_sd_cmd.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_memory.h"
#include "platform/sim/sim_time.h"
#include "tools/common/card_image.h"

extern "C" {
#include "ff.h"
#include "diskio.h"
}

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

// The first recorded line, or "" when the scenario recorded none.
std::string first_record(const SimResult& result) {
    const auto lines = records(result);
    return lines.empty() ? std::string() : lines.front();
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
    EXPECT_EQ(first_record(result), "init 0 alive 0");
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
        EXPECT_EQ(first_record(result), "read 0 alive 0") << c.message;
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
    EXPECT_EQ(first_record(result), "read 0 alive 0");
    EXPECT_NE(result.console.find("DMA operation timeout for 4 blocks at 0x0000000a"), std::string::npos)
        << result.console;
}

// A transfer the driver gives up on leaves the caller's memory alone: the data path and
// its DMA stop, the card leaves its data state, and nothing arrives later. The buffer
// comes from the kernel heap and goes back at once, so a late DMA is a use after free
// (and the bytes the controller moves afterwards show it without the sanitizer too).
TEST_F(SdDriver, AbandonedTransferLeavesMemoryAlone) {
    struct Case {
        const char* name;
        uint64_t bandwidth;
        void (*body)();
        const char* expected;
    };
    // 4 blocks take 2 s at 1000 B/s; the driver waits 100 ms, then the card is asked again.
    static const auto abandon_blocks = [](bool write) {
        vexo_hal_sdmmc_init(true);
        vexo_hal_sdmmc_init_card();
        auto* buffer = static_cast<uint8_t*>(pvPortMalloc(4 * 512));
        memset(buffer, 0xEE, 4 * 512);
        const bool ok = write ? vexo_hal_sdmmc_write_blocks(buffer, 10, 4, 100)
                              : vexo_hal_sdmmc_read_blocks(buffer, 10, 4, 100);
        const uint64_t moved = sim_sdmmc_stats().bytes;
        vPortFree(buffer);
        vexo_delay_ms(5000);
        record("abandoned %d late bytes %llu", ok, static_cast<unsigned long long>(sim_sdmmc_stats().bytes - moved));
        buffer = static_cast<uint8_t*>(pvPortMalloc(4 * 512));
        const bool again = vexo_hal_sdmmc_read_blocks(buffer, 10, 4, 5000);
        record("next %d %d", again, blocks_hold(buffer, 10, 4));
        vPortFree(buffer);
    };
    const Case cases[] = {
        {"read", 1000, [] { abandon_blocks(false); }, "abandoned 0 late bytes 0|next 1 1"},
        {"write", 1000, [] { abandon_blocks(true); }, "abandoned 0 late bytes 0|next 1 1"},
        // The SD status (64 bytes, 6.4 s) outlasts the register read's 5 s into a stack buffer.
        {"register", 10,
         [] {
             const bool ok = vexo_hal_sdmmc_init_card();
             const uint64_t moved = sim_sdmmc_stats().bytes;
             vexo_delay_ms(5000);
             record("abandoned %d late bytes %llu", ok,
                    static_cast<unsigned long long>(sim_sdmmc_stats().bytes - moved));
         },
         "abandoned 0 late bytes 0"},
    };
    for (const Case& c : cases) {
        static void (*s_body)();
        s_body = c.body;
        SimSdCardConfig slow = storage_scenario::card(image_);
        slow.bandwidth_bytes_per_s = c.bandwidth;
        const SimResult result = storage_scenario::run(slow, [](Storage*) { s_body(); }, false);
        EXPECT_FALSE(result.crashed) << c.name;
        std::string lines;
        for (const std::string& line : records(result)) {
            if (line != "end") lines += (lines.empty() ? "" : "|") + line;
        }
        EXPECT_EQ(lines, c.expected) << c.name << "\n" << result.console;
    }
}

// A running transfer ends by CMD12 sent as a stop command (CMDSTOP): the data path
// ends (DABORT), no byte reaches memory afterwards, and the card is back in the transfer
// state. Turning the data path or its DMA off under the transfer is refused by the
// controller: the transfer goes on.
TEST_F(SdDriver, ControllerStopsATransferOnlyByAStopCommand) {
    struct Case {
        const char* name;
        void (*stop)();
        const char* expected;
        const char* violation;  // or nullptr
    };
    const Case cases[] = {
        {"stop command", [] { vexo_hal_sd_cmd_stop_transfer(SDMMC1); }, "late bytes 0 aborted 1 state 4", nullptr},
        {"data path off", [] { SDMMC1->DCTRL = 0; }, "late bytes 512 aborted 0 state 4",
         "sdmmc: DCTRL written while the data path is active"},
        {"dma off", [] { SDMMC1->IDMACTRL = 0; }, "late bytes 512 aborted 0 state 4",
         "sdmmc: IDMACTRL written while the data path is active"},
    };
    for (const Case& c : cases) {
        static void (*s_stop)();
        s_stop = c.stop;
        SimExpectViolations refused;
        const SimResult result = run(SimSdCardKind::SdV2HighCapacity, [](Storage*) {
            vexo_hal_sdmmc_init_card();
            alignas(4) static uint8_t buffer[512];
            const uint64_t moved = sim_sdmmc_stats().bytes;
            vexo_hal_sd_cmd_config_data(SDMMC1, buffer, 512, 9, false);
            vexo_hal_sd_cmd_read_single_block(SDMMC1, 10);
            s_stop();
            const bool aborted = (SDMMC1->STA & SDMMC_STA_DABORT) != 0;
            vexo_delay_ms(10);
            vexo_hal_sd_cmd_disarm_data(SDMMC1);
            uint32_t status = 0;
            vexo_hal_sd_cmd_send_status(SDMMC1, 0xB368, &status);
            record("late bytes %llu aborted %d state %lu",
                   static_cast<unsigned long long>(sim_sdmmc_stats().bytes - moved), aborted,
                   static_cast<unsigned long>((status >> 9) & 0xF));
        });
        EXPECT_EQ(first_record(result), c.expected) << c.name << "\n" << result.console;
        std::string violations;
        for (const SimViolation& v : result.violations) violations += sim_violation_line(v) + "\n";
        if (c.violation == nullptr) {
            EXPECT_EQ(violations, "") << c.name;
        } else {
            EXPECT_EQ(result.violations.size(), 1u) << c.name << "\n" << violations;
            EXPECT_NE(violations.find(c.violation), std::string::npos) << c.name << "\n" << violations;
        }
    }
}

// The bus address of RAM is the same for the MPU and the DMA: the heap at the end of
// SRAM up to its last byte, everything else in windows of its own size; and the DMA
// reaches only what lies wholly inside one of them.
TEST(SimMemoryMap, OneMapForMpuAndDma) {
    const SimMemoryRegion heap = sim_memory_get_region(0);
    auto* start = static_cast<uint8_t*>(heap.start);
    uint8_t host[64];
    struct Case {
        const char* name;
        const void* pointer;
        size_t length;
        bool in_sram;
        bool reachable;  // by the DMA, all `length` bytes
    };
    const Case cases[] = {
        {"heap start", start, 512, true, true},
        {"heap last byte", start + heap.size - 1, 1, true, true},
        {"heap last block", start + heap.size - 512, 512, true, true},
        {"block over the heap end", start + heap.size - 256, 512, true, false},
        {"one past the heap", start + heap.size, 1, false, true},
        {"host buffer", host + 4, 32, false, true},
    };
    for (const Case& c : cases) {
        const uint32_t bus = sim_memory_bus_address(c.pointer, c.length);
        EXPECT_EQ(bus, vexo_hal_board_bus_address(c.pointer)) << c.name;
        EXPECT_EQ(bus >= kSimHeapEnd - heap.size && bus < kSimHeapEnd, c.in_sram) << c.name;
        EXPECT_EQ(bus & 7, reinterpret_cast<uintptr_t>(c.pointer) & 7) << c.name;  // alignment as on the device
        EXPECT_EQ(sim_memory_host_pointer(bus, c.length), c.reachable ? c.pointer : nullptr) << c.name;
    }
    EXPECT_EQ(sim_memory_bus_address(start + heap.size - 1, 1), kSimHeapEnd - 1);
    const uint32_t window = sim_memory_bus_address(host + 4, 32);
    EXPECT_EQ(sim_memory_host_pointer(window + 31, 1), host + 35);
    EXPECT_EQ(sim_memory_host_pointer(window + 31, 2), nullptr);
    EXPECT_EQ(sim_memory_host_pointer(window - 1, 2), nullptr);
}

// A DMA that would run past the end of RAM moves nothing and fails.
TEST_F(SdDriver, DmaPastTheEndOfRamFails) {
    const SimResult result = run(SimSdCardKind::SdV2HighCapacity, [](Storage*) {
        vexo_hal_sdmmc_init(true);
        vexo_hal_sdmmc_init_card();
        auto* end = static_cast<uint8_t*>(vexo_hal_board_heap_start()) + vexo_hal_board_heap_size();
        const bool ok = vexo_hal_sdmmc_read_blocks(end - 256, 10, 1, 100);
        record("read %d alive %d bytes %llu", ok, vexo_hal_sd_alive(),
               static_cast<unsigned long long>(sim_sdmmc_stats().bytes));
    });
    EXPECT_FALSE(result.crashed);
    // The register reads of the initialisation: SD status (64), SCR (8), two SWITCH_FUNC (64 each).
    EXPECT_EQ(first_record(result), "read 0 alive 0 bytes 200") << result.console;
}

// After a write the card programs for a while (state PRG) and takes no other command:
// the driver waits for it, for as long as the caller allows, and fails the write when
// the card does not come back in time.
TEST_F(SdDriver, WritesWaitWhileTheCardPrograms) {
    struct Case {
        uint64_t program_ns;
        uint32_t blocks;
        uint32_t timeout_ms;
        const char* expected;
    };
    const Case cases[] = {
        {16 * kSimMillisecond, 64, 1000, "write 1 read 1 1 alive 1"},  // after the stop command
        {2 * kSimMillisecond, 1, 1000, "write 1 read 1 1 alive 1"},    // after the single block
        {1 * kSimMillisecond, 8, 30000, "write 1 read 1 1 alive 1"},   // beyond one cycle-counter timer
        {2 * kSimSecond, 1, 100, "write 0 read 0 0 alive 0"},          // a card that stays busy
    };
    for (const Case& c : cases) {
        static Case s_case;
        s_case = c;
        SimSdCardConfig card = storage_scenario::card(image_);
        card.program_ns = c.program_ns;
        const SimResult result = storage_scenario::run(card, [](Storage*) {
            vexo_hal_sdmmc_init_card();
            const uint32_t count = s_case.blocks;
            auto* data = static_cast<uint8_t*>(pvPortMalloc(count * 512));
            for (uint32_t i = 0; i < count * 512; ++i) data[i] = static_cast<uint8_t>(100 + i / 512);
            const bool wrote = vexo_hal_sdmmc_write_blocks(data, 100, count, s_case.timeout_ms);
            memset(data, 0, count * 512);
            const bool read = vexo_hal_sdmmc_read_blocks(data, 100, count, s_case.timeout_ms);
            record("write %d read %d %d alive %d", wrote, read, blocks_hold(data, 100, count), vexo_hal_sd_alive());
            vPortFree(data);
        }, false);
        EXPECT_FALSE(result.crashed) << result.message;
        EXPECT_EQ(first_record(result), c.expected) << c.blocks << " blocks\n" << result.console;
        const bool failed_wait =
            result.console.find("sdmmc_wait_for_transfer_state failed after DMA") != std::string::npos;
        EXPECT_EQ(failed_wait, c.expected[6] == '0') << result.console;
    }
}

// The capacity a card claims is outside input: one that does not fit the driver's
// block count is refused at initialisation instead of wrapping to a small number.
TEST_F(SdDriver, CapacityBeyondTheBlockCountIsRefused) {
    struct Case {
        uint32_t c_size;
        const char* expected;
    };
    const Case cases[] = {
        {0x3FFFFE, "init 1 blocks 4294966272"},
        {0x3FFFFF, "init 0 blocks 0"},
    };
    for (const Case& c : cases) {
        SimSdCardConfig card = storage_scenario::card(image_);
        card.csd_c_size = c.c_size;
        const SimResult result = storage_scenario::run(card, [](Storage*) {
            const bool ok = vexo_hal_sdmmc_init_card();
            VexoHalSdInfo info;
            vexo_hal_sdmmc_get_card_info(&info);
            record("init %d blocks %lu", ok, ok ? static_cast<unsigned long>(info.logical_block_count) : 0UL);
        }, false);
        EXPECT_EQ(first_record(result), c.expected) << result.console;
        EXPECT_EQ(result.console.find("Card capacity not supported: 4294967296 blocks") != std::string::npos,
                  !strncmp(c.expected, "init 0", 6))
            << result.console;
    }
}

// The card model takes its size from the image file and refuses one that no card of
// its kind could have.
TEST(SdCardModel, ImageSizeMustMakeACard) {
    const std::string dir = (std::filesystem::current_path() / ("sd-model-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        SimSdCardKind kind;
        uint64_t bytes;     // size of the image file
        int64_t blocks;     // the card's blocks, or -1: refused
    };
    const Case cases[] = {
        {"hc-512k", SimSdCardKind::SdV2HighCapacity, 512 * 1024, 1024},
        {"hc-rounded", SimSdCardKind::SdV2HighCapacity, 1536 * 1024 - 512, 2048},
        {"hc-256k", SimSdCardKind::SdV2HighCapacity, 256 * 1024, -1},
        {"hc-empty", SimSdCardKind::SdV2HighCapacity, 0, -1},
        {"mmc-empty", SimSdCardKind::MmcHighCapacity, 0, -1},
        {"v1-empty", SimSdCardKind::SdV1StandardCapacity, 0, -1},
        {"hc-2t", SimSdCardKind::SdV2HighCapacity, uint64_t{1} << 41, -1},
        {"mmc-2t", SimSdCardKind::MmcHighCapacity, uint64_t{1} << 41, -1},
    };
    for (const Case& c : cases) {
        SimSdCardConfig config;
        config.kind = c.kind;
        config.image = dir + "/" + c.name + ".img";
        const int fd = ::open(config.image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const bool sized = ::ftruncate(fd, static_cast<off_t>(c.bytes)) == 0;
        ::close(fd);
        if (!sized) continue;  // a file system without files that large
        try {
            SimSdCard card(config);
            EXPECT_EQ(static_cast<int64_t>(card.block_count()), c.blocks) << c.name;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(c.blocks, -1) << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(config.image), std::string::npos) << error.what();
        }
    }
    // A file without a size (a pipe) is no card either.
    SimSdCardConfig pipe;
    pipe.image = dir + "/pipe.img";
    ASSERT_EQ(::mkfifo(pipe.image.c_str(), 0644), 0);
    EXPECT_THROW(SimSdCard card(pipe), std::runtime_error);
    std::filesystem::remove_all(dir);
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
        // Bring-up again keeps the flag it has.
        const size_t free_before = xPortGetFreeHeapSize();
        for (int i = 0; i < 3; ++i) vexo_hal_sdmmc_init(true);
        ok = vexo_hal_sdmmc_init_card() && vexo_hal_sdmmc_read_blocks(data, 5, 3, 1000);
        record("reinit %d %d leaked %ld", ok, blocks_hold(data, 5, 3),
               static_cast<long>(free_before) - static_cast<long>(xPortGetFreeHeapSize()));
    });
    const std::vector<std::string> expected = {"whole 1 1", "split 1 1", "fault 0 alive 0", "again 1 1 alive 1",
                                               "reinit 1 1 leaked 0", "end"};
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
    // The 100 ms time-out, then the error line on the log port at 230400 baud: the
    // call returns once the FIFO has taken all but its last eight bytes (about 3 ms).
    EXPECT_EQ(first_record(timeout), "read 0 alive 0 after 103 ms");
    EXPECT_NE(timeout.console.find("DMA operation timeout for 4 blocks at 0x0000000a"), std::string::npos)
        << timeout.console;
}

// Holds the processor for most of every 100 us, as a more urgent thread or handler can
// between a read command and the look at its response.
void hold_up_isr(void*) { vexo_hal_cortex_delay_us(90); }

void hold_up_every_100_us() {
    sim_time_schedule_in(100 * kSimMicrosecond, [] {
        sim_irq_set_pending(LPTIM1_IRQn);
        hold_up_every_100_us();
    });
}

// A thread held up after a block's read command may find the block already in when it
// looks for the response: the end of the block's transfer must wait for the command,
// not take its response away (which left the command waiting out its 5 s).
TEST_F(SdDriver, ABlockInBeforeItsCommandIsSeenStillCompletes) {
    const SimResult result = run(SimSdCardKind::SdV2HighCapacity, [](Storage*) {
        vexo_hal_sdmmc_init(true);
        vexo_hal_sdmmc_init_card();
        vexo_hal_interrupt_set_isr(VexoHalInterruptIdLPTIM1, hold_up_isr, nullptr);
        hold_up_every_100_us();
        // Unaligned: one command per block, through the bounce buffer.
        alignas(4) static uint8_t data[32 * 512 + 4];
        const uint32_t start = vexo_get_tick();
        const bool ok = vexo_hal_sdmmc_read_blocks(data + 2, 0, 32, 1000);
        record("read %d %d within 100 ms %d", ok, blocks_hold(data + 2, 0, 32), vexo_get_tick() - start < 100);
    });
    EXPECT_EQ(first_record(result), "read 1 1 within 100 ms 1") << result.console;
}

// The bus clock follows the mode the card is in: at most 400 kHz while it is being
// identified, 25 MHz (MMC 26) in default speed, 50 MHz (MMC 52) only once the card has
// been switched to high speed, which only a card that offers it is; the data lines are
// four, single data rate, on both ends.
TEST_F(SdDriver, ClockFollowsTheCardsMode) {
    struct Case {
        const char* name;
        SimSdCardKind kind;
        bool high_speed;
        const char* expected;
    };
    const Case cases[] = {
        {"sd with a uhs grade", SimSdCardKind::SdV2HighCapacity, true, "high 40000 kHz 4 lines ddr 0 read 1"},
        {"sd without high speed", SimSdCardKind::SdV2HighCapacity, false, "default 20000 kHz 4 lines ddr 0 read 1"},
        {"sd version 1.0", SimSdCardKind::SdV1StandardCapacity, true, "default 20000 kHz 4 lines ddr 0 read 1"},
        {"mmc", SimSdCardKind::MmcHighCapacity, true, "high 40000 kHz 4 lines ddr 0 read 1"},
        {"mmc without high speed", SimSdCardKind::MmcLowCapacity, false, "default 20000 kHz 4 lines ddr 0 read 1"},
    };
    for (const Case& c : cases) {
        SimSdCardConfig card = storage_scenario::card(image_, c.kind);
        card.high_speed = c.high_speed;
        const SimResult result = storage_scenario::run(card, [](Storage*) {
            vexo_hal_sdmmc_init_card();
            const SimSdBus bus = sim_sdmmc_bus();
            static const char* const kModes[] = {"identification", "default", "high"};
            alignas(4) static uint8_t data[8 * 512];
            const bool read = vexo_hal_sdmmc_read_blocks(data, 0, 8, 1000);
            record("%s %llu kHz %u lines ddr %d read %d", kModes[static_cast<int>(sim_sdmmc_card_speed_mode())],
                   static_cast<unsigned long long>(bus.clock_hz / 1000), static_cast<unsigned>(bus.width), bus.ddr,
                   read && blocks_hold(data, 0, 8));
        }, false);
        EXPECT_EQ(first_record(result), c.expected) << c.name << "\n" << result.console;
    }
}

// A card clocked above its mode's limit, or on data lines other than those agreed with
// it, sees CRC errors: the command is not taken and the model reports what the image did.
TEST_F(SdDriver, CardRefusesABusItCannotFollow) {
    struct Case {
        const char* name;
        void (*change)();
        const char* expected;
        const char* violation;
    };
    const Case cases[] = {
        {"undivided kernel clock", [] { vexo_hal_sd_cmd_set_clock_div(SDMMC1, 0); }, "status 0x1 read 0",
         "bus clock 160.000 MHz in high speed, above the card's 50.000 MHz"},
        {"one data line", [] { SDMMC1->CLKCR = SDMMC1->CLKCR & ~SDMMC_CLKCR_WIDBUS; }, "status 0x0 read 0",
         "data on 1 lines, the card sends and takes them on 4"},
        {"double data rate", [] { vexo_hal_sd_cmd_set_ddr(SDMMC1, true); }, "status 0x0 read 0",
         "data clocked on both edges, the card was not switched to a DDR bus width"},
    };
    for (const Case& c : cases) {
        static void (*s_change)();
        s_change = c.change;
        SimExpectViolations refused;
        const SimResult result = run(SimSdCardKind::SdV2HighCapacity, [](Storage*) {
            vexo_hal_sdmmc_init_card();
            s_change();
            uint32_t status = 0;
            const uint32_t error = vexo_hal_sd_cmd_send_status(SDMMC1, 0xB368, &status);
            alignas(4) static uint8_t data[2 * 512];
            const bool read = vexo_hal_sdmmc_read_blocks(data, 0, 2, 1000);
            record("status 0x%lx read %d", static_cast<unsigned long>(error), read);
        });
        EXPECT_EQ(first_record(result), c.expected) << c.name << "\n" << result.console;
        ASSERT_FALSE(result.violations.empty()) << c.name;
        EXPECT_EQ(result.violations.front().model, "sd card") << c.name;
        EXPECT_NE(result.violations.front().text.find(c.violation), std::string::npos)
            << c.name << ": " << result.violations.front().text;
    }
}

// What one bad moment of the card costs, seen from the file system's disk layer: a
// garbled response or block, a write the card fails to program, the OUT_OF_RANGE a
// card may add when a read stops after its last block. One such fault costs at most a
// restart of the card and a repeat of the transfer; a card that goes on failing is
// reported dead.
TEST_F(SdDriver, OneBadMomentCostsARetryNotTheCard) {
    struct Case {
        const char* name;
        void (*fault)();
        bool write;
        uint32_t first;  // block
        uint32_t count;
        const char* expected;
    };
    const Case cases[] = {
        {"crc error in a data block", [] { sim_sdmmc_fault_at_block(SimSdFault::DataCrc, 12); }, false, 10, 4,
         "result 0 alive 1 data 1 restarts 1"},
        {"crc error in the read command's response", [] { sim_sdmmc_fault_response(18); }, false, 10, 4,
         "result 0 alive 1 data 1 restarts 1"},
        {"crc error in a status response while the card programs", [] { sim_sdmmc_fault_response(13); }, true, 100,
         8, "result 0 alive 1 data 1 restarts 0"},
        {"error while programming", [] { sim_sdmmc_fault_at_block(SimSdFault::ProgramError, 102); }, true, 100, 8,
         "result 0 alive 1 data 1 restarts 1"},
        {"out of range after the last block", [] {}, false, kCardSectors - 4, 4, "result 0 alive 1 data 1 restarts 0"},
        {"a card that went bad", [] { sim_sdmmc_fault_transfers(SimSdFault::DataCrc, SimSdFault::None); }, false, 10,
         4, "result 1 alive 0 data 0 restarts 1"},
    };
    for (const Case& c : cases) {
        static Case s_case;
        s_case = c;
        SimSdCardConfig card = storage_scenario::card(image_);
        card.program_ns = 2 * kSimMillisecond;
        const SimResult result = storage_scenario::run(card, [](Storage*) {
            vexo_hal_sdmmc_init_card();
            const uint32_t count = s_case.count;
            auto* data = static_cast<uint8_t*>(pvPortMalloc(count * 512));
            // Blocks beyond the first 64 of the image are blank.
            const auto expected = [](uint32_t block) { return static_cast<uint8_t>(block < 64 ? block : 0); };
            for (uint32_t i = 0; i < count * 512; ++i) data[i] = s_case.write ? 0xA5 : 0xEE;
            s_case.fault();
            DRESULT result = s_case.write ? disk_write(0, data, s_case.first, count)
                                          : disk_read(0, data, s_case.first, count);
            const bool alive = vexo_hal_sd_alive();
            if (s_case.write && result == RES_OK) {
                memset(data, 0, count * 512);
                if (!vexo_hal_sdmmc_read_blocks(data, s_case.first, count, 1000)) result = RES_PARERR;
            }
            bool intact = true;
            for (uint32_t i = 0; i < count * 512; ++i) {
                intact = intact && data[i] == (s_case.write ? 0xA5 : expected(s_case.first + i / 512));
            }
            record("result %d alive %d data %d", static_cast<int>(result), alive, intact);
            vPortFree(data);
        }, false);
        int restarts = 0;
        for (size_t at = 0; (at = result.console.find("starting the card again", at)) != std::string::npos; ++at) {
            ++restarts;
        }
        EXPECT_EQ(first_record(result) + " restarts " + std::to_string(restarts), c.expected)
            << c.name << "\n" << result.console;
    }
}

}  // namespace
