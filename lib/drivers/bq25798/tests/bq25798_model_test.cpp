// The driver on the BQ25798 model with its battery and USB input: charge phases over
// virtual time, the input limit bounding the charge current, the interrupt line and
// read-to-clear flags, and the bus faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_gpio.h"
#include "hal/tests/board_scenario.h"
#include "lib/drivers/bq25798/bq25798.h"
#include "platform/sim/board/sim_battery.h"
#include "platform/sim/board/sim_bq25798.h"
#include "platform/sim/chip/sim_i2c.h"
#include "platform/sim/board/sim_usb_input.h"

namespace {

using board_scenario::report;
using board_scenario::reported;

// The I2C1 handle; the driver expects its caller to hold it, so each helper below brackets its
// driver call with acquire and release.
VexoHalI2cBusHandle* const kHandle = &vexo_hal_i2c_handle_1;
// The charger's interrupt line as the model drives it, pin 6 of port C; the third test expects it
// low straight after an input change and high again 1 ms later, with one pulse counted.
const GpioPin kIntPin = {GPIOC, 1U << 6};

// Reads the five status registers under the bus lock; the driver's bool is ignored, so callers
// just get a struct that started zeroed.
Bq25798ChargerStatus status_now() {
    Bq25798ChargerStatus status{};
    vexo_hal_i2c_acquire(kHandle);
    bq25798_get_charger_status(kHandle, &status);
    vexo_hal_i2c_release(kHandle);
    return status;
}

Bq25798AdcValues adc_now() {
    Bq25798AdcValues values{};
    vexo_hal_i2c_acquire(kHandle);
    bq25798_get_adc_values(kHandle, &values);
    vexo_hal_i2c_release(kHandle);
    return values;
}

// Reset comes first so set_cfg starts from the register defaults; with the input limit at 3000 mA,
// the first test's fast-charge current is set by the 1000 mA charge limit.
void configure() {
    vexo_hal_i2c_acquire(kHandle);
    bq25798_reset(kHandle);
    bq25798_set_cfg(kHandle);
    bq25798_set_input_current_limit(kHandle, 3000);
    bq25798_set_charge_current_limit(kHandle, 1000);
    vexo_hal_i2c_release(kHandle);
}

// A small cell at 70 % on a 5 V charger: fast charge at the limit, then the taper with
// a falling current, then termination near full; pulling the charger stops it all.
TEST(Bq25798Model, ChargesThroughFastTaperAndTermination) {
    // The first lambda runs as firmware, the second sets up the battery, USB input and charger;
    // 3600 * kSimSecond covers the 40 one-minute steps, 2400 s of virtual time.
    const SimResult r = board_scenario::run(
        [] {
            configure();
            // No 3-bit chg_stat can equal 99, so the first pass always reports.
            unsigned last_phase = 99;
            for(int minute = 0; minute < 40; ++minute) {
                const Bq25798ChargerStatus status = status_now();
                const Bq25798AdcValues adc = adc_now();
                // Reporting only on a change gives one line per phase: 3 fast, 4 taper, 7
                // termination.
                if(status.chg_stat != last_phase) {
                    char text[96];
                    // 990 sits just under the 1000 mA charge limit, so a reading a little below it
                    // still counts as at limit; any other positive current is the taper.
                    std::snprintf(text, sizeof text, "phase %u vbus %u pg %u bat %s", status.chg_stat,
                                  status.vbus_present, status.power_good,
                                  adc.bat_i >= 990 ? "at limit" : adc.bat_i > 0 ? "tapering" : "idle");
                    report(text);
                    last_phase = status.chg_stat;
                }
                vexo_delay_ms(60000);
            }
            report(sim_battery_level() > 95 ? "nearly full" : "not full");
            // With the input gone the expected line has phase 0, no VBUS and bat_i -100: the cell
            // now feeds the 100 mA system load set below.
            sim_usb_set_plugged(false);
            const Bq25798ChargerStatus status = status_now();
            report("pulled: phase " + std::to_string(status.chg_stat) + " vbus " +
                   std::to_string(status.vbus_present) + " bat " + std::to_string(adc_now().bat_i));
        },
        [] {
            SimBatteryConfig battery;
            battery.level_percent = 70;
            // A 400 mAh cell on a 1000 mA charge limit moves fast, so 40 minutes take it from 70 %
            // through the taper to termination.
            battery.capacity_mah = 400;
            battery.load_ma = 100;
            sim_battery_configure(battery);
            sim_usb_set_plugged(true);
            sim_bq25798_attach();
        },
        nullptr, 3600 * kSimSecond);
    EXPECT_EQ(reported(r.console), "phase 3 vbus 1 pg 1 bat at limit\n"
                                   "phase 4 vbus 1 pg 1 bat tapering\n"
                                   "phase 7 vbus 1 pg 1 bat idle\n"
                                   "nearly full\n"
                                   "pulled: phase 0 vbus 0 bat -100\n");
}

// 500 mA at 5 V leave about 2.1 W for the cell after the system's 100 mA.
TEST(Bq25798Model, TheInputLimitBoundsTheChargeCurrent) {
    const SimResult r = board_scenario::run(
        [] {
            configure();
            vexo_hal_i2c_acquire(kHandle);
            // Lowered after configure, the input limit is now the bound: the expected reading is
            // 500 mA in at 5 V and 500 mA into the cell.
            bq25798_set_input_current_limit(kHandle, 500);
            vexo_hal_i2c_release(kHandle);
            const Bq25798AdcValues adc = adc_now();
            report("usb " + std::to_string(adc.usb_v) + " mV " + std::to_string(adc.usb_i) + " mA, battery " +
                   std::to_string(adc.bat_i) + " mA");
            // The same input current at 9 V carries almost twice the power.
            sim_usb_set_input(9000, 3000);
            const Bq25798AdcValues high = adc_now();
            report("at 9 V: usb " + std::to_string(high.usb_v) + " mV, battery " + std::to_string(high.bat_i) + " mA");
        },
        [] {
            SimBatteryConfig battery;
            battery.level_percent = 50;
            battery.load_ma = 100;
            sim_battery_configure(battery);
            sim_usb_set_plugged(true);
            sim_bq25798_attach();
        });
    EXPECT_EQ(reported(r.console), "usb 5000 mV 500 mA, battery 500 mA\n"
                                   "at 9 V: usb 9000 mV, battery 982 mA\n");
}

// Only the input-presence change pulls the line once the masks are set; the flags
// read back once.
TEST(Bq25798Model, InputChangesPullTheInterruptLineAndFlagsClearOnRead) {
    const SimResult r = board_scenario::run(
        [] {
            configure();
            vexo_hal_gpio_init(&kIntPin, GpioModeInput, GpioPullNo, GpioSpeedLow);
            vexo_hal_i2c_acquire(kHandle);
            uint32_t flags = 0;
            // The first read clears what the reset and configuration raised, so the later read
            // shows only the plug-in's flags.
            bq25798_get_charger_irq_flags(kHandle, &flags);  // what the set-up raised
            vexo_hal_i2c_release(kHandle);
            const int before = sim_bq25798_interrupts();
            sim_usb_set_plugged(true);
            report("line " + std::to_string(vexo_hal_gpio_read(&kIntPin)));
            vexo_delay_ms(1);
            report("line " + std::to_string(vexo_hal_gpio_read(&kIntPin)) + " pulses " +
                   std::to_string(sim_bq25798_interrupts() - before));
            vexo_hal_i2c_acquire(kHandle);
            bq25798_get_charger_irq_flags(kHandle, &flags);
            char text[48];
            // The cast matches %lX, since uint32_t need not be unsigned long.
            std::snprintf(text, sizeof text, "flags %08lX", static_cast<unsigned long>(flags));
            report(text);
            // The flags clear on read, so this second read gives 0.
            bq25798_get_charger_irq_flags(kHandle, &flags);
            report("again " + std::to_string(flags));
            vexo_hal_i2c_release(kHandle);
        },
        [] {
            sim_bq25798_attach();
        });
    EXPECT_EQ(reported(r.console), "line 0\nline 1 pulses 1\nflags 0000800B\nagain 0\n");
}

// A fault that appears sets its flag and pulls the line while its mask bit is clear (as
// after power-on); the driver's configuration masks it.
TEST(Bq25798Model, AFaultRaisesItsFlagAndPullsTheLineUnlessMasked) {
    const SimResult r = board_scenario::run(
        [] {
            // No configure here, so the masks hold their power-on values and the first fault
            // reaches the line.
            vexo_hal_i2c_acquire(kHandle);
            int before = sim_bq25798_interrupts();
            // Fault status bit 6 shows up in flags[0] as 0x40 and bit 10 in flags[1] as 0x04, so
            // the low byte maps to register 0x26.
            sim_bq25798_set_fault_status(0x0040);  // VBUS over-voltage
            uint8_t flags[2] = {};
            bq25798_read_mem(kHandle, 0x26, flags, 2);
            char text[64];
            std::snprintf(text, sizeof text, "unmasked: flags %02X %02X pulses %d", flags[0], flags[1],
                          sim_bq25798_interrupts() - before);
            report(text);
            // set_cfg sets the masks, and clearing the status first makes the thermal fault a
            // fresh change; its flag still shows (00 04) with no pulse, so masking stops only the
            // line.
            bq25798_set_cfg(kHandle);
            sim_bq25798_set_fault_status(0);
            before = sim_bq25798_interrupts();
            sim_bq25798_set_fault_status(0x0400);  // thermal shutdown
            bq25798_read_mem(kHandle, 0x26, flags, 2);
            std::snprintf(text, sizeof text, "masked: flags %02X %02X pulses %d", flags[0], flags[1],
                          sim_bq25798_interrupts() - before);
            report(text);
            vexo_hal_i2c_release(kHandle);
        },
        [] { sim_bq25798_attach(); });
    EXPECT_EQ(reported(r.console), "unmasked: flags 40 00 pulses 1\nmasked: flags 00 04 pulses 0\n");
}

TEST(Bq25798Model, FaultsOnRequest) {
    const SimResult r = board_scenario::run(
        [] {
            vexo_hal_i2c_acquire(kHandle);
            // With the chip absent the address byte is NACKed (S 6B+W N P) and init returns false.
            sim_bq25798_fail(SimBq25798Fault::Absent);
            sim_i2c_trace_clear();
            const bool alive = bq25798_init(kHandle);
            report(std::string("absent: ") + (alive ? "alive " : "silent ") + sim_i2c_trace());
            sim_bq25798_fail(SimBq25798Fault::BusTimeOut);
            sim_i2c_trace_clear();
            uint8_t value = 0;
            // The tick taken before the read shows the driver giving up after its 50 ms timeout on
            // a device that acks its address and then holds the bus.
            const uint32_t start = vexo_get_tick();
            const bool read = bq25798_read_reg_8(kHandle, 0x48, &value);
            report(std::string("hang: ") + (read ? "read " : "failed ") + "after " +
                   std::to_string(vexo_get_tick() - start) + " ms " + sim_i2c_trace());
            vexo_hal_i2c_release(kHandle);
        },
        [] { sim_bq25798_attach(); });
    EXPECT_EQ(reported(r.console), "absent: silent S 6B+W N P\nhang: failed after 50 ms S 6B+W A hold\n");
}

}  // namespace
