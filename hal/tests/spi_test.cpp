// The SPI bus and the back display's handle on the SPI1 model: the preset as the
// peripheral holds it, the chip-select around a transfer, the bytes and their timing at
// the device, and the fatal checks.
#include <gtest/gtest.h>

#include <string>

#include "hal/stm32u5/stm32u5xx.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_spi.h"
#include "platform/sim/chip/sim_spi.h"

namespace {

using board_scenario::FatalCase;
using board_scenario::report;
using board_scenario::reported;

VexoHalSpiBusHandle* const kBackDisplay = &vexo_hal_spi_bus_handle_back_display;

// The OLED's side of the bus: what it was sent, with its selection changes.
struct Listener : SimSpiDevice {
    std::string seen;
    void spi_select(bool selected) override { seen += selected ? "[" : "]"; }
    uint32_t spi_frame(uint32_t mosi, bool data_command) override {
        seen += static_cast<char>(mosi);
        seen += data_command ? "d" : "c";
        return 0;
    }
};

TEST(Spi, TheBackDisplaySeesTheBytesWhileSelectedAtTheClockOfItsPreset) {
    const SimResult r = board_scenario::run([] {
        static Listener oled;
        sim_spi_attach(1, &oled, {0, 6}, {1, 0});  // CS PA6, D/C PB0 (left low: commands)
        vexo_hal_spi_acquire(kBackDisplay);
        report("cfg1 " + std::to_string(SPI1->CFG1) + " cfg2 " + std::to_string(SPI1->CFG2 >> 17) + " cs " +
               std::to_string(vexo_hal_gpio_read(kBackDisplay->cs)));
        static const uint8_t bytes[] = {'A', 'B', 'C', 'D'};
        const uint32_t start = DWT->CYCCNT;
        const bool sent = vexo_hal_spi_bus_tx(kBackDisplay, bytes, sizeof bytes, 10);
        const uint32_t cycles = DWT->CYCCNT - start;
        vexo_hal_spi_release(kBackDisplay);
        // 32 bits at 80 MHz: 64 core cycles on the wire, plus the driver's register accesses.
        report(std::string("sent ") + (sent ? "yes" : "no") + " wire time at least 64 cycles " +
               std::to_string(cycles >= 64 && cycles < 400) + " cs " + std::to_string(vexo_hal_gpio_read(kBackDisplay->cs)));
        report(oled.seen);
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    // CFG1: DSIZE 7 and prescaler 2; CFG2 from bit 17: simplex transmit, master, MSB first, CPHA, CPOL, SSM.
    EXPECT_EQ(reported(r.console), "cfg1 7 cfg2 " + std::to_string(1 | 1 << 5 | 1 << 7 | 1 << 8 | 1 << 9) + " cs 0\n"
                                   "sent yes wire time at least 64 cycles 1 cs 1\n"
                                   "[AcBcCcDc]\n");
}

class SpiFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(SpiFatal, EndsInTheCrashReport) { board_scenario::expect_fatal(GetParam()); }

const uint8_t kByte[1] = {0};

INSTANTIATE_TEST_SUITE_P(
    Checks, SpiFatal,
    testing::Values(FatalCase{"transfer on a handle not acquired", [] { vexo_hal_spi_bus_tx(kBackDisplay, kByte, 1, 0); },
                              "vexo_check failed"},
                    FatalCase{"release of a handle not acquired", [] { vexo_hal_spi_release(kBackDisplay); },
                              "vexo_check failed"},
                    FatalCase{"null buffer",
                              [] {
                                  vexo_hal_spi_acquire(kBackDisplay);
                                  vexo_hal_spi_bus_tx(kBackDisplay, nullptr, 1, 0);
                              },
                              "vexo_check failed"},
                    FatalCase{"zero size",
                              [] {
                                  vexo_hal_spi_acquire(kBackDisplay);
                                  vexo_hal_spi_bus_tx(kBackDisplay, kByte, 0, 0);
                              },
                              "vexo_check failed"}));

}  // namespace
