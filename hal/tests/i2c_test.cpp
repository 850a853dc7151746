// The I2C bus and handle on the I2C1 model: chunking with reload, the register helpers
// as they appear on the wire, NACK and time-out results, locking and the fatal checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vexo_kernel.h"
#include "core/vexo_thread.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_i2c.h"
#include "platform/sim/chip/sim_i2c.h"

namespace {

using board_scenario::FatalCase;
using board_scenario::report;
using board_scenario::reported;

// The charger's 7-bit address, the form the model is attached at and the form the trace prints
// ("6B+W").
constexpr uint8_t kCharger7 = 0x6B;
// The HAL calls take the address already shifted into bits 7..1, so 0x6B << 1 is 0xD6. The same
// shift explains the absent-device trace below, where 0x42 shows as 21.
constexpr uint8_t kCharger = kCharger7 << 1;
VexoHalI2cBusHandle* const kHandle = &vexo_hal_i2c_handle_1;

// Returns one function-local static device and attaches it at 0x6B on each call, so a scenario
// that calls this has the charger on the bus before its first transfer and can reach its registers
// through the reference.
SimI2cRegisterDevice& charger() {
    static SimI2cRegisterDevice device;
    sim_i2c_attach(kCharger7, &device);
    return device;
}

// Builds the trace text for count acknowledged data bytes whose values run up from first and wrap
// at one byte: count 2 with first 255 gives " FF A 00 A".
std::string data_words(size_t count, size_t first) {
    std::string words;
    // Eight bytes hold the six characters of " %02X A" and the terminator.
    char text[8];
    for(size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, " %02X A", static_cast<unsigned>((first + i) & 0xFF));
        words += text;
    }
    return words;
}

// 300 bytes exceed the 255 that one chunk carries. The expected trace therefore has one start and
// address, 255 bytes, a reload, the other 45 bytes (255, then 0 to 43 after wrapping) and one
// stop, with no repeated start between the chunks.
TEST(I2c, SendsA300ByteWriteAs255And45BytesWithReloadAndOneStart) {
    const SimResult r = board_scenario::run([] {
        charger();
        std::vector<uint8_t> data(300);
        for(size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
        // The handle must be held before a transfer, as the first fatal case checks. The trace is
        // cleared after acquiring so that it holds only the transfer.
        vexo_hal_i2c_acquire(kHandle);
        sim_i2c_trace_clear();
        const bool sent = vexo_hal_i2c_tx(kHandle, kCharger, data.data(), data.size(), 100);
        vexo_hal_i2c_release(kHandle);
        report(std::string("sent ") + (sent ? "yes" : "no"));
        report(sim_i2c_trace());
    });
    EXPECT_EQ(reported(r.console),
              "sent yes\nS 6B+W A" + data_words(255, 0) + " reload" + data_words(45, 255) + " P\n");
}

TEST(I2c, RegisterHelpersPutRegisterAndValueOnTheWire) {
    const SimResult r = board_scenario::run([] {
        SimI2cRegisterDevice& device = charger();
        vexo_hal_i2c_acquire(kHandle);
        sim_i2c_trace_clear();
        vexo_hal_i2c_write_reg_16(kHandle, kCharger, 0x06, 0x014A, 10);
        report(sim_i2c_trace());
        report("registers " + std::to_string(device.registers[6]) + " " + std::to_string(device.registers[7]));
        sim_i2c_trace_clear();
        uint16_t value = 0;
        const bool read = vexo_hal_i2c_read_reg_16(kHandle, kCharger, 0x06, &value, 10);
        report(std::to_string(read) + " " + std::to_string(value) + ": " + sim_i2c_trace());
        sim_i2c_trace_clear();
        const uint8_t block[2] = {0xAA, 0xBB};
        vexo_hal_i2c_write_mem(kHandle, kCharger, 0x10, block, sizeof block, 10);
        vexo_hal_i2c_write_reg_8(kHandle, kCharger, 0x12, 0xCC, 10);
        uint8_t back[3] = {};
        vexo_hal_i2c_read_mem(kHandle, kCharger, 0x10, back, sizeof back, 10);
        report(sim_i2c_trace());
        report("memory " + std::to_string(back[0]) + " " + std::to_string(back[1]) + " " + std::to_string(back[2]));
        vexo_hal_i2c_release(kHandle);
    });
    // write_reg_16 sends the register, then the high byte: 0x014A is 330, stored as 1 in register
    // 6 and 74 in register 7. Reads write the register, then a repeated start, and NACK the last
    // byte. write_mem sends its register byte and the block as two chunks joined by a reload. The
    // byte written to 0x12 follows the two-byte block, so a three-byte read from 0x10 returns 170,
    // 187 and 204.
    EXPECT_EQ(reported(r.console), "S 6B+W A 06 A 01 A 4A A P\n"
                                   "registers 1 74\n"
                                   "1 330: S 6B+W A 06 A Sr 6B+R A 01 A 4A N P\n"
                                   "S 6B+W A 10 A reload AA A BB A P "
                                   "S 6B+W A 12 A CC A P "
                                   "S 6B+W A 10 A Sr 6B+R A AA A BB A CC N P\n"
                                   "memory 170 187 204\n");
}

TEST(I2c, AnAbsentDeviceFailsAtTheNackWithoutWaitingForTheTimeOut) {
    const SimResult r = board_scenario::run([] {
        charger();
        vexo_hal_i2c_acquire(kHandle);
        sim_i2c_trace_clear();
        uint8_t data[4];
        // The cycle counter times the call; dividing by 160 turns cycles into microseconds at 160
        // cycles per microsecond.
        const uint32_t start = DWT->CYCCNT;
        // No device answers at 0x42, so the address phase is NACKed (traced as 21+R). The call
        // must return false inside the 100 µs bound, not after its time-out of 1000.
        const bool read = vexo_hal_i2c_rx(kHandle, 0x42, data, sizeof data, 1000);
        const uint32_t took_us = (DWT->CYCCNT - start) / 160;
        report(std::string("read ") + (read ? "yes" : "no") + " within 100 us " + std::to_string(took_us < 100) + ": " +
               sim_i2c_trace());
        // The two results print as one string: 0 for the absent address, then 1 for the charger.
        report("ready " + std::to_string(vexo_hal_i2c_is_device_ready(kHandle, 0x42, 10)) +
               std::to_string(vexo_hal_i2c_is_device_ready(kHandle, kCharger, 10)));
        // The bus is free again for the device that is there.
        report("then " + std::to_string(vexo_hal_i2c_write_reg_8(kHandle, kCharger, 1, 2, 10)));
        vexo_hal_i2c_release(kHandle);
    });
    EXPECT_EQ(reported(r.console), "read no within 100 us 1: S 21+R N P\n"
                                   "ready 01\n"
                                   "then 1\n");
}

TEST(I2c, ATransferLongerThanItsTimeOutFailsAtTheTimeOut) {
    const SimResult r = board_scenario::run([] {
        charger();
        vexo_hal_i2c_acquire(kHandle);
        const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
        I2C1->TIMINGR = 0xF0FFFFFF;  // the slowest clock: about 0.46 ms per byte, 3.2 ms in all
        const uint32_t start = DWT->CYCCNT;
        // A time-out of 2 against about 3.2 ms of wire time cannot be met, so the check accepts
        // only a return between 2000 and 2100 µs after the start.
        const bool sent = vexo_hal_i2c_tx(kHandle, kCharger, data, sizeof data, 2);
        const uint32_t took_us = (DWT->CYCCNT - start) / 160;
        report(std::string("sent ") + (sent ? "yes" : "no") + " after 2 ms " + std::to_string(took_us >= 2000 && took_us < 2100));
        vexo_hal_i2c_release(kHandle);
    });
    EXPECT_EQ(reported(r.console), "sent no after 2 ms 1\n");
}

TEST(I2c, ASecondThreadWaitsForTheBusUntilTheFirstReleasesIt) {
    const SimResult r = board_scenario::run([] {
        charger();
        vexo_hal_i2c_acquire(kHandle);
        VexoThread* other = vexo_thread_alloc_ex("Other", 1024, [](void*) -> int32_t {
            vexo_hal_i2c_acquire(kHandle);
            report("other has the bus at " + std::to_string(vexo_get_tick()));
            vexo_hal_i2c_release(kHandle);
            return 0;
        }, nullptr);
        vexo_thread_start(other);
        // The main thread holds the bus for 50 ms while the other thread waits in acquire. The
        // last 5 ms delay gives that thread time to take the bus and report before the scenario
        // ends.
        vexo_delay_ms(50);
        report("releasing at " + std::to_string(vexo_get_tick()));
        vexo_hal_i2c_release(kHandle);
        vexo_delay_ms(5);
    });
    const std::string lines = reported(r.console);
    // The main thread's release line must come before the other thread's line in the console.
    EXPECT_LT(lines.find("releasing"), lines.find("other has the bus")) << lines;
}

TEST(I2c, AcquiringTheHandleTwiceFromOneThreadBlocksOnTheBusMutex) {
    SimExpectDeadline waits;  // the body is meant to wait for good on the bus mutex
    const SimResult r = board_scenario::run([] {
        vexo_hal_i2c_acquire(kHandle);
        // The second acquire from the same thread waits on the bus mutex for good, so the run ends
        // Idle with nothing reported.
        vexo_hal_i2c_acquire(kHandle);
        report("acquired twice");
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle);
    EXPECT_EQ(reported(r.console), "");
}

class I2cFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(I2cFatal, EndsInTheCrashReport) { board_scenario::expect_fatal(GetParam()); }

// One byte for the fatal cases to send; its value does not matter.
const uint8_t kByte[1] = {0};

INSTANTIATE_TEST_SUITE_P(
    Checks, I2cFatal,
    testing::Values(
        FatalCase{"transfer on a handle not acquired", [] { vexo_hal_i2c_tx(kHandle, kCharger, kByte, 1, 10); },
                  "vexo_check failed"},
        FatalCase{"release of a handle not acquired", [] { vexo_hal_i2c_release(kHandle); }, "vexo_check failed"},
        FatalCase{"zero time-out",
                  [] {
                      // Acquiring first keeps the not-acquired check out of this case, which
                      // leaves the zero time-out as the fault under test.
                      vexo_hal_i2c_acquire(kHandle);
                      vexo_hal_i2c_tx(kHandle, kCharger, kByte, 1, 0);
                  },
                  "vexo_check failed"},
        FatalCase{"null handle", [] { vexo_hal_i2c_write_reg_8(nullptr, kCharger, 0, 0, 10); }, "vexo_check failed"}));

}  // namespace
