// SAI1 set-up: the divider arithmetic, the configuration as the block holds it, the
// amplifier kept off, the failed disable and the fatal checks of its DMA channel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_dma.h"
#include "hal/vexo_hal_sai.h"
#include "platform/sim/chip/sim_gpio.h"
#include "platform/sim/chip/sim_sai.h"

namespace {

using board_scenario::FatalCase;
using board_scenario::report;
using board_scenario::reported;

// One row of the divider table: the kernel clock given, and the divider, whole-number sample rate
// and error text the call should produce.
struct DividerCase {
    uint32_t kernel_hz;
    uint32_t mckdiv;
    uint32_t sample_rate;
    const char* error;
};

class SaiDivider : public testing::TestWithParam<DividerCase> {};

TEST_P(SaiDivider, GivesTheDividerTheSampleRateAndItsError) {
    const DividerCase c = GetParam();
    const VexoHalSaiDivider d = vexo_hal_sai_divider(c.kernel_hz);
    char error[16];
    // The error is compared as text with two decimals, so float rounding beyond that does not
    // affect the comparison.
    std::snprintf(error, sizeof error, "%.2f", static_cast<double>(d.error_percent));
    EXPECT_EQ(d.mckdiv, c.mckdiv) << c.kernel_hz;
    EXPECT_EQ(d.sample_rate, c.sample_rate) << c.kernel_hz;
    EXPECT_STREQ(error, c.error) << c.kernel_hz;
}

// The rows fit sample_rate = kernel_hz / (mckdiv × 256), rounded down, and an error against 44100
// taken from that whole rate: 160000000 / 3584 = 44642, and 542 / 44100 = 1.23%. t is kernel_hz ×
// 10 / (44100 × 256), truncated, and t / 10 rounded gives mckdiv. At 700 MHz the rate 44102 is off
// by 2 / 44100, which prints as 0.00.
INSTANTIATE_TEST_SUITE_P(Clocks, SaiDivider,
                         testing::Values(DividerCase{49152000, 4, 48000, "8.84"},   // t = 43
                                         DividerCase{160000000, 14, 44642, "1.23"}, // t = 141
                                         DividerCase{11289600, 1, 44100, "0.00"},   // t = 10
                                         DividerCase{22476000, 2, 43898, "-0.46"},  // t = 19: 9 rounds up
                                         DividerCase{700000000, 62, 44102, "0.00"}));

// Bring-up's set-up runs before the log has its port: to see its lines, it is undone
// and run again.
void undo_bring_up() {
    // Freeing channel 11 and stopping the SAI1 clock lets a second vexo_hal_sai_init allocate the
    // channel and configure the block again.
    vexo_hal_dma_free_gpdma_channel(11);
    vexo_hal_bus_disable(VexoHalBusSAI1);
}

TEST(Sai, BringUpLeavesTheBlockConfiguredWithItsChannelAndTheAmplifierOff) {
    const SimResult r = board_scenario::run([] {
        report("cr1 " + std::to_string(SAI1->A.CR1) + " cr2 " + std::to_string(SAI1->A.CR2) + " frcr " +
               std::to_string(SAI1->A.FRCR) + " slotr " + std::to_string(SAI1->A.SLOTR) + " gcr " +
               std::to_string(SAI1->GCR));
        // The masked CCR must equal exactly the six interrupt enables listed in the expectation.
        report("channel 11 " + std::to_string(vexo_hal_gpdma_channel[11].allocated) + " interrupts " +
               std::to_string(GPDMA1->CH[11].CCR & DMA_CFCR_ALL));
        // PH3: output, low.
        report("amplifier enable mode " + std::to_string(sim_gpio_mode(7, 3)) + " level " +
               std::to_string(sim_gpio_level(7, 3)));
        // Init must succeed again once the block and its channel have been handed back.
        undo_bring_up();
        report(std::string("again ") + (vexo_hal_sai_init() ? "true" : "false"));
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message << r.console;
    // MCKDIV 14 is the divider of the 160 MHz row, so bring-up ran with a 160 MHz kernel clock.
    // The log lines checked below show the same 14 and 44642.
    const uint32_t cr1 = SAI_xCR1_DS_16BIT | SAI_xCR1_CKSTR | SAI_xCR1_MONO | SAI_xCR1_DMAEN | (14U << SAI_xCR1_MCKDIV_Pos);
    // In the STM32 SAI layout 31 and 15 are the frame length and the active length, each one less
    // than its count: a 32-bit frame with a 16-bit frame-sync level.
    const uint32_t frcr = 31U | 15U << 8 | SAI_xFRCR_FSDEF | SAI_xFRCR_FSOFF;
    // 16-bit slots, NBSLOT 1 for two slots, and all sixteen slot-enable bits in the upper half.
    const uint32_t slotr = SAI_xSLOTR_SLOTSZ_16BIT | 1U << 8 | 0xFFFFUL << 16;
    EXPECT_EQ(reported(r.console), "cr1 " + std::to_string(cr1) + " cr2 0 frcr " + std::to_string(frcr) + " slotr " +
                                       std::to_string(slotr) + " gcr 0\n"
                                       "channel 11 1 interrupts " +
                                       std::to_string(DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_TOIE | DMA_CCR_USEIE |
                                                      DMA_CCR_ULEIE | DMA_CCR_DTEIE) +
                                       "\n"
                                       "amplifier enable mode 1 level 0\n"
                                       "again true\n");
    // Log lines carry the tag, a colour-reset escape and CRLF, so the test searches for them in
    // the raw console rather than in the reported text.
    EXPECT_NE(r.console.find("[VexoHalSAI] \033[0mmckdiv: 14, real_freq: 44642\r\n"), std::string::npos);
    EXPECT_NE(r.console.find("[VexoHalSAI] \033[0merror: 1.23%\r\n"), std::string::npos);
    EXPECT_NE(r.console.find("[VexoHalSAI] \033[0mvexo_hal_sai_init done\r\n"), std::string::npos);
}

TEST(Sai, ABlockThatDoesNotStopFailsTheSetUp) {
    const SimResult r = board_scenario::run([] {
        undo_bring_up();
        // SAIEN is set by hand and the model keeps it set, so the disable step inside init fails.
        // Init must then log the failure and return false.
        SAI1->A.CR1 |= SAI_xCR1_SAIEN;
        sim_sai_hold_enable(true);
        report(std::string("init ") + (vexo_hal_sai_init() ? "true" : "false"));
    });
    EXPECT_EQ(reported(r.console), "init false\n");
    EXPECT_NE(r.console.find("[VexoHalSAI] \033[0mvexo_hal_sai_disable failed\r\n"), std::string::npos) << r.console;
}

class SaiFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(SaiFatal, EndsInTheCrashReport) { board_scenario::expect_fatal(GetParam()); }

// The SAI's channel (11) fails the way the flag says.
template <uint32_t Flag>
void channel_error() {
    // A software request runs the channel memory to memory without the SAI. In the DTEF case a
    // source address and a two-byte block are added so that the read itself faults.
    GPDMA1->CH[11].CTR2 = DMA_CTR2_SWREQ;
    // Flag is fixed for each instantiation, so the USEF case skips this and enables a channel with
    // no length.
    if(Flag == DMA_CSR_DTEF) {
        GPDMA1->CH[11].CSAR = 0x10;  // nothing there
        GPDMA1->CH[11].CBR1 = 2;
    }
    GPDMA1->CH[11].CCR |= DMA_CCR_EN;  // without a length: a user setting error
    // The 1 ms delay gives the channel's error interrupt time to run and reach the crash report.
    vexo_delay_ms(1);
}

// For the divider case, 800 MHz gives t = 708 and a divider of 71, above the limit of 63.
INSTANTIATE_TEST_SUITE_P(
    Checks, SaiFatal,
    testing::Values(FatalCase{"data transfer error", channel_error<DMA_CSR_DTEF>, "SAI DMA data transfer error"},
                    FatalCase{"user setting error", channel_error<DMA_CSR_USEF>, "SAI DMA user setting error Hi"},
                    FatalCase{"divider above 63", [] { vexo_hal_sai_divider(800000000); }, "vexo_check failed"},
                    FatalCase{"no channel left",
                              [] {
                                  // Allocating until the call fails leaves no free channel, so
                                  // vexo_hal_sai_init_dma cannot get one and its check stops the
                                  // image.
                                  uint32_t channel = 0;
                                  while(vexo_hal_dma_allocate_gpdma_channel(&channel)) {
                                  }
                                  vexo_hal_sai_init_dma();
                              },
                              "vexo_check failed"}));

}  // namespace
