// The power service on the charger, battery and USB input models: start-up and record,
// supervision, the interrupt line, PD updates, the API, and the faults that end in the
// crash report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/power/tests/power_scenario.h"

namespace {

using power_scenario::log_of;
using power_scenario::record;
using power_scenario::record_events;
using power_scenario::records;

// Linear search for an exact, whole-line match; an empty vector gives false. The plug test uses it
// where the order of its records against the published events is not fixed.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    for(const std::string& l : lines) {
        if(l == line) return true;
    }
    return false;
}

// The body runs only once the service is up, so the log must already hold the whole start-up
// sequence and nothing after "Running event loop" by the end. Nothing is plugged in `prepare`,
// which is why USB reads as not connected.
TEST(PowerService, StartsTheChargerThenPublishesItsRecord) {
    const SimResult r = power_scenario::run([](Power* power) {
        record("battery %d usb %d", power_is_battery_ready(power), power_is_usb_connected(power));
        record("ICHG %u VREG %u IINDPM %u", sim_bq25798_charge_current_limit_ma(),
               sim_bq25798_charge_voltage_limit_mv(), sim_bq25798_input_current_limit_ma());
        // The registers are compared as whole bytes, so a change to any bit the service writes
        // there at start-up shows up here.
        record("0x10 %02X 0x28 %02X 0x2E %02X", sim_bq25798_register(0x10), sim_bq25798_register(0x28),
               sim_bq25798_register(0x2E));
    });
    EXPECT_EQ(log_of(r.console, "Power"), "Configuring interrupt source\n"
                                          "Initializing charger\n"
                                          "Charger is ready\n"
                                          "Battery is present\n"
                                          "Running event loop\n");
    // The charger driver logs under its own tag, so this line is looked for in the raw console
    // rather than in the "Power" log.
    EXPECT_NE(r.console.find("[bq25798] \033[0mret: 1 pn: 3 rev: 1"), std::string::npos);
    EXPECT_EQ(records(r), (std::vector<std::string>{"battery 1 usb 0", "ICHG 1500 VREG 4200 IINDPM 500",
                                                    "0x10 88 0x28 FE 0x2E 80", "end"}));
}

// Register 0x3B holds the high byte and 0x3C the low byte of the model's battery voltage reading;
// it is compared with `voltage_battery` in millivolts below.
uint32_t adc_vbat() { return sim_bq25798_register(0x3B) << 8 | sim_bq25798_register(0x3C); }

// The first reading is stored as it is; the next ones go through the filter, while the
// percentage follows the unfiltered reading's change.
TEST(PowerService, SupervisesTheBatteryOnceASecond) {
    const SimResult r = power_scenario::run(
        [](Power* power) {
            PowerInfo first{};
            // 1100 ms lets the first once-a-second supervision pass run, so the first stored
            // reading equals the ADC reading.
            vexo_delay_ms(1100);
            power_get_info(power, &first);
            record("first %.0f adc %u charge %u", static_cast<double>(first.voltage_battery), adc_vbat(), first.charge);
            SimBatteryConfig battery = sim_battery_config();
            battery.level_percent = 20;
            sim_battery_configure(battery);
            // One more second gives exactly one further pass at the 20 % level, so exactly one
            // filter step has been applied.
            vexo_delay_ms(1000);
            PowerInfo second{};
            power_get_info(power, &second);
            // The filter recomputed from the stored first value: 0.9 x 3704 + 0.1 x 3304 = 3333.6
            // + 330.4 = 3664.0, which the service must match exactly.
            const float filtered = 0.9f * first.voltage_battery + 0.1f * static_cast<float>(adc_vbat());
            record("filtered %.1f of %.1f adc %u", static_cast<double>(second.voltage_battery),
                   static_cast<double>(filtered), adc_vbat());
            // The battery current comes out as -300, the negative of the model's 300 mA load, and
            // the two limits are the 500 and 1500 mA that start-up wrote.
            record("charge %u charging %d battery %d mA ilim %u/%u enabled %d ts %.1f", second.charge,
                   second.is_charging, second.current_battery, second.charge_ilim_usb, second.charge_ilim_battery,
                   second.charge_enabled, static_cast<double>(second.temperature_battery));
        },
        [] {
            SimBatteryConfig battery;
            battery.level_percent = 50;
            battery.load_ma = 300;
            sim_battery_configure(battery);
        });
    // At 50 % the cell reads 3740 - 36 mV under 300 mA, at 20 % 3340 - 36 mV; the
    // stored charge comes from the filtered 3664 mV.
    EXPECT_EQ(records(r), (std::vector<std::string>{"first 3704 adc 3704 charge 49", "filtered 3664.0 of 3664.0 adc 3304",
                                                    "charge 46 charging 0 battery -300 mA ilim 500/1500 enabled 1 ts 58.9",
                                                    "end"}));
}

// Plugged at 2 s: the interrupt line, the flags, the event; charging reaches the fast
// phase and PD starts once; pulled at 20 s.
TEST(PowerService, FollowsUsbPlugAndPullAndStartsPdOnceFastChargingRuns) {
    const SimResult r = power_scenario::run(
        [](Power* power) {
            // Subscribing before the 2 s plug is what lets both USB events and both charging
            // events be counted.
            record_events(power);
            // At 10 s the plug (at 2 s) has been seen and charging has started; the second wait
            // ends at 22 s, after the pull at 20 s.
            vexo_delay_ms(10000);
            record("usb %d", power_is_usb_connected(power));
            PowerInfo info{};
            power_get_info(power, &info);
            record("charging %d current %s", info.is_charging, info.current_battery > 0 ? "in" : "out");
            vexo_delay_ms(12000);
            record("usb %d", power_is_usb_connected(power));
        },
        [] {
            sim_usb_plug_at(2 * kSimSecond, true);
            sim_usb_plug_at(20 * kSimSecond, false);
        });
    const std::vector<std::string> lines = records(r);
    EXPECT_TRUE(has(lines, "usb 1")) << r.console;
    EXPECT_TRUE(has(lines, "charging 1 current in"));
    EXPECT_TRUE(has(lines, "usb 0"));
    // USB connection changes, charging starts and stops.
    int usb_updates = 0;
    int charging_updates = 0;
    // Each bool comparison adds 1 per matching line; 2 each means one event for the plug and one
    // for the pull, with no repeats from later ticks.
    for(const std::string& line : lines) {
        usb_updates += line == "event 10";
        charging_updates += line == "event 8";
    }
    EXPECT_EQ(usb_updates, 2);
    EXPECT_EQ(charging_updates, 2);
    const std::string log = log_of(r.console, "Power");
    // The flags word and the three named lines must appear together and in this order, as one
    // block of the log.
    EXPECT_NE(log.find("Charger Interrupt flags: 0000800B\n\tVbus present\n\tAC1 present\n\tPower good\n"),
              std::string::npos)
        << log;
    const size_t pd_start = log.find("Initializing USB PD\n");
    EXPECT_NE(pd_start, std::string::npos) << log;
    // Searching again from just past the first match proves PD was initialised only once, even
    // though charging runs on over several ticks.
    EXPECT_EQ(log.find("Initializing USB PD\n", pd_start + 1), std::string::npos) << log;
    EXPECT_EQ(sim_usb_plugged(), false);
}

// An empty battery plugged in from power-on is watched for 30 s; the log must never show PD
// starting in that time.
TEST(PowerService, PrechargeNeverStartsPd) {
    const SimResult r = power_scenario::run(
        [](Power* power) {
            vexo_delay_ms(30000);
            PowerInfo info{};
            power_get_info(power, &info);
            record("status %u", info.debug.charger_status.chg_stat);
        },
        [] {
            SimBatteryConfig battery;
            battery.level_percent = 0;
            sim_battery_configure(battery);
            sim_usb_set_plugged(true);
        });
    EXPECT_EQ(records(r), (std::vector<std::string>{"status 2", "end"}));
    EXPECT_EQ(log_of(r.console, "Power").find("Initializing USB PD"), std::string::npos);
}

// Before PD has started (no USB), an update at 5 V sets the limit but asks for nothing
// more, and a PD request is ignored.
TEST(PowerService, PdRequestsWaitForPdToStart) {
    const SimResult r = power_scenario::run([](Power* power) {
        // Before PD has started, the update still writes its current as the input limit, which the
        // record shows as 900 mA.
        power_on_usb_pd_update(power, 5000, 900);
        power_set_pd_mode(power, 9000);
        vexo_delay_ms(100);
        record("ilim %u", sim_bq25798_input_current_limit_ma());
    });
    EXPECT_EQ(records(r), (std::vector<std::string>{"ilim 900", "end"}));
    const std::string log = log_of(r.console, "Power");
    EXPECT_NE(log.find("USB PD Mode: 5.000V 0.900A\nPD Capabilities: 0"), std::string::npos) << log;
    // A second "USB PD Mode" line would mean the 9000 mV request produced a mode change; searching
    // from one past the first match rules that out.
    EXPECT_EQ(log.find("USB PD Mode", log.find("USB PD Mode") + 1), std::string::npos) << log;
}

// 30 % of a 10 mAh cell at 1000 mA lasts about 3 mAh / 1 A = 10.8 s, so the 40 s window takes it
// well past both thresholds. Only events 1 to 4 are kept, so other events in between do not
// matter, but these four must arrive in this order.
TEST(PowerService, ABatteryDrainingFromNormalToCriticalPublishesEachState) {
    const SimResult r = power_scenario::run(
        [](Power* power) {
            record_events(power);
            vexo_delay_ms(40000);
        },
        [] {
            SimBatteryConfig battery;
            battery.level_percent = 30;
            battery.capacity_mah = 10;
            battery.load_ma = 1000;
            sim_battery_configure(battery);
        });
    std::vector<std::string> states;
    for(const std::string& line : records(r)) {
        if(line == "event 1" || line == "event 2" || line == "event 3" || line == "event 4") states.push_back(line);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"event 1", "event 2", "event 3", "event 4"})) << r.console;
    const std::string log = log_of(r.console, "Power");
    EXPECT_NE(log.find("Battery state transition: Normal -> Low\n"), std::string::npos);
    EXPECT_NE(log.find("Battery state transition: Low -> Critical\n"), std::string::npos);
}

TEST(PowerService, ChargeEnableAndChargeCurrentReachTheCharger) {
    const SimResult r = power_scenario::run([](Power* power) {
        // Register 0x0F is read right after the call with no wait, so the expected 82 shows the
        // call has reached the charger before it returns.
        power_charge_enable(power, false);
        record("0x0F %02X", sim_bq25798_register(0x0F));
        power_charge_enable(power, true);
        power_set_charge_current(power, 3000);
        PowerInfo info{};
        // Waiting past a supervision tick makes the information hold the limit and enable flag
        // read back from the charger.
        vexo_delay_ms(1100);
        power_get_info(power, &info);
        record("0x0F %02X ICHG %u info %u enabled %d", sim_bq25798_register(0x0F),
               sim_bq25798_charge_current_limit_ma(), info.charge_ilim_battery, info.charge_enabled);
    });
    EXPECT_EQ(records(r), (std::vector<std::string>{"0x0F 82", "0x0F A2 ICHG 3000 info 3000 enabled 1", "end"}));
}

TEST(PowerService, PowerOffIsRefusedOnUsbPowerAndCutsTheBatteryOtherwise) {
    // The expectation covers both runs; only the second is meant to halt.
    SimExpectHalt halt;  // the image is meant to stop in a fatal check
    const SimResult plugged = power_scenario::run(
        [](Power* power) { record("off %d", power_off(power)); }, [] { sim_usb_set_plugged(true); });
    EXPECT_EQ(records(plugged), (std::vector<std::string>{"off 0", "end"}));

    // On battery the charger cuts the power, so only the outcome and the halt message are checked,
    // not the records; the 10 ms delay gives the cut time to happen inside the body.
    const SimResult battery = power_scenario::run([](Power* power) {
        record("off %d", power_off(power));
        vexo_delay_ms(10);
    });
    EXPECT_EQ(battery.outcome, SimOutcome::Halted);
    EXPECT_EQ(battery.message, "charger: power off");
}

TEST(PowerService, HardwareRebootPowerCyclesTheSystem) {
    // A hardware reboot ends the run as a reset rather than a halt or a normal end.
    const SimResult r = power_scenario::run([](Power* power) { power_reboot(power, PowerRebootHardware); });
    EXPECT_EQ(r.outcome, SimOutcome::Reset);
}

// A charger that stops answering: the service keeps running on the last good values,
// logs each change of state once, counts it absent after three failed reads in a row
// (event 11, the information says so) and takes it back when a read succeeds again
// (event 12), configured anew.
struct ChargerFaultCase {
    const char* name;
    void (*prepare)();
    // Compared for equality with everything after "Running event loop", so an extra or missing log
    // line fails the case.
    const char* log;  // the service's log, from "Running event loop"
    // Checked against the last "present" record, which here is the single one taken at 8 s.
    bool present_at_end;
    std::vector<std::string> charger_events;  // 11 and 12 in order
};

// Gives gtest the case name when it prints a parameter.
void PrintTo(const ChargerFaultCase& c, std::ostream* out) { *out << c.name; }

class PowerServiceChargerFault : public testing::TestWithParam<ChargerFaultCase> {};

TEST_P(PowerServiceChargerFault, KeepsRunningOnTheLastGoodValues) {
    const ChargerFaultCase& c = GetParam();
    const SimResult r = power_scenario::run(
        [](Power* power) {
            record_events(power);
            PowerInfo info{};
            // 8 s is past the latest scheduled change (6.5 s) with time left for three failed
            // once-a-second reads and a successful one after that.
            vexo_delay_ms(8000);
            power_get_info(power, &info);
            record("present %d usb %d battery %d voltage %s", info.charger_present, power_is_usb_connected(power),
                   power_is_battery_ready(power), info.voltage_battery > 3000 ? "kept" : "none");
            record("IINDPM %u", sim_bq25798_input_current_limit_ma());
        },
        c.prepare);
    // Whatever the fault, the image must still be running: no halt and no reset.
    EXPECT_EQ(r.outcome, SimOutcome::Running) << r.message << r.console;
    const std::string log = log_of(r.console, "Power");
    const std::string running = "Running event loop\n";
    ASSERT_NE(log.find(running), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find(running) + running.size()), c.log) << c.name << "\n" << r.console;
    std::vector<std::string> charger_events;
    std::string last;
    for(const std::string& line : records(r)) {
        if(line == "event 11" || line == "event 12") charger_events.push_back(line);
        // `rfind(prefix, 0) == 0` is a starts-with test.
        if(line.rfind("present ", 0) == 0) last = line;
    }
    EXPECT_EQ(charger_events, c.charger_events);
    EXPECT_EQ(last.rfind(c.present_at_end ? "present 1" : "present 0", 0), 0U) << last;
}

// The bus timeout set at `at_ns` stays in force until another call to `sim_bq25798_fail` changes
// it.
void hang_at(uint64_t at_ns) {
    sim_time_schedule_at(at_ns, [] { sim_bq25798_fail(SimBq25798Fault::BusTimeOut); });
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PowerServiceChargerFault,
    testing::Values(
        ChargerFaultCase{"absent from power-on", [] { sim_bq25798_fail(SimBq25798Fault::Absent); }, "", false, {}},
        ChargerFaultCase{"bus hangs at 2.5 s", [] { hang_at(2500 * kSimMillisecond); },
                         "Charger read failed, keeping the last values\nCharger is absent\n", false, {"event 11"}},
        // Every 11th transfer is refused: reads fail now and then, never three in a row. At
        // start-up the configuration fails (it is done again at the next tick), then every
        // other tick's reads.
        ChargerFaultCase{"fails now and then", [] { sim_bq25798_fail_every(11); },
                         "Charger read failed, keeping the last values\nCharger answers again\n"
                         "Charger read failed, keeping the last values\nCharger answers again\n"
                         "Charger read failed, keeping the last values\nCharger answers again\n"
                         "Charger read failed, keeping the last values\nCharger answers again\n",
                         true, {}},
        ChargerFaultCase{"absent from power-on, answers at 3.5 s",
                         [] {
                             // Absent from the first access, so start-up configuration fails too;
                             // clearing it at 3.5 s must bring a "back" event and a fresh
                             // configuration.
                             sim_bq25798_fail(SimBq25798Fault::Absent);
                             sim_time_schedule_at(3500 * kSimMillisecond,
                                                  [] { sim_bq25798_fail(SimBq25798Fault::None); });
                         },
                         "Charger is back\nBattery is ready\n", true, {"event 12"}},
        ChargerFaultCase{"hangs at 1.5 s, answers at 6.5 s",
                         [] {
                             hang_at(1500 * kSimMillisecond);
                             sim_time_schedule_at(6500 * kSimMillisecond,
                                                  [] { sim_bq25798_fail(SimBq25798Fault::None); });
                         },
                         "Charger read failed, keeping the last values\nCharger is absent\nCharger is back\n", true,
                         {"event 11", "event 12"}}),
    [](const testing::TestParamInfo<ChargerFaultCase>& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so every other
        // character becomes '_'; the unsigned char cast keeps `isalnum` defined for negative char
        // values.
        std::string name = info.param.name;
        for(char& ch : name) {
            if(!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// A fault flag of the charger is read into the information's debug part.
TEST(PowerService, FaultFlagsReachTheInformation) {
    const SimResult r = power_scenario::run(
        [](Power* power) {
            // Waiting past the first supervision tick makes sure the fault register has been read
            // into the debug part.
            vexo_delay_ms(1100);
            PowerInfo info{};
            power_get_info(power, &info);
            record("vbus_ovp %u therm %u", info.debug.charger_fault.vbus_ovp, info.debug.charger_fault.therm_shut);
        },
        [] { sim_bq25798_set_fault_status(0x0440); });
    EXPECT_EQ(records(r), (std::vector<std::string>{"vbus_ovp 1 therm 1", "end"}));
}

}  // namespace
