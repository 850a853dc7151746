// The power service with the real USB PD engine on the UCPD1 model and a USB-PD source
// behind the USB input: a PD charger negotiated to 5 V then 9 V with the input current
// limit following, pulled; a flipped plug; a charger without PD.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applications/services/power/tests/power_scenario.h"
#include "platform/sim/models/sim_pd_source.h"

namespace {

using power_scenario::log_of;
using power_scenario::record;
using power_scenario::records;

SimPdSourceConfig g_source_config;

// The charger on the USB-C port, plugged at 2 s.
void pd_charger() {
    static std::unique_ptr<SimPdSource> source;
    source = std::make_unique<SimPdSource>(g_source_config);
    source->follow_usb_input();
    SimBatteryConfig battery;
    battery.level_percent = 50;
    sim_battery_configure(battery);
    sim_usb_plug_at(2 * kSimSecond, true);
}

void record_pd(Power* power) {
    PowerPdInfo pd{};
    power_get_pd_info(power, &pd);
    PowerInfo info{};
    power_get_info(power, &info);
    record("line %u cap %u of %u: %u mV %u mA, ilim %u, vbus %.0f, usb %d", pd.cc_line, pd.cap_id, pd.cap_number,
           pd.voltage_set, pd.current_max, sim_bq25798_input_current_limit_ma(),
           static_cast<double>(info.voltage_usb), power_is_usb_connected(power));
}

TEST(PowerPd, APdChargerIsNegotiatedTo9VAndTheInputLimitFollowsUntilItIsPulled) {
    g_source_config = SimPdSourceConfig{};
    const SimResult r = power_scenario::run(
        [](Power* power) {
            vexo_delay_ms(8000);
            record_pd(power);
            sim_usb_set_plugged(false);
            vexo_delay_ms(2000);
            record_pd(power);
        },
        pd_charger);
    EXPECT_EQ(records(r), (std::vector<std::string>{
                              "line 1 cap 2 of 2: 9000 mV 2000 mA, ilim 2000, vbus 9000, usb 1",
                              "line 0 cap 0 of 0: 5000 mV 500 mA, ilim 500, vbus 0, usb 0", "end"}))
        << log_of(r.console, "Power");
    const std::string log = log_of(r.console, "Power");
    EXPECT_NE(log.find("Initializing USB PD\n"), std::string::npos) << log;
    EXPECT_NE(log.find("USB PD Mode: 5.000V 3.000A\nPD Capabilities: 2 (default 3.000A)\n"
                       "[1] fixed 5.000V 3.000A\n[2] fixed 9.000V 2.000A\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("USB PD Mode: 9.000V 2.000A\n"), std::string::npos) << log;
}

TEST(PowerPd, AFlippedPlugIsNegotiatedOnCc2) {
    g_source_config = SimPdSourceConfig{};
    g_source_config.orientation = 2;
    const SimResult r = power_scenario::run(
        [](Power* power) {
            vexo_delay_ms(8000);
            record_pd(power);
        },
        pd_charger);
    EXPECT_EQ(records(r), (std::vector<std::string>{
                              "line 2 cap 2 of 2: 9000 mV 2000 mA, ilim 2000, vbus 9000, usb 1", "end"}))
        << log_of(r.console, "Power");
}

// The API's PD request: 7 V lies only in the PPS range, at its 3 A.
TEST(PowerPd, APdModeRequestOf7VTakesThePpsSupply) {
    g_source_config = SimPdSourceConfig{};
    g_source_config.capabilities = {sim_pd_fixed_pdo(5000, 3000), sim_pd_fixed_pdo(9000, 2000),
                                    sim_pd_pps_apdo(3300, 11000, 3000)};
    const SimResult r = power_scenario::run(
        [](Power* power) {
            vexo_delay_ms(8000);
            power_set_pd_mode(power, 7000);
            vexo_delay_ms(1000);
            record_pd(power);
        },
        pd_charger);
    EXPECT_EQ(records(r), (std::vector<std::string>{
                              "line 1 cap 3 of 3: 7000 mV 3000 mA, ilim 3000, vbus 7000, usb 1", "end"}))
        << log_of(r.console, "Power");
    EXPECT_NE(log_of(r.console, "Power").find("[3] PPS 3.300-11.000V 3.000A\n"), std::string::npos);
}

// A Type-C charger at 1.5 A that never speaks PD: 5 V at its advertised current.
TEST(PowerPd, AChargerWithoutPdGives5VAtItsAdvertisedCurrent) {
    g_source_config = SimPdSourceConfig{};
    g_source_config.speaks_pd = false;
    g_source_config.advertisement = 2;
    const SimResult r = power_scenario::run(
        [](Power* power) {
            vexo_delay_ms(8000);
            record_pd(power);
        },
        pd_charger);
    EXPECT_EQ(records(r), (std::vector<std::string>{
                              "line 1 cap 0 of 0: 5000 mV 1500 mA, ilim 1500, vbus 5000, usb 1", "end"}))
        << log_of(r.console, "Power");
}

}  // namespace
