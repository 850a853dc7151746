// The serial driver on the USART model and serial control above it: the rate
// arithmetic, transmission and reception with a device on the wire, auto-baud, the
// fatal checks, and the log leaving and returning to its port.
#include <gtest/gtest.h>

#include <string>

#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_serial.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/chip/sim_usart.h"
#include "startup/tests/startup_log.h"

namespace {

using board_scenario::report;
using board_scenario::reported;

// USART2's index in the model's per-port calls: sim_usart_baud, sim_usart_endpoint and
// sim_usart_inject_rx_error.
constexpr int kUsart2 = 1;

// One rate row: the baud asked for, the BRR, PRESC and OVER8 the driver should program, and the
// rate it should read back.
struct RateCase {
    uint32_t baud;
    uint32_t brr;
    uint32_t presc;
    bool over8;
    uint32_t read_back;
};

class SerialBaudRate : public testing::TestWithParam<RateCase> {};

TEST_P(SerialBaudRate, ProgramsPrescalerOversamplingAndBrrAndReadsTheRateBack) {
    const RateCase c = GetParam();
    board_scenario::run([c] {
        VexoHalSerialHandle* serial = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
        vexo_hal_serial_init(serial, c.baud);
        EXPECT_EQ(USART2->BRR, c.brr) << c.baud;
        EXPECT_EQ(USART2->PRESC, c.presc) << c.baud;
        EXPECT_EQ((USART2->CR1 & USART_CR1_OVER8) != 0, c.over8) << c.baud;
        // The read-back is the kernel clock over the programmed divider, not the rate asked for:
        // 160000000 / 174 = 919540 for 921600.
        EXPECT_EQ(vexo_hal_serial_get_baud_rate(serial), c.read_back) << c.baud;
        // What the port really runs at.
        EXPECT_NEAR(sim_usart_baud(kUsart2), c.read_back, 1.0) << c.baud;
        // Changing the rate of a running port takes effect.
        vexo_hal_serial_set_baud_rate(serial, 9600);
        // 160000000 / 9600 = 16666.7, which rounds to 16667. BRR must hold this whatever rate the
        // row began with, and the port must still be enabled afterwards.
        EXPECT_EQ(USART2->BRR, 16667u) << c.baud;
        EXPECT_TRUE(vexo_hal_serial_is_enabled(serial));
    });
}

// 2000 baud would need 80000, which is too large for BRR, so PRESC 1 halves the clock and gives
// 40000. PRESC 11 divides by 256: 625000 / 10 = 62500. With OVER8 the divider is 2 × 160000000 /
// baud, and 20000000 gives exactly 16 (0x10).
INSTANTIATE_TEST_SUITE_P(At160MHz, SerialBaudRate,
                         testing::Values(RateCase{921600, 174, 0, false, 919540}, RateCase{9600, 16667, 0, false, 9599},
                                         RateCase{230400, 694, 0, false, 230547},
                                         RateCase{2000, 40000, 1, false, 2000}, RateCase{10, 62500, 11, false, 10},
                                         // Above 10 Mbaud: d = 27, BRR = 0x10 | (0xB >> 1), which runs at USARTDIV 26
                                         RateCase{12000000, 21, 0, true, 12307692},
                                         RateCase{20000000, 0x10, 0, true, 20000000}));

// USART2 with a device at `peer_baud` on its wire.
struct Usart2Wire {
    // The peer keeps its own rate, so it can differ from the port's: the auto-baud cases start the
    // port at 9600 against this 115200 device.
    SimUartPeer peer;
    std::string heard;
    explicit Usart2Wire(double peer_baud) : peer(SimUartFormat::at_baud(peer_baud)) {
        // The handler captures this, so the object must stay where it was built; the tests keep it
        // in a static.
        peer.on_receive = [this](const SimUartRxFrame& frame) { heard.push_back(static_cast<char>(frame.data)); };
        sim_uart_connect(sim_usart_endpoint(kUsart2), peer);
    }
};

// Acquires USART2 from serial control and initialises it at baud. The "init twice" fatal case
// shows that a second init of the returned handle fails a check.
VexoHalSerialHandle* usart2_at(uint32_t baud) {
    VexoHalSerialHandle* serial = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
    vexo_hal_serial_init(serial, baud);
    return serial;
}

TEST(Serial, TransmitsToTheDeviceAndStopsAtAFiniteTimeOut) {
    const SimResult r = board_scenario::run([] {
        // Static so the peer's handler, which points at it, stays valid for as long as the peer
        // can deliver frames.
        static Usart2Wire wire(115200);
        VexoHalSerialHandle* serial = usart2_at(115200);
        const std::string text(100, 'x');
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        // A time-out of 0 returns after the bytes the port takes at once, which are 9 here.
        const size_t partial = vexo_hal_serial_tx(serial, bytes, text.size(), 0);
        // 20 ms empties the line before the next call; 100 bytes at 115200 baud with 10 bits each
        // take about 8.7 ms.
        vexo_delay_ms(20);
        // With no time-out the call returns only after all 100 bytes are taken, so the peer hears
        // 9 + 100 = 109.
        const size_t whole = vexo_hal_serial_tx(serial, bytes, text.size(), VEXO_HAL_SERIAL_TIMEOUT_NONE);
        vexo_delay_ms(20);
        report("partial " + std::to_string(partial) + " whole " + std::to_string(whole) + " heard " +
               std::to_string(wire.heard.size()));
    });
    // The FIFO's eight and the byte that went straight to the line.
    EXPECT_EQ(reported(r.console), "partial 9 whole 100 heard 109\n");
}

struct Received {
    uint32_t events = 0;
    std::string data;
};

// Called from reception with the events that occurred. It ORs them in and drains every waiting
// byte, so one call can deliver several bytes.
void on_receive(VexoHalSerialHandle* handle, VexoHalSerialRxEvent events, void* context) {
    auto* received = static_cast<Received*>(context);
    received->events |= events;
    while(vexo_hal_serial_rx_available(handle)) received->data.push_back(static_cast<char>(vexo_hal_serial_rx(handle)));
}

TEST(Serial, ReceivesInTheInterruptAndReportsErrors) {
    const SimResult r = board_scenario::run([] {
        static Usart2Wire wire(115200);
        // Static because its address is the callback context and must outlive the body's stack
        // frame.
        static Received received;
        VexoHalSerialHandle* serial = usart2_at(115200);
        vexo_hal_serial_set_callback(serial, nullptr, on_receive, &received);
        vexo_hal_serial_async_rx_start(serial, true);
        // Three bytes arrive while reception runs; 5 ms is ample for them at 115200.
        wire.peer.send("917", 3);
        vexo_delay_ms(5);
        report("data " + received.data + " events " + std::to_string(received.events));
        // Reset between phases, so each report shows only that phase's data and events.
        received = {};
        // The next frame is marked with a noise error, which is reported as events 9: data (1)
        // plus the noise bit (8).
        sim_usart_inject_rx_error(kUsart2, SimUsartError::Noise);
        wire.peer.send("n", 1);
        vexo_delay_ms(5);
        report("data " + received.data + " events " + std::to_string(received.events));
        received = {};
        vexo_hal_serial_async_rx_stop(serial);
        wire.peer.send("q", 1);
        vexo_delay_ms(5);
        // After the stop no callback runs, so 'q' stays in the port: nothing is added to the data
        // and one byte is waiting.
        report("after stop " + received.data + " waiting " + std::to_string(vexo_hal_serial_rx_available(serial)));
        // Released while receiving: the next holder can start reception again.
        vexo_hal_serial_async_rx_start(serial, false);
        vexo_hal_serial_control_release(serial);
        serial = usart2_at(115200);
        vexo_hal_serial_async_rx_start(serial, false);
        report("restarted");
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    EXPECT_EQ(reported(r.console), "data 917 events 1\n"
                                   "data n events 9\n"  // Data | NoiseError
                                   "after stop  waiting 1\n"
                                   "restarted\n");
}

struct AutoBaudCase {
    const char* name;
    // Byte the peer sends during auto-baud, or -1 to send nothing.
    int peer_sends;  // -1: nothing
    bool result;
    uint32_t baud_after;
};

class SerialAutoBaud : public testing::TestWithParam<AutoBaudCase> {};

TEST_P(SerialAutoBaud, ReturnsTrueUnlessThePortFlaggedAnError) {
    const AutoBaudCase c = GetParam();
    const SimResult r = board_scenario::run([c] {
        static Usart2Wire wire(115200);
        VexoHalSerialHandle* serial = usart2_at(9600);
        if(c.peer_sends >= 0) {
            // The device answers a little after the port starts listening for it.
            sim_time_schedule_in(kSimMillisecond, [c] {
                const auto byte = static_cast<uint8_t>(c.peer_sends);
                wire.peer.send(&byte, 1);
            });
        }
        const bool result = vexo_hal_serial_set_auto_baud_rate(serial, VexoHalSerialAutoBaudRateMode0x55Frame, 100);
        report(std::string(result ? "true " : "false ") + std::to_string(vexo_hal_serial_get_baud_rate(serial)));
    });
    EXPECT_EQ(reported(r.console), std::string(c.result ? "true " : "false ") + std::to_string(c.baud_after) + "\n")
        << c.name;
}

// A 0x55 frame sets the measured rate, 115190 against the device's 115200. With no frame the call
// still returns true, and the rate stays at 9599, the read-back for 9600. 0x5D is not a 0x55
// frame, so the call returns false and the rate is unchanged.
INSTANTIATE_TEST_SUITE_P(Outcomes, SerialAutoBaud,
                         testing::Values(AutoBaudCase{"measured", 0x55, true, 115190},
                                         AutoBaudCase{"time-out", -1, true, 9599},
                                         AutoBaudCase{"not a 0x55 frame", 0x5D, false, 9599}));

// A case for this file's fatal suite: a name, a body run as the whole scenario, and the exact
// message the halt must carry.
struct FatalCase {
    const char* name;
    void (*body)();
    const char* message;
};

class SerialFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(SerialFatal, EndsInTheCrashReport) {
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const FatalCase c = GetParam();
    const SimResult r = board_scenario::run(c.body);
    // A fatal check must end the run as Halted with that check's own message.
    EXPECT_EQ(r.outcome, SimOutcome::Halted) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, SerialFatal,
    testing::Values(
        FatalCase{"null handle", [] { vexo_hal_serial_suspend(nullptr); }, "Serial: handle is NULL"},
        FatalCase{"not initialised",
                  [] {
                      // Acquired but never initialised, so a read stops in the not-initialised
                      // check.
                      VexoHalSerialHandle* serial = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
                      vexo_hal_serial_rx(serial);
                  },
                  "Serial: handle is not initialized"},
        FatalCase{"data bits",
                  [] {
                      // 3 is not a data-bits value the driver accepts; the parity and stop-bit
                      // cases use 3 and 4 in the same way.
                      vexo_hal_serial_set_config(usart2_at(9600), static_cast<VexoHalSerialConfigDataBits>(3),
                                                 VexoHalSerialConfigParityNone, VexoHalSerialConfigStopBits_1);
                  },
                  "Serial: Invalid data bits"},
        FatalCase{"parity",
                  [] {
                      vexo_hal_serial_set_config(usart2_at(9600), VexoHalSerialConfigDataBits8,
                                                 static_cast<VexoHalSerialConfigParity>(3),
                                                 VexoHalSerialConfigStopBits_1);
                  },
                  "Serial: Invalid parity"},
        FatalCase{"stop bits",
                  [] {
                      vexo_hal_serial_set_config(usart2_at(9600), VexoHalSerialConfigDataBits8,
                                                 VexoHalSerialConfigParityNone,
                                                 static_cast<VexoHalSerialConfigStopBits>(4));
                  },
                  "Serial: Invalid stop bits"},
        FatalCase{"direction",
                  [] {
                      // Direction 4 is rejected likewise. Among the next cases, 20000001 is one
                      // above the 20 Mbaud the OVER8 row reaches. usart2_at already initialises,
                      // so a further init fails. The logging configuration takes 230400 elsewhere
                      // in this file but must refuse 4800.
                      vexo_hal_serial_set_transfer_direction(usart2_at(9600),
                                                             static_cast<VexoHalSerialDirection>(4));
                  },
                  "Serial: Invalid transfer direction"},
        FatalCase{"rate", [] { vexo_hal_serial_set_baud_rate(usart2_at(9600), 20000001); }, "vexo_check failed"},
        FatalCase{"init twice", [] { vexo_hal_serial_init(usart2_at(9600), 9600); }, "vexo_check failed"},
        FatalCase{"release of a free port",
                  [] {
                      VexoHalSerialHandle* serial = usart2_at(9600);
                      vexo_hal_serial_control_release(serial);
                      // This second release is of a port that no one holds.
                      vexo_hal_serial_control_release(serial);
                  },
                  "vexo_check failed"},
        FatalCase{"log rate", [] { vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 4800); },
                  "vexo_check failed"}));

TEST(SerialControl, LendsPortsAndMovesTheLogOffItsPortWhileItIsHeld) {
    const SimResult r = board_scenario::run([] {
        vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
        VEXO_LOG_I("Test", "before");
        // Taking the log's own port moves the log off it, so "while held" must not reach the
        // console. A second acquire of the same port returns null.
        VexoHalSerialHandle* log_port = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart6);
        const bool second = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart6) != nullptr;
        const bool busy = vexo_hal_serial_control_is_busy(VexoHalSerialIdUsart6);
        VEXO_LOG_I("Test", "while held");
        // The release hands the port back to the log, so "after release" appears.
        vexo_hal_serial_control_release(log_port);
        const bool free = !vexo_hal_serial_control_is_busy(VexoHalSerialIdUsart6);
        VEXO_LOG_I("Test", "after release");
        // VexoHalSerialIdMax leaves the log without a port, so "no log port" is dropped; naming
        // USART6 again brings the log back.
        vexo_hal_serial_control_set_logging_config(VexoHalSerialIdMax, 230400);
        VEXO_LOG_I("Test", "no log port");
        vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
        VEXO_LOG_I("Test", "back");
        // Gives the last log line time to leave the port before the report.
        vexo_delay_ms(5);
        report(std::string("held ") + (log_port != nullptr ? "yes" : "no") + " second " + (second ? "yes" : "no") +
               " busy " + (busy ? "yes" : "no") + " free after release " + (free ? "yes" : "no"));
    });
    std::string lines;
    // Only lines tagged [Test] are kept, so other log output does not affect the comparison.
    for(const auto& line : startup_test::lines_of(r.console)) {
        if(line.find("[Test]") != std::string::npos) lines += line + "\n";
    }
    EXPECT_EQ(lines, "[I][Test] before\n[I][Test] after release\n[I][Test] back\n");
    EXPECT_EQ(reported(r.console), "held yes second no busy yes free after release yes\n");
}

}  // namespace
