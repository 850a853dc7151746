// The front panel's transfer and scan hardware on the simulated board, with the LED
// driver chain's model at the other end: register writes as the chips take them, the
// prepared transfer that waits for its enable, the frame start at the end of a scan
// cycle, the start-up frames, and frames coming out of the panel as the image it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "applications/services/front_display/front_display_driver.h"
#include "applications/services/front_display/tests/front_display_image.h"
#include "applications/services/front_display/front_display_scan.h"
#include "applications/services/front_display/front_display_transfer.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/tests/board_scenario.h"
#include "platform/sim/chip/sim_gpio.h"
#include "platform/sim/board/sim_led_panel.h"
#include "platform/sim/chip/sim_octospi.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_vcd.h"
#include "tests/support/scratch_files.h"
#include "tests/third_party/tool_runner.h"

namespace {

using board_scenario::report;
using board_scenario::reported;

constexpr uint64_t kLineNs = 18000;
constexpr uint64_t kCycleNs = 24 * kLineNs;

// Times at which bytes left OCTOSPI1.
struct ByteTimes : SimOctospiDevice {
    std::vector<uint64_t> at;
    void octospi_bytes(const uint8_t*, size_t count, int) override {
        for(size_t i = 0; i < count; ++i) at.push_back(sim_time_now_ns());
    }
    void octospi_idle() override {}
};

volatile uint32_t g_frames_done;

void count_frame(void*) { g_frames_done = g_frames_done + 1; }

// The panel as the service starts it, at `brightness`.
void start_panel(uint8_t brightness) {
    front_display_scan_init();
    front_display_driver_init(brightness);
    front_display_driver_set_update_callback(count_frame, nullptr);
    front_display_scan_start();
    front_display_driver_start();
    vexo_delay_ms(5);
}

void stop_panel() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void send_and_wait(const uint8_t* frame) {
    const uint32_t before = g_frames_done;
    front_display_driver_send_frame(frame);
    while(g_frames_done == before) vexo_delay_ms(1);
    vexo_delay_ms(6);  // its light settles into a picture
}

std::vector<uint8_t> test_frame() {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for(size_t p = 0; p < FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT; ++p) {
        const size_t row = p / FRONT_DISPLAY_WIDTH;
        const size_t column = p % FRONT_DISPLAY_WIDTH;
        frame[3 * p + 0] = static_cast<uint8_t>(column * 3);      // blue
        frame[3 * p + 1] = static_cast<uint8_t>(row * 16 + 15);   // green
        frame[3 * p + 2] = static_cast<uint8_t>(255 - column);    // red
    }
    return frame;
}


bool lit(const SimPanel& panel) { return !front_display_image::dark(panel.pixels()); }

TEST(FrontPanelScan, CodeTableFollowsTheOutputs) {
    const uint8_t on[] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
                          0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};
    const std::vector<uint8_t> off(FRONT_DISPLAY_SCAN_LINES, FRONT_DISPLAY_SCAN_CODE_OFF);
    front_display_scan_output_enable(false);
    EXPECT_EQ(std::vector<uint8_t>(led_scan.scan_order_table, led_scan.scan_order_table + 24), off);
    front_display_scan_output_enable(true);
    EXPECT_EQ(std::vector<uint8_t>(led_scan.scan_order_table, led_scan.scan_order_table + 24),
              std::vector<uint8_t>(on, on + 24));
    front_display_scan_output_enable(false);
    EXPECT_EQ(std::vector<uint8_t>(led_scan.scan_order_table, led_scan.scan_order_table + 24), off);
}

TEST(FrontPanelTransfer, RegisterWritesReachEveryChipAfterTheirEnable) {
    const SimResult r = board_scenario::run([] {
        sim_led_panel_attach();
        octospi_init();
        octospi_dma_init(&led_driver);
        const uint16_t data[3] = {0x7FFF, 0x73FF, 0x5FFF};
        led_driver_reg_write_encode(led_driver.spi_buf, LedDriverCmdWriteCfg2, data);
        octospi_send_buf_prepare(&led_driver, led_driver.spi_buf, FRONT_DISPLAY_REG_WRITE_SIZE);
        vexo_delay_ms(2);
        report("before enable: " + std::to_string(sim_led_panel_commands(LedDriverCmdPreactive)) + " " +
               std::to_string(sim_led_panel_chip_config(0, 2)));
        front_display_driver_send_buf_start();
        octospi_wait_end(&led_driver);
        vexo_delay_ms(1);
        std::string chips;
        for(int k = 0; k < kSimLedPanelChips; ++k) chips += std::to_string(sim_led_panel_chip_config(k, 2)) + " ";
        report("after: " + std::to_string(sim_led_panel_commands(LedDriverCmdPreactive)) + " " + chips);
        // A write without the preactive word before it is not taken.
        const uint16_t other[3] = {1, 2, 3};
        led_driver_reg_write_encode(led_driver.spi_buf, LedDriverCmdWriteCfg2, other);
        led_driver.spi_buf[3] &= static_cast<uint8_t>(~0xAAU);  // LE low in the preactive word's last clocks
        led_driver.spi_buf[2] &= static_cast<uint8_t>(~0xAAU);
        led_driver.spi_buf[1] &= static_cast<uint8_t>(~0xAAU);
        led_driver.spi_buf[0] &= static_cast<uint8_t>(~0xAAU);
        octospi_send_buf_prepare(&led_driver, led_driver.spi_buf, FRONT_DISPLAY_REG_WRITE_SIZE);
        front_display_driver_send_buf_start();
        octospi_wait_end(&led_driver);
        vexo_delay_ms(1);
        report("unprepared: " + std::to_string(sim_led_panel_chip_config(0, 2)));
        octospi_dma_deinit(&led_driver);
        octospi_deinit();
    }, [] { sim_gpio_drive(1, 12, SimGpioDrive::High); });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    // data[0] in the chips of byte 2 (0, 3, 6), data[2] in those of byte 0 (2, 5, 8).
    EXPECT_EQ(reported(r.console), "before enable: 0 0\n"
                                   "after: 1 32767 29695 24575 32767 29695 24575 32767 29695 24575 \n"
                                   "unprepared: 32767\n");
}

TEST(FrontPanelTransfer, FrameArmedMidCycleStartsAtCount170OfTheLineAfterTheCycle) {
    const SimResult r = board_scenario::run([] {
        static ByteTimes bytes;
        sim_octospi_attach(&bytes);
        front_display_scan_init();
        octospi_init();
        octospi_dma_init(&led_driver);
        front_display_scan_start();
        const uint64_t scan_start = sim_time_now_ns();
        // Half way through the third cycle.
        vexo_delay_us(2 * kCycleNs / 1000 + 11 * kLineNs / 1000 + 3);
        const uint64_t armed = sim_time_now_ns();
        front_display_driver_send_buffer(&led_driver);
        vexo_delay_ms(5);
        EXPECT_FALSE(bytes.at.empty());
        if(!bytes.at.empty()) {
            const uint64_t first = bytes.at.front() - scan_start;
            // The cycle ends with the 72nd line's code; the frame starts at count 170 of that line.
            const uint64_t line_start = 3 * kCycleNs;
            EXPECT_GT(bytes.at.front(), armed);
            EXPECT_GE(first, line_start + 17000) << first;
            EXPECT_LT(first, line_start + 17600) << first;
            // The Vsync byte, then the 13824 bytes of the frame.
            EXPECT_EQ(bytes.at.size(), 1U + FRONT_DISPLAY_SPI_BUF_SIZE);
        }
        front_display_scan_deinit();
        octospi_dma_deinit(&led_driver);
        octospi_deinit();
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
}

TEST(FrontPanel, AFrameComesOutOfThePanelAsTheImageItShows) {
    const SimResult r = board_scenario::run([] {
        sim_led_panel_attach();
        start_panel(100);
        // Eleven black frames, the outputs on after the last; then the panel is dark.
        EXPECT_EQ(led_driver.refresh_count, FRONT_DISPLAY_STARTUP_FRAMES + 1);
        EXPECT_EQ(led_driver.vsync_count, FRONT_DISPLAY_STARTUP_FRAMES);
        EXPECT_EQ(g_frames_done, 0U);
        EXPECT_TRUE(sim_led_panel_chip_outputs_on(0));
        EXPECT_FALSE(lit(sim_led_panel()));
        const std::vector<uint8_t> frame = test_frame();
        send_and_wait(frame.data());
        EXPECT_EQ(sim_led_panel().pixels(), front_display_image::expected(frame, 100));
        // At 40 % the same frame through the new gamma table.
        front_display_driver_set_brightness(40);
        send_and_wait(frame.data());
        EXPECT_EQ(sim_led_panel().pixels(), front_display_image::expected(frame, 40));
        // The panel's power cut: dark, and the chips forget their set-up.
        sim_gpio_drive(1, 12, SimGpioDrive::Low);
        vexo_delay_ms(2);
        EXPECT_FALSE(lit(sim_led_panel()));
        EXPECT_EQ(sim_led_panel_chip_config(0, 1), 0);
        sim_gpio_drive(1, 12, SimGpioDrive::Released);
        stop_panel();
        vexo_delay_ms(2);
        EXPECT_FALSE(lit(sim_led_panel()));
    }, [] { sim_gpio_drive(1, 12, SimGpioDrive::High); });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
}

TEST(FrontPanel, AStreamOffByOneClockShowsAShiftedImage) {
    const SimResult r = board_scenario::run([] {
        sim_led_panel_attach();
        start_panel(100);
        const std::vector<uint8_t> frame = test_frame();
        // One byte (four clocks) too few at the start: every word is read across its neighbour.
        front_display_frame_encode(led_driver.spi_buf, frame.data(), led_driver.gamma_lut, led_driver.index_lut);
        const uint32_t before = g_frames_done;
        octospi_send_buf_prepare(&led_driver, led_driver.spi_buf + 1, FRONT_DISPLAY_SPI_BUF_SIZE - 1);
        GPDMA1->CH[led_driver.dma_channel].CCR |= DMA_CCR_TCIE;
        front_display_scan_data_sync_enable();
        while(g_frames_done == before) vexo_delay_ms(1);
        vexo_delay_ms(6);
        EXPECT_TRUE(lit(sim_led_panel()));
        EXPECT_NE(sim_led_panel().pixels(), front_display_image::expected(frame, 100));
        stop_panel();
    }, [] { sim_gpio_drive(1, 12, SimGpioDrive::High); });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
}

// The chain is no memory: OCTOSPI1 must be in the standard memory type, not one of the
// types that shape the wire for Micron, Macronix or HyperBus memories.
TEST(FrontPanelTransfer, OnlyTheStandardMemoryTypeIsTaken) {
    struct Case {
        uint32_t type;
        size_t violations;
    };
    for(const Case& c : {Case{2, 0}, Case{0, 1}, Case{4, 1}}) {
        static uint32_t g_type;
        g_type = c.type;
        SimExpectViolations refused;
        const SimResult r = board_scenario::run([] {
            octospi_init();
            octospi_dma_init(&led_driver);
            OCTOSPI1->DCR1 = (OCTOSPI1->DCR1 & ~OCTOSPI_DCR1_MTYP_Msk) | (g_type << OCTOSPI_DCR1_MTYP_Pos);
            const uint16_t data[3] = {1, 2, 3};
            led_driver_write_reg(LedDriverCmdWriteCfg1, data);
            led_driver_write_reg(LedDriverCmdWriteCfg2, data);
        });
        EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
        ASSERT_EQ(r.violations.size(), c.violations) << "memory type " << c.type;
        if(c.violations > 0) {
            EXPECT_EQ(r.violations[0].model, "octospi1");
        }
    }
}

// The bytes that left OCTOSPI1, appended to a file.
struct ByteFile : SimOctospiDevice {
    std::ofstream out;
    void octospi_bytes(const uint8_t* bytes, size_t count, int) override {
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    }
    void octospi_idle() override {}
};

// Rising edges of each signal in a dump, by name.
std::map<std::string, std::vector<uint64_t>> rising_edges(const std::string& vcd) {
    std::map<std::string, std::string> names;  // code: name
    std::map<std::string, std::vector<uint64_t>> edges;
    std::map<std::string, char> levels;
    std::istringstream lines(kestrum::test::read_file(vcd));
    uint64_t at = 0;
    for(std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, code, name;
        if(line.rfind("$var", 0) == 0 && words >> word >> word >> word >> code >> name) {
            names[code] = name;
        } else if(!line.empty() && line[0] == '#') {
            at = std::stoull(line.substr(1));
        } else if(!line.empty() && (line[0] == '0' || line[0] == '1') && names.count(line.substr(1))) {
            const std::string& signal = names[line.substr(1)];
            if(line[0] == '1' && levels[signal] == '0') edges[signal].push_back(at);
            levels[signal] = line[0];
        }
    }
    return edges;
}

// The trace of a frame: sigrok's SPI decoder, sampling each data line on the clock's
// rising edge, finds the bytes the chain took; the latch
// output pulses every line of 18 us and the grey-scale clock runs 138 periods a line.
TEST(FrontPanel, ItsTraceDecodesAsTheStreamTheChainTookWithTheScanTiming) {
    kestrum::test::ScratchDir dir("front_panel_trace");
    static std::string g_dir;
    g_dir = dir.path().string();
    const SimResult r = board_scenario::run([] {
        sim_led_panel_attach();
        start_panel(100);
        static ByteFile sent;
        sent.out.open(g_dir + "/sent.bin", std::ios::binary);
        sim_octospi_attach(&sent);
        ASSERT_TRUE(sim_vcd_open(g_dir + "/front.vcd", {"octospi1_clk", "octospi1_io0", "octospi1_io1", "tim5_ch2",
                                                          "tim8_ch4n"}));
        const std::vector<uint8_t> frame = test_frame();
        send_and_wait(frame.data());
        EXPECT_TRUE(sim_vcd_close());
        sim_octospi_detach(&sent);
        sent.out.close();
        stop_panel();
    }, [] { sim_gpio_drive(1, 12, SimGpioDrive::High); });
    ASSERT_EQ(r.outcome, SimOutcome::Idle) << r.message;

    // Each data line alone through sigrok's SPI decoder, four clocks a word; a byte's
    // clocks carry its bits 7 and 6, then 5 and 4, and so on, the higher one on IO1.
    std::string lines[2];
    for(int line = 0; line < 2; ++line) {
        const kestrum::test::ToolResult decoded = kestrum::test::run_tool(
            {"sigrok-cli", "-i", dir.file("front.vcd"), "-I", "vcd", "-P",
             "spi:clk=octospi1_clk:mosi=octospi1_io" + std::to_string(line) + ":wordsize=4", "-A", "spi=mosi-data"});
        ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
        std::istringstream words(decoded.output);
        for(std::string word; std::getline(words, word);) {
            lines[line].push_back(static_cast<char>(std::stoul(word.substr(word.find_last_of(' ') + 1), nullptr, 16)));
        }
    }
    ASSERT_EQ(lines[0].size(), lines[1].size());
    std::string words;
    for(size_t i = 0; i < lines[0].size(); ++i) {
        uint8_t byte = 0;
        for(int clock = 0; clock < 4; ++clock) {
            const int bit = 3 - clock;
            byte = static_cast<uint8_t>(byte << 2 | ((lines[1][i] >> bit) & 1) << 1 | ((lines[0][i] >> bit) & 1));
        }
        words.push_back(static_cast<char>(byte));
    }
    const std::string sent = kestrum::test::read_file(dir / "sent.bin");
    EXPECT_EQ(sent.size(), size_t{FRONT_DISPLAY_SPI_BUF_SIZE});  // the frame and nothing else
    EXPECT_TRUE(words == sent) << words.size() << " bytes decoded, " << sent.size() << " sent";

    auto edges = rising_edges(dir.file("front.vcd"));
    const std::vector<uint64_t>& latch = edges["tim5_ch2"];
    const std::vector<uint64_t>& grey_clock = edges["tim8_ch4n"];
    ASSERT_GT(latch.size(), 24U);
    for(size_t i = 1; i < latch.size(); ++i) {
        ASSERT_EQ(latch[i] - latch[i - 1], kLineNs) << "line " << i;
        const auto in_line = std::count_if(grey_clock.begin(), grey_clock.end(),
                                           [&](uint64_t t) { return t >= latch[i - 1] && t < latch[i]; });
        ASSERT_EQ(in_line, 138) << "line " << i;
    }
}

}  // namespace
