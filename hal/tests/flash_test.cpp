// The internal flash driver on the modelled flash controller: geometry from the
// flash-size word, page writes split into bursts and padded quad-words, erase in the
// right bank, and the fatal ends of every error and time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hal/stm32u5/stm32u5xx.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_flash.h"
#include "platform/sim/board/sim_board.h"
#include "platform/sim/chip/sim_flash.h"

namespace {

using board_scenario::report;
using board_scenario::reported;

struct Geometry {
    uint16_t word;
    size_t free_end;
    // Each case pairs a size word with the free end address and last page number it should
    // produce.
    int16_t last_page;  // page number of the last byte
};

class FlashGeometry : public testing::TestWithParam<Geometry> {};

TEST_P(FlashGeometry, FollowsTheSizeWord) {
    const Geometry g = GetParam();
    // Set outside any run; the geometry getters below read the word directly.
    sim_flash_set_size_word(g.word);
    EXPECT_EQ(vexo_hal_flash_get_base(), 0x08000000u);
    EXPECT_EQ(vexo_hal_flash_get_page_size(), 8192u);
    EXPECT_EQ(vexo_hal_flash_get_free_end_address(), g.free_end);
    // An address below the base gives -1, just as the free end address itself does.
    EXPECT_EQ(vexo_hal_flash_get_page_number(0x07FFFFFF), -1);
    EXPECT_EQ(vexo_hal_flash_get_page_number(0x08000000), 0);
    EXPECT_EQ(vexo_hal_flash_get_page_number(0x08001FFF), 0);
    // 0x08002000 is base + 8192, the first byte of page 1.
    EXPECT_EQ(vexo_hal_flash_get_page_number(0x08002000), 1);
    EXPECT_EQ(vexo_hal_flash_get_page_number(g.free_end - 1), g.last_page);
    EXPECT_EQ(vexo_hal_flash_get_page_number(g.free_end), -1);
}

// 0xFFFF and 0 give the same 4 MiB layout as 4096. For 2048, 0x200000 bytes hold 256 pages of
// 8192, so the last page is 255. 2047 gives a smaller end than a full page rounding would.
INSTANTIATE_TEST_SUITE_P(SizeWords, FlashGeometry,
                         testing::Values(Geometry{0xFFFF, 0x08400000, 511}, Geometry{0, 0x08400000, 511},
                                         Geometry{2048, 0x08200000, 255}, Geometry{4096, 0x08400000, 511},
                                         Geometry{2047, 0x081FC000, 253}),
                         [](const testing::TestParamInfo<Geometry>& info) {
                             return "Word" + std::to_string(info.param.word);
                         });

std::vector<uint8_t> pattern(size_t length) {
    std::vector<uint8_t> data(length);
    // For i up to 36 the values run from 1 to 253 without reaching 0xFF, so short writes hold no
    // byte that looks erased.
    for(size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    return data;
}

// What the controller saw, one operation per line.
std::string operations() {
    std::string out;
    for(const SimFlashOp& op : sim_flash_operations()) {
        char line[96];
        switch(op.kind) {
        case SimFlashOpKind::Erase: std::snprintf(line, sizeof line, "erase bank %d page %u", op.bank, op.page); break;
        case SimFlashOpKind::Burst: std::snprintf(line, sizeof line, "burst 0x%08X", op.address); break;
        case SimFlashOpKind::QuadWord: {
            int pad = 0;
            // Counts every 0xFF byte in the quad-word. It equals the padding only when the written
            // data itself holds no 0xFF.
            for(uint8_t b : op.data) pad += b == 0xFF;
            std::snprintf(line, sizeof line, "qw 0x%08X ff %d", op.address, pad);
            break;
        }
        case SimFlashOpKind::OptionBytes: std::snprintf(line, sizeof line, "options"); break;
        }
        out += line;
        out += ";";
    }
    return out;
}

struct Split {
    uint16_t length;
    int bursts;
    int quad_words;
    std::string last_op;
};

class FlashProgram : public testing::TestWithParam<Split> {};

TEST_P(FlashProgram, WritesBurstsThenPaddedQuadWords) {
    // Static, because the scenario lambdas capture nothing.
    static Split s;
    s = GetParam();
    const SimResult r = board_scenario::run(
        [] {
            sim_flash_clear_operations();
            const auto data = pattern(s.length);
            // With size word 2048, page 3 starts at 0x08006000 (3 * 8192 = 0x6000). The first
            // operation is its erase, in bank 1.
            vexo_hal_flash_program_page(3, data.data(), s.length);
            const uint8_t* page = sim_flash_data() + 3 * 8192;
            bool same = std::equal(data.begin(), data.end(), page);
            // Bytes past the length must stay 0xFF, so the quad-word padding writes 0xFF and
            // changes nothing beyond the data.
            bool erased_after = std::all_of(page + s.length, page + 8192, [](uint8_t b) { return b == 0xFF; });
            int bursts = 0, qws = 0;
            for(const SimFlashOp& op : sim_flash_operations()) {
                bursts += op.kind == SimFlashOpKind::Burst;
                qws += op.kind == SimFlashOpKind::QuadWord;
            }
            const std::string ops = operations();
            report("data " + std::to_string(same) + " rest erased " + std::to_string(erased_after));
            report("bursts " + std::to_string(bursts) + " qw " + std::to_string(qws));
            report("first " + ops.substr(0, ops.find(';')));
            // Searching from size - 2 skips the trailing ';' to find the separator before the last
            // operation. With a single operation rfind gives npos, and npos + 1 is 0, so the whole
            // string is kept.
            report("last " + ops.substr(ops.rfind(';', ops.size() - 2) + 1));
        },
        [] { sim_flash_set_size_word(2048); });
    EXPECT_EQ(reported(r.console), "data 1 rest erased 1\nbursts " + std::to_string(s.bursts) + " qw " +
                                       std::to_string(s.quad_words) + "\nfirst erase bank 1 page 3\nlast " +
                                       s.last_op + ";\n")
        << r.console;
}

// 20 bytes: one full quad-word, then 4 bytes padded with 12, ending at 0x08006010. 200 bytes: one
// 128-byte burst, then 72 bytes as four full quad-words plus one with 8 pad at 0x080060C0. 8192
// bytes: 64 bursts, the last at 0x6000 + 63 * 128. 1 byte: one quad-word with 15 pad.
INSTANTIATE_TEST_SUITE_P(Lengths, FlashProgram,
                         testing::Values(Split{20, 0, 2, "qw 0x08006010 ff 12"},
                                         Split{200, 1, 5, "qw 0x080060C0 ff 8"},
                                         Split{8192, 64, 0, "burst 0x08007F80"},
                                         Split{1, 0, 1, "qw 0x08006000 ff 15"}),
                         [](const testing::TestParamInfo<Split>& info) {
                             return "Bytes" + std::to_string(info.param.length);
                         });

TEST(Flash, ErasesUpperPagesInBankTwo) {
    const SimResult r = board_scenario::run(
        [] {
            sim_flash_clear_operations();
            // With the 2 MiB layout, bank 2 starts 0x100000 into flash, 128 pages in. Page 130 is
            // therefore page 2 of bank 2.
            sim_flash_data()[0x100000 + 2 * 8192 + 5] = 0;  // bank 2, page 2
            vexo_hal_flash_erase(130);
            report(operations() + " erased " + std::to_string(sim_flash_data()[0x100000 + 2 * 8192 + 5] == 0xFF));
        },
        [] { sim_flash_set_size_word(2048); });
    EXPECT_EQ(reported(r.console), "erase bank 2 page 2; erased 1\n");
}

TEST(Flash, ContentsAndOptionBytesSurviveAReset) {
    const std::string path = testing::TempDir() + "flash_reset_state.bin";
    const SimResult first = board_scenario::run(
        [] {
            const auto data = pattern(300);
            vexo_hal_flash_program_page(9, data.data(), 300);
            // The reset ends the first run with the Reset outcome. The third lambda then saves the
            // board state for the second run to load.
            vexo_hal_cortex_system_reset();
        },
        nullptr, [&] { EXPECT_TRUE(sim_board_state_save(path)); });
    EXPECT_EQ(first.outcome, SimOutcome::Reset);
    const SimResult second = board_scenario::run(
        [] {
            const auto data = pattern(300);
            report("kept " + std::to_string(std::equal(data.begin(), data.end(), sim_flash_data() + 9 * 8192)));
            report("options " + std::to_string(sim_flash_operations().size()));
        },
        [&] { ASSERT_TRUE(sim_board_state_load(path)); });
    // The option correction was made on the first boot and is not repeated.
    EXPECT_EQ(reported(second.console), "kept 1\noptions 0\n");
    std::remove(path.c_str());
}

// A power cut in the middle of an erase leaves the page partly erased, in the middle of
// a burst partly programmed: never complete, and the rest as it was.
TEST(Flash, APowerCutLeavesTheOperationUnderWayPartlyDone) {
    for(const bool erase : {true, false}) {
        static bool s_erase;
        s_erase = erase;
        // Uses the harness directly instead of board_scenario::run, so the test can stop the board
        // in the middle of an operation.
        const SimResult r = sim_test_scenario([] {
            sim_flash_set_size_word(2048);
            // program_page erases page 9 before writing it, so with s_erase the explicit erase is
            // the second erase of page 9.
            board_scenario::g_body = [] {
                const auto data = pattern(8192);
                vexo_hal_flash_program_page(9, data.data(), 8192);
                if(s_erase) vexo_hal_flash_erase(9);
            };
            sim_harness_boot(&board_scenario::boot_image);
            // The second erase of page 9, or the first burst into it.
            sim_harness_run_until([] {
                int erases = 0, bursts = 0;
                for(const SimFlashOp& op : sim_flash_operations()) {
                    erases += op.kind == SimFlashOpKind::Erase && op.page == 9;
                    bursts += op.kind == SimFlashOpKind::Burst;
                }
                return s_erase ? erases == 2 : bursts == 1;
            });
            // The last recorded operation is the one still under way when the condition became
            // true.
            const SimFlashOp op = sim_flash_operations().back();
            const uint64_t half = (s_erase ? sim_flash_timing().page_erase_ns : sim_flash_timing().burst_ns) / 2;
            // Runs on to half the modelled duration of that operation, measured from its start
            // rather than from now.
            sim_harness_run_for(op.start_ns + half - sim_time_now_ns());
            sim_board_power_cut();
            const uint8_t* page = sim_flash_data() + 9 * 8192;
            const auto data = pattern(8192);
            size_t changed = 0;  // bytes from the start that the operation had done
            if(s_erase) {
                while(changed < 8192 && page[changed] == 0xFF) ++changed;
                // Half an erase clears 4096 bytes from the page start and leaves the rest of the
                // written pattern.
                const bool rest = std::equal(page + changed, page + 8192, data.begin() + changed);
                report("erased " + std::to_string(changed) + " rest kept " + std::to_string(rest));
            } else {
                while(changed < 128 && page[changed] == data[changed]) ++changed;
                // Half of the first 128-byte burst programs 64 bytes. The rest of the page stays
                // erased.
                const bool rest = std::all_of(page + changed, page + 8192, [](uint8_t b) { return b == 0xFF; });
                report("programmed " + std::to_string(changed) + " rest erased " + std::to_string(rest));
            }
            // The cut operation keeps end_ns at kSimTimeNever, so this reports 0.
            report("ended " + std::to_string(sim_flash_operations().back().end_ns != kSimTimeNever));
        });
        EXPECT_EQ(reported(r.console), erase ? "erased 4096 rest kept 1\nended 0\n" : "programmed 64 rest erased 1\nended 0\n")
            << r.console;
    }
}

struct Fatal {
    const char* name;
    void (*body)();
    const char* message;
};

class FlashFatal : public testing::TestWithParam<Fatal> {};

TEST_P(FlashFatal, HaltsWithItsMessage) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    // Static, because the scenario lambdas capture nothing.
    static Fatal f;
    f = GetParam();
    // Size word 1024 gives 1 MiB, 128 pages of 8192, so pages 128 and 200 are out of range.
    const SimResult r = board_scenario::run([] { f.body(); }, [] { sim_flash_set_size_word(1024); });
    EXPECT_EQ(r.outcome, SimOutcome::Halted);
    EXPECT_EQ(r.message, f.message);
}

// Only the first three bytes are nonzero; the rest are zero.
const uint8_t kData[8192] = {1, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashFatal,
    testing::Values(
        Fatal{"PageOutOfRange", [] { vexo_hal_flash_program_page(128, kData, 16); }, "vexo_check failed"},
        Fatal{"EraseOutOfRange", [] { vexo_hal_flash_erase(200); }, "vexo_check failed"},
        Fatal{"ZeroLength", [] { vexo_hal_flash_program_page(1, kData, 0); }, "vexo_check failed"},
        Fatal{"TooLong", [] { vexo_hal_flash_program_page(1, kData, 8193); }, "vexo_check failed"},
        Fatal{"NullData", [] { vexo_hal_flash_program_page(1, nullptr, 16); }, "vexo_check failed"},
        Fatal{"BurstNeverEnds",
              [] {
                  // The stuck busy flag makes the driver's wait time out, and its message names
                  // the burst write.
                  sim_flash_inject_stuck_busy(SimFlashOpKind::Burst);
                  vexo_hal_flash_program_page(1, kData, 128);
              },
              "BSY clear timeout: Burst write"},
        Fatal{"QuadWordNeverEnds",
              [] {
                  sim_flash_inject_stuck_busy(SimFlashOpKind::QuadWord);
                  vexo_hal_flash_program_page(1, kData, 16);
              },
              "BSY clear timeout: QW write"},
        Fatal{"QuadWordError",
              [] {
                  sim_flash_inject_error(SimFlashOpKind::QuadWord, FLASH_NSSR_PGAERR);
                  vexo_hal_flash_program_page(1, kData, 16);
              },
              "error: QW write"},
        Fatal{"QuadWordNotErased",
              [] {
                  // The first write fills the first quad-word of page 1, at 0x08002000.
                  vexo_hal_flash_program_page(1, kData, 16);
                  // Unlocking does not halt here, so program_page left the flash locked.
                  vexo_hal_flash_unlock();
                  // A second quad-word written to the same address without an erase makes the
                  // model raise a programming error.
                  vexo_hal_flash_program_quad_word_remainder(0x08002000, 0, kData, 16);
              },
              "error: QW write"},
        Fatal{"EraseError",
              [] {
                  // An injected erase error ends in a vexo_check failure, not in a message of its
                  // own like the quad-word error.
                  sim_flash_inject_error(SimFlashOpKind::Erase, FLASH_NSSR_OPERR);
                  vexo_hal_flash_erase(1);
              },
              "vexo_check failed"},
        Fatal{"UnlockWhenUnlocked",
              [] {
                  vexo_hal_flash_unlock();
                  // A second unlock with the flash already unlocked fails the check.
                  vexo_hal_flash_unlock();
              },
              "vexo_check failed"}),
    [](const testing::TestParamInfo<Fatal>& info) { return info.param.name; });

}  // namespace
