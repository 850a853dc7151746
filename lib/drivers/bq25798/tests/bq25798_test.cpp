// The BQ25798 driver on the I2C1 model: identification, the bytes each limit puts on the
// wire, the fixed configuration, the readers' decoding and the fatal limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hal/tests/board_scenario.h"
#include "lib/drivers/bq25798/bq25798.h"
#include "platform/sim/chip/sim_i2c.h"

namespace {

using board_scenario::FatalCase;
using board_scenario::report;
using board_scenario::reported;

VexoHalI2cBusHandle* const kHandle = &vexo_hal_i2c_handle_1;

// A plain register file at the charger's address: what the driver writes stays there.
SimI2cRegisterDevice& chip() {
    // The register file is static, so what one call writes stays for the next; attaching at 0x6B
    // on each call puts it on the bus inside every scenario.
    static SimI2cRegisterDevice device;
    sim_i2c_attach(0x6B, &device);
    return device;
}

// Runs `body` with the bus acquired and the trace cleared, after the chip got `setup`.
SimResult on_chip(void (*body)(SimI2cRegisterDevice&)) {
    static void (*g_body)(SimI2cRegisterDevice&);
    g_body = body;
    return board_scenario::run([] {
        SimI2cRegisterDevice& device = chip();
        vexo_hal_i2c_acquire(kHandle);
        sim_i2c_trace_clear();
        g_body(device);
        vexo_hal_i2c_release(kHandle);
    });
}

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// part_information is what register 0x48 holds, nack detaches the chip after that write so the
// read is refused, and expected is init's answer.
struct PartCase {
    uint8_t part_information;
    bool nack;
    const char* expected;
};

class Bq25798Init : public testing::TestWithParam<PartCase> {};

TEST_P(Bq25798Init, IdentifiesOnlyPartNumberThreeReadBack) {
    static PartCase c;
    c = GetParam();
    const SimResult r = on_chip([](SimI2cRegisterDevice& device) {
        // By the Reg48 layout, 0x19 is PN 3 revision 1 and 0x11 is PN 2 revision 1; only the first
        // is accepted.
        device.registers[0x48] = c.part_information;
        if(c.nack) sim_i2c_detach(0x6B);
        report(std::string("alive ") + (bq25798_init(kHandle) ? "yes" : "no"));
    });
    EXPECT_EQ(reported(r.console), std::string("alive ") + c.expected + "\n");
    // init logs its read result with part and revision; a refused read logs 0 for all three.
    EXPECT_NE(r.console.find(c.nack ? "ret: 0 pn: 0 rev: 0" : "[bq25798] \033[0mret: 1 pn:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Parts, Bq25798Init,
                         testing::Values(PartCase{0x19, false, "yes"}, PartCase{0x11, false, "no"},
                                         PartCase{0x19, true, "no"}));

TEST(Bq25798, LimitsPutTheirRegisterAndValueHighByteFirstOnTheWire) {
    const SimResult r = on_chip([](SimI2cRegisterDevice&) {
        // Each limit goes out as a 16-bit value in steps of 10: 3300 mA is 0x014A (330) to 0x06,
        // 1500 mA is 0x0096 (150) to 0x03, and 4200 mV is 0x01A4 (420) to 0x01.
        bq25798_set_input_current_limit(kHandle, 3300);
        report(sim_i2c_trace());
        sim_i2c_trace_clear();
        bq25798_set_charge_current_limit(kHandle, 1500);
        report(sim_i2c_trace());
        sim_i2c_trace_clear();
        bq25798_set_charge_voltage_limit(kHandle, 4200);
        report(sim_i2c_trace());
    });
    EXPECT_EQ(reported(r.console), "S 6B+W A 06 A 01 A 4A A P\n"
                                   "S 6B+W A 03 A 00 A 96 A P\n"
                                   "S 6B+W A 01 A 01 A A4 A P\n");
}

TEST(Bq25798, PowerSwitchAndChargeEnableChangeOnlyTheirFields) {
    const SimResult r = on_chip([](SimI2cRegisterDevice& device) {
        // From 0x00, Off (2) gives 0x05: the mode in SDRV_CTRL (bits 1-2) plus SDRV_DLY (bit 0);
        // from 0xF8, Reset (3) gives 0xFF with bits 3-7 kept.
        device.registers[0x11] = 0x00;
        bq25798_power_switch(kHandle, Bq25798PowerOff);
        report("0x11 " + hex(device.registers[0x11]));
        device.registers[0x11] = 0xF8;
        bq25798_power_switch(kHandle, Bq25798PowerReset);
        report("0x11 " + hex(device.registers[0x11]));
        // 0xA2 already has EN_CHG (bit 5) set, so enabling changes nothing; disabling clears only
        // that bit, giving 0x82.
        device.registers[0x0F] = 0xA2;
        bq25798_charge_enable(kHandle, true);
        report("0x0F " + hex(device.registers[0x0F]));
        bq25798_charge_enable(kHandle, false);
        report("0x0F " + hex(device.registers[0x0F]));
        bq25798_reset(kHandle);
        report("0x09 " + hex(device.registers[0x09]));
    });
    EXPECT_EQ(reported(r.console), "0x11 05\n0x11 FF\n0x0F A2\n0x0F 82\n0x09 40\n");
}

TEST(Bq25798, FixedConfigurationWritesEachRegisterItsValue) {
    const SimResult r = on_chip([](SimI2cRegisterDevice& device) {
        // The start values show which bits set_cfg clears or keeps: 0x8D to 0x88 zeroes WATCHDOG;
        // 0x16 to 0xB4 clears EN_EXTILIM, sets EN_IBAT and SFET_PRESENT, and keeps EN_IINDPM and
        // IBAT_REG.
        device.registers[0x10] = 0x8D;  // a watchdog running
        device.registers[0x12] = 0x01;
        device.registers[0x14] = 0x16;  // external limit on, IBAT sense off
        device.registers[0x11] = 0xFF;
        bq25798_set_cfg(kHandle);
        std::string values;
        for(uint8_t reg : {0x10, 0x11, 0x12, 0x14, 0x17, 0x18, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x06, 0x07}) {
            values += hex(reg) + "=" + hex(device.registers[reg]) + " ";
        }
        report(values);
    });
    // 06=00 07=32 is the input limit 0x0032, 50 steps of 10 mA, which is 500 mA.
    EXPECT_EQ(reported(r.console),
              "10=88 11=00 12=11 14=B4 17=72 18=34 28=FE 29=FF 2A=FF 2B=FF 2C=FF 2D=FF 2E=80 06=00 07=32 \n");
}

TEST(Bq25798, ReadersDecodeStatusFaultFlagsAndMeasurements) {
    const SimResult r = on_chip([](SimI2cRegisterDevice& device) {
        // 0x09 sets vbus_present and power_good; 0x67 gives vbus_stat 3 (bits 1-4) and chg_stat 3
        // (bits 5-7); 0x81 gives vbat_present and ico 2; 0x20 sets adc_done; 0x12 sets
        // vbat_otg_low but not ts_hot.
        const uint8_t status[5] = {0x09, 0x67, 0x81, 0x20, 0x12};
        for(int i = 0; i < 5; ++i) device.registers[0x1B + i] = status[i];
        device.registers[0x20] = 0x40;
        device.registers[0x21] = 0x84;
        // The flag registers pack with 0x22 as the lowest byte: 01 02 00 11 reads back as
        // 0x11000201.
        const uint8_t flags[4] = {0x01, 0x02, 0x00, 0x11};
        for(int i = 0; i < 4; ++i) device.registers[0x22 + i] = flags[i];
        // IBUS 1234, IBAT -250, VBUS 9010, VBAT 3812, VSYS 3900, TS 0x0100, TDIE 0x0040.
        const uint8_t adc[] = {0x04, 0xD2, 0xFF, 0x06, 0x23, 0x32};
        for(int i = 0; i < 6; ++i) device.registers[0x31 + i] = adc[i];
        // TS 0x0100 (256 steps) reads back as 25.00 %, so one step is 25/256 %; TDIE 0x0040 is 64
        // half-degrees, 32.0.
        const uint8_t battery[] = {0x0E, 0xE4, 0x0F, 0x3C, 0x01, 0x00, 0x00, 0x40};
        for(int i = 0; i < 8; ++i) device.registers[0x3B + i] = battery[i];

        Bq25798ChargerStatus s{};
        Bq25798ChargerFault f{};
        uint32_t irq = 0;
        Bq25798AdcValues v{};
        const bool ok = bq25798_get_charger_status(kHandle, &s) && bq25798_get_charger_fault(kHandle, &f) &&
                        bq25798_get_charger_irq_flags(kHandle, &irq) && bq25798_get_adc_values(kHandle, &v);
        char text[256];
        std::snprintf(text, sizeof text,
                      "ok %d vbus %u pg %u vbus_stat %u chg %u vbat %u ico %u adc_done %u hot %u otg_low %u", ok,
                      s.vbus_present, s.power_good, s.vbus_stat, s.chg_stat, s.vbat_present_stat, s.ico_stat,
                      s.adc_done_stat, s.ts_hot_stat, s.vbat_otg_low_stat);
        report(text);
        std::snprintf(text, sizeof text, "vbus_ovp %u therm %u vsys_short %u irq %08lX", f.vbus_ovp, f.therm_shut,
                      f.vsys_short, static_cast<unsigned long>(irq));
        report(text);
        std::snprintf(text, sizeof text, "usb %u mV %u mA bat %u mV %d mA sys %u ts %.2f die %.1f", v.usb_v, v.usb_i,
                      v.bat_v, v.bat_i, v.sys_v, static_cast<double>(v.temp_bat_pct),
                      static_cast<double>(v.temp_charger));
        report(text);
        // The first 31 characters show one combined read: register 0x1B written, a repeated start,
        // then the first two status bytes.
        report(sim_i2c_trace().substr(0, 31));
    });
    EXPECT_EQ(reported(r.console),
              "ok 1 vbus 1 pg 1 vbus_stat 3 chg 3 vbat 1 ico 2 adc_done 1 hot 0 otg_low 1\n"
              "vbus_ovp 1 therm 1 vsys_short 1 irq 11000201\n"
              "usb 9010 mV 1234 mA bat 3812 mV -250 mA sys 3900 ts 25.00 die 32.0\n"
              "S 6B+W A 1B A Sr 6B+R A 09 A 67\n");
}

// TDIE is two's complement at 0.5 degC a bit: 0xFFEC is -10 degC.
TEST(Bq25798, DieTemperatureBelowZeroIsNegative) {
    const SimResult r = on_chip([](SimI2cRegisterDevice& device) {
        device.registers[0x41] = 0xFF;
        device.registers[0x42] = 0xEC;
        Bq25798AdcValues v{};
        const bool ok = bq25798_get_adc_values(kHandle, &v);
        char text[48];
        std::snprintf(text, sizeof text, "ok %d die %.1f", ok, static_cast<double>(v.temp_charger));
        report(text);
    });
    EXPECT_EQ(reported(r.console), "ok 1 die -10.0\n");
}

TEST(Bq25798, AbsentChipFailsEveryReaderAndLeavesTheFlagsZero) {
    const SimResult r = on_chip([](SimI2cRegisterDevice&) {
        sim_i2c_detach(0x6B);
        Bq25798ChargerStatus s{};
        Bq25798ChargerFault f{};
        // irq starts as all ones; the expected 0 shows that a failed flag read leaves zero bits,
        // not the old value.
        uint32_t irq = 0xFFFFFFFF;
        Bq25798AdcValues v{};
        std::string results;
        results += std::to_string(bq25798_get_charger_status(kHandle, &s));
        results += std::to_string(bq25798_get_charger_fault(kHandle, &f));
        results += std::to_string(bq25798_get_charger_irq_flags(kHandle, &irq));
        results += std::to_string(bq25798_get_adc_values(kHandle, &v));
        report(results + " irq " + std::to_string(irq));
    });
    EXPECT_EQ(reported(r.console), "0000 irq 0\n");
}

class Bq25798Fatal : public testing::TestWithParam<FatalCase> {};

TEST_P(Bq25798Fatal, EndsInTheCrashReport) { board_scenario::expect_fatal(GetParam()); }

// Each limit is one past its maximum and mode 4 is one past Reset; every case must end in the
// check's crash report.
INSTANTIATE_TEST_SUITE_P(
    Misuse, Bq25798Fatal,
    testing::Values(
        FatalCase{"input current above 3300 mA",
                  [] {
                      chip();
                      vexo_hal_i2c_acquire(kHandle);
                      bq25798_set_input_current_limit(kHandle, 3301);
                  },
                  "vexo_check failed"},
        FatalCase{"charge current above 5000 mA",
                  [] {
                      vexo_hal_i2c_acquire(kHandle);
                      bq25798_set_charge_current_limit(kHandle, 5001);
                  },
                  "vexo_check failed"},
        FatalCase{"charge voltage above 4200 mV",
                  [] {
                      vexo_hal_i2c_acquire(kHandle);
                      bq25798_set_charge_voltage_limit(kHandle, 4201);
                  },
                  "vexo_check failed"},
        FatalCase{"power switch mode 4",
                  [] {
                      vexo_hal_i2c_acquire(kHandle);
                      bq25798_power_switch(kHandle, static_cast<Bq25798PowerSwitch>(4));
                  },
                  "vexo_check failed"},
        FatalCase{"null handle", [] { bq25798_reset(nullptr); }, "vexo_check failed"},
        FatalCase{"null status", [] { bq25798_get_charger_status(&vexo_hal_i2c_handle_1, nullptr); },
                  "vexo_check failed"}));

}  // namespace
