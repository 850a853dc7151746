// The pins the models drive, decoded by an independent implementation: sigrok's UART,
// I2C and SPI protocol decoders read the board's Value Change Dump and must find the
// bytes the drivers sent, so the models' framing and timing are what hardware puts on
// the pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_i2c.h"
#include "hal/vexo_hal_spi.h"
#include "platform/sim/chip/sim_i2c.h"
#include "platform/sim/chip/sim_spi.h"
#include "platform/sim/sim_vcd.h"
#include "tests/support/scratch_files.h"
#include "tests/third_party/tool_runner.h"

namespace {

using kestrum::test::ScratchDir;

// The data bytes of one annotation class, as sigrok-cli prints them ("i2c-1: Data write: 4A").
std::vector<std::string> decode(const std::string& vcd, const std::string& decoder, const std::string& annotation) {
    // sigrok-cli reads the dump as VCD, runs the one decoder and prints only the given annotation
    // class. A nonzero exit is recorded as a failure, with the tool's output attached.
    const kestrum::test::ToolResult r =
        kestrum::test::run_tool({"sigrok-cli", "-i", vcd, "-I", "vcd", "-P", decoder, "-A", annotation});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> bytes;
    std::istringstream lines(r.output);
    for(std::string line; std::getline(lines, line);) {
        // Keeps the last space-separated token of each line, so "i2c-1: Data write: 4A" yields
        // "4A". Lines with no space are dropped.
        const size_t last = line.find_last_of(' ');
        if(last != std::string::npos) bytes.push_back(line.substr(last + 1));
    }
    return bytes;
}

std::vector<std::string> hex_bytes(const std::string& data) {
    std::vector<std::string> bytes;
    // Two uppercase hex digits plus the terminator fit in four chars, matching how sigrok prints a
    // byte: 10 becomes "0A".
    char text[4];
    // Iterating as unsigned char stops bytes above 0x7F from sign-extending into longer hex text.
    for(unsigned char c : data) {
        std::snprintf(text, sizeof text, "%02X", c);
        bytes.emplace_back(text);
    }
    return bytes;
}

// `body` runs with a dump of `signals` open into `path`.
void traced(const std::string& path, std::vector<std::string> signals, std::function<void()> body) {
    // The scenario body is a captureless lambda, so the path, signals and body reach it through
    // these function-local statics. Each call overwrites them, so only one traced run can be in
    // flight at a time.
    static std::function<void()> g_body;
    static std::string g_path;
    static std::vector<std::string> g_signals;
    g_body = std::move(body);
    g_path = path;
    g_signals = std::move(signals);
    const SimResult r = board_scenario::run([] {
        // An ASSERT failure returns from this lambda, skipping both the body and the close.
        ASSERT_TRUE(sim_vcd_open(g_path, g_signals));
        g_body();
        // The dump must be closed and complete before decode reads it, which happens after run
        // returns.
        EXPECT_TRUE(sim_vcd_close());
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
}

TEST(BusTrace, ALogLineOnUsart6DecodesAsTheLineAt230400Baud) {
    ScratchDir dir("bus_trace_uart");
    const std::string vcd = dir.file("log.vcd");
    traced(vcd, {"usart6_tx"}, [] {
        VEXO_LOG_I("Trace", "the log port, bit by bit");
        // The delay keeps the scenario running until the port has shifted out the whole line,
        // before the dump is closed.
        vexo_delay_ms(10);
    });
    const std::vector<std::string> decoded = decode(vcd, "uart:rx=usart6_tx:baudrate=230400", "uart=rx-data");
    const std::string expected = "[Trace] \033[0mthe log port, bit by bit\r\n";
    // Only the tail is compared, because other log output may come before this line in the dump.
    ASSERT_GE(decoded.size(), expected.size());
    const std::vector<std::string> tail(decoded.end() - static_cast<long>(expected.size()), decoded.end());
    EXPECT_EQ(tail, hex_bytes(expected));
}

TEST(BusTrace, A300ByteI2cWriteDecodesAsOneTransactionWithEveryByteAcknowledged) {
    ScratchDir dir("bus_trace_i2c");
    const std::string vcd = dir.file("i2c.vcd");
    traced(vcd, {"i2c1_*"}, [] {
        static SimI2cRegisterDevice device;
        // 0x6B is the 7-bit address. The transfer call below passes it shifted left by one, the
        // 8-bit form with the read bit clear.
        sim_i2c_attach(0x6B, &device);
        std::vector<uint8_t> data(300);
        // i * 7 wraps at 256: i = 37 gives 259, stored as 3. The 300 bytes therefore keep varying
        // instead of repeating every 37.
        for(size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        vexo_hal_i2c_acquire(&vexo_hal_i2c_handle_1);
        EXPECT_TRUE(vexo_hal_i2c_tx(&vexo_hal_i2c_handle_1, 0x6B << 1, data.data(), data.size(), 100));
        vexo_hal_i2c_release(&vexo_hal_i2c_handle_1);
    });
    std::string sent;
    // Rebuilds the same pattern here, since the vector lived only inside the scenario lambda.
    for(size_t i = 0; i < 300; ++i) sent.push_back(static_cast<char>(i * 7));
    EXPECT_EQ(decode(vcd, "i2c:scl=i2c1_scl:sda=i2c1_sda", "i2c=data-write"), hex_bytes(sent));
    const std::vector<std::string> addresses = decode(vcd, "i2c:scl=i2c1_scl:sda=i2c1_sda", "i2c=address-write");
    // Exactly one address write to 6B shows that the 300 bytes were not split into several
    // transactions.
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "6B"), 1) << testing::PrintToString(addresses);
    EXPECT_EQ(decode(vcd, "i2c:scl=i2c1_scl:sda=i2c1_sda", "i2c=start").size(), 1u);
    // 301 acknowledges: one for the address byte and one for each of the 300 data bytes.
    EXPECT_EQ(decode(vcd, "i2c:scl=i2c1_scl:sda=i2c1_sda", "i2c=ack").size(), 301u);
}

TEST(BusTrace, AnSpiTransferToTheBackDisplayDecodesInMode3WhileSelected) {
    ScratchDir dir("bus_trace_spi");
    const std::string vcd = dir.file("spi.vcd");
    // pa6 is dumped so the decoder can use it as chip select and count only bytes clocked while it
    // is active.
    traced(vcd, {"spi1_sck", "spi1_mosi", "pa6"}, [] {
        VexoHalSpiBusHandle* oled = &vexo_hal_spi_bus_handle_back_display;
        vexo_hal_spi_acquire(oled);
        static const uint8_t bytes[] = {0xAE, 0x15, 0x00, 0x9F, 0x5A, 0xA5, 0xFF, 0x01};
        vexo_hal_spi_bus_tx(oled, bytes, sizeof bytes, 10);
        vexo_hal_spi_release(oled);
    });
    // cpol=1 with cpha=1 is SPI mode 3: the clock idles high and data is sampled on the rising
    // edge.
    EXPECT_EQ(decode(vcd, "spi:clk=spi1_sck:mosi=spi1_mosi:cs=pa6:cpol=1:cpha=1", "spi=mosi-data"),
              (std::vector<std::string>{"AE", "15", "00", "9F", "5A", "A5", "FF", "01"}));
}

}  // namespace
