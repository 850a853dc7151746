// The power service with the real USB PD engine on the UCPD1 model and a USB-PD source
// behind the USB input: a PD charger negotiated to 5 V then 9 V with the input current
// limit following, pulled; a flipped plug; a PD mode request taking the PPS supply; a
// charger without PD. One table of chargers and what the device settles on with each.
// The charger sees what the device draws: a draw above the contract, or above the
// standby power between Accept and PS_RDY, is a violation, which the rows that break
// the order on purpose mean to see.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "applications/services/power/tests/power_scenario.h"
#include "lib/drivers/bq25798/bq25798.h"
#include "platform/sim/board/sim_pd_source.h"
#include "platform/sim/sim_gtest.h"

namespace {

using power_scenario::log_of;
using power_scenario::record;
using power_scenario::records;

// One charger on the USB-C port, plugged at 2 s (or at power-on); the device records what it settled on
// 8 s after `meddle` (at 8 s without it), after a PD mode request (then 1 s later, or
// as the row says), and
// again 2 s after the plug is pulled.
struct PdCase {
    const char* name;
    SimPdSourceConfig source;
    uint32_t pd_mode_mv;  // 0: no request
    bool pulled;
    std::vector<std::string> records;
    std::vector<std::string> power_log;  // fragments the "Power" log must hold
    void (*meddle)(Power*) = nullptr;    // breaks the image's order from the scenario's thread
    const char* violation = nullptr;     // what the charger then reports
    bool plugged_at_power_on = false;
    uint32_t after_pd_mode_ms = 1000;    // from the PD mode request to the record
};

std::unique_ptr<SimPdSource> g_source;

// Sets the charger's input current limit behind the power service's back.
void set_input_limit(uint32_t milliamps) {
    vexo_hal_i2c_acquire(&vexo_hal_i2c_handle_1);
    bq25798_set_input_current_limit(&vexo_hal_i2c_handle_1, milliamps);
    vexo_hal_i2c_release(&vexo_hal_i2c_handle_1);
}

// The limit goes up after Accept (once the service has lowered it to standby), before
// PS_RDY: the sink takes more than standby power.
void raise_limit_before_ps_rdy(Power*) {
    while(!g_source->in_transition()) vexo_delay_ms(1);
    vexo_delay_ms(5);
    set_input_limit(3000);
}

// A charge current the 3 A contract cannot feed, and an input limit above the contract.
void draw_above_the_contract(Power* power) {
    power_set_charge_current(power, 5000);
    while(g_source->contract_position() == 0) vexo_delay_ms(10);
    vexo_delay_ms(1000);
    set_input_limit(3300);
}

// Rp for the default USB current (500 mA).
SimPdSourceConfig usb_default_port() {
    SimPdSourceConfig config;
    config.advertisement = 1;
    return config;
}

SimPdSourceConfig only_5v() {
    SimPdSourceConfig config;
    config.capabilities = {sim_pd_fixed_pdo(5000, 3000)};
    return config;
}

SimPdSourceConfig flipped() {
    SimPdSourceConfig config;
    config.orientation = 2;
    return config;
}

SimPdSourceConfig with_pps() {
    SimPdSourceConfig config;
    config.capabilities = {sim_pd_fixed_pdo(5000, 3000), sim_pd_fixed_pdo(9000, 2000),
                           sim_pd_pps_apdo(3300, 11000, 3000)};
    return config;
}

// A Type-C charger at 1.5 A that never speaks PD.
SimPdSourceConfig without_pd() {
    SimPdSourceConfig config;
    config.speaks_pd = false;
    config.advertisement = 2;
    return config;
}

const std::vector<PdCase>& pd_cases() {
    static const std::vector<PdCase> cases = {
        {"APdChargerIsNegotiatedTo9VAndTheInputLimitFollowsUntilItIsPulled", SimPdSourceConfig{}, 0, true,
         {"line 1 cap 2 of 2: 9000 mV 2000 mA, ilim 2000, vbus 9000, usb 1",
          "line 0 cap 0 of 0: 5000 mV 500 mA, ilim 500, vbus 0, usb 0", "end"},
         {"Initializing USB PD\n",
          "USB PD Mode: 5.000V 3.000A\nPD Capabilities: 2 (default 3.000A)\n"
          "[1] fixed 5.000V 3.000A\n[2] fixed 9.000V 2.000A\n",
          "USB PD Mode: 9.000V 2.000A\n"}},
        {"AFlippedPlugIsNegotiatedOnCc2", flipped(), 0, false,
         {"line 2 cap 2 of 2: 9000 mV 2000 mA, ilim 2000, vbus 9000, usb 1", "end"}, {}},
        // The API's PD request: 7 V lies only in the PPS range, at its 3 A.
        {"APdModeRequestOf7VTakesThePpsSupply", with_pps(), 7000, false,
         {"line 1 cap 3 of 3: 7000 mV 3000 mA, ilim 3000, vbus 7000, usb 1", "end"},
         {"[3] PPS 3.300-11.000V 3.000A\n"}},
        // Its keep-alive Request ten seconds on keeps the current: no standby within PPS.
        {"APpsContractKeptAliveDrawsItsCurrentThroughout", with_pps(), 7000, false,
         {"line 1 cap 3 of 3: 7000 mV 3000 mA, ilim 3000, vbus 7000, usb 1", "end"}, {}, nullptr, nullptr, false,
         12000},
        {"AChargerWithoutPdGives5VAtItsAdvertisedCurrent", without_pd(), 0, false,
         {"line 1 cap 0 of 0: 5000 mV 1500 mA, ilim 1500, vbus 5000, usb 1", "end"}, {}},
        {"AnInputLimitRaisedBeforePsRdyIsFlagged", SimPdSourceConfig{}, 0, false,
         {"line 1 cap 2 of 2: 9000 mV 2000 mA, ilim 2000, vbus 9000, usb 1", "end"}, {}, raise_limit_before_ps_rdy,
         "mA at 5000 mV, above the standby power of 2500 mW between Accept and PS_RDY"},
        // Before the firmware sets the input limit, the board's ILIM resistor holds it;
        // the configuration never leaves a moment with neither.
        {"AUsbDefaultPortPluggedAtPowerOnIsNeverOverdrawn", usb_default_port(), 0, false,
         {"line 1 cap 2 of 2: 9000 mV 2000 mA, ilim 2000, vbus 9000, usb 1", "end"}, {}, nullptr, nullptr, true},
        {"ADrawAboveTheContractIsFlagged", only_5v(), 0, false,
         {"line 1 cap 1 of 1: 5000 mV 3000 mA, ilim 3300, vbus 5000, usb 1", "end"}, {}, draw_above_the_contract,
         "the sink draws 3300 mA at 5000 mV, above the 3000 mA of its 5000 mV contract"},
    };
    return cases;
}

const PdCase* g_case = nullptr;

void pd_charger() {
    g_source = std::make_unique<SimPdSource>(g_case->source);
    g_source->follow_usb_input();
    SimBatteryConfig battery;
    battery.level_percent = 50;
    sim_battery_configure(battery);
    if(g_case->plugged_at_power_on) {
        sim_usb_set_plugged(true);
    } else {
        sim_usb_plug_at(2 * kSimSecond, true);
    }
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

void pd_body(Power* power) {
    if(g_case->meddle != nullptr) g_case->meddle(power);
    vexo_delay_ms(8000);
    if (g_case->pd_mode_mv != 0) {
        power_set_pd_mode(power, g_case->pd_mode_mv);
        vexo_delay_ms(g_case->after_pd_mode_ms);
    }
    record_pd(power);
    if (g_case->pulled) {
        sim_usb_set_plugged(false);
        vexo_delay_ms(2000);
        record_pd(power);
    }
}

void PrintTo(const PdCase& pd_case, std::ostream* out) { *out << pd_case.name; }

class PowerPd : public ::testing::TestWithParam<PdCase> {};

TEST_P(PowerPd, SettlesOnTheContractTheChargerOffers) {
    g_case = &GetParam();
    std::optional<SimExpectViolations> refused;
    if(g_case->violation != nullptr) refused.emplace();
    const SimResult r = power_scenario::run(pd_body, pd_charger);
    const std::string log = log_of(r.console, "Power");
    EXPECT_EQ(records(r), g_case->records) << log;
    std::vector<std::string> violations;
    for(const SimViolation& v : r.violations) violations.push_back(sim_violation_line(v));
    if(g_case->violation != nullptr) {
        ASSERT_EQ(violations.size(), 1U) << testing::PrintToString(violations);
        EXPECT_EQ(r.violations[0].model, "usb-pd source");
        EXPECT_NE(r.violations[0].text.find(g_case->violation), std::string::npos) << violations[0];
    }
    for (const std::string& fragment : g_case->power_log) {
        EXPECT_NE(log.find(fragment), std::string::npos) << "no \"" << fragment << "\" in the log:\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Chargers, PowerPd, ::testing::ValuesIn(pd_cases()),
                         [](const ::testing::TestParamInfo<PdCase>& info) { return std::string(info.param.name); });

}  // namespace
