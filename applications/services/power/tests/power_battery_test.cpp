// The battery arithmetic of the power service: charge percentage from the tables, the
// three-level state with its thresholds and hysteresis, and the events of a transition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/power/power_service/power_i.h"
#include "core/tests/sync_scenario.h"

namespace {

struct ChargeCase {
    uint32_t voltage_mv;
    int32_t current_ma;
    bool is_charging;
    uint8_t percent;
};

class PowerBatteryCharge : public testing::TestWithParam<ChargeCase> {};

TEST_P(PowerBatteryCharge, FromTheTablesForItsCurrent) {
    const ChargeCase c = GetParam();
    EXPECT_EQ(power_get_battery_charge(c.voltage_mv, c.current_ma, c.is_charging), c.percent)
        << c.voltage_mv << " mV " << c.current_ma << " mA charging " << c.is_charging;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PowerBatteryCharge,
    testing::Values(
        // Entry 4 of the light-load table exactly: the segment above it is taken.
        ChargeCase{3309, 300, false, 20}, ChargeCase{3308, 300, false, 19},
        // 2500 mA: the heavy-load table alone (3309 lies 27 of 65 mV into its 25 % segment).
        ChargeCase{3309, 2500, false, 27}, ChargeCase{3309, -2500, false, 27},
        // Charging tables only while charging with current flowing in.
        ChargeCase{3513, 300, true, 20}, ChargeCase{3513, 300, false, 33}, ChargeCase{3513, -300, true, 33},
        // Below 300 mA the two tables are extrapolated: 20 - 7.07 x 300 / 2200.
        ChargeCase{3309, 0, false, 19},
        // Ends: at or below entry 0 nothing, at or above entry 20 full, beyond 100 % held;
        // far beyond 2500 mA both ways.
        ChargeCase{2600, 300, false, 0}, ChargeCase{1000, 300, false, 0}, ChargeCase{4200, 300, false, 100},
        ChargeCase{4100, 5000, false, 100}, ChargeCase{2700, 5000, false, 2}));

struct StateCase {
    PowerBatteryState from;
    uint32_t voltage_mv;
    bool charging;
    PowerBatteryState to;
};

class PowerBatteryState_ : public testing::TestWithParam<StateCase> {};

TEST_P(PowerBatteryState_, MovesByItsThresholds) {
    const StateCase c = GetParam();
    EXPECT_EQ(power_battery_state_next(c.from, c.voltage_mv, c.charging), c.to)
        << power_battery_state_to_string(c.from) << " at " << c.voltage_mv << " charging " << c.charging;
}

constexpr auto kNormal = PowerBatteryStateNormal;
constexpr auto kLow = PowerBatteryStateLow;
constexpr auto kCritical = PowerBatteryStateCritical;

INSTANTIATE_TEST_SUITE_P(
    Thresholds, PowerBatteryState_,
    testing::Values(StateCase{kNormal, 3300, false, kNormal}, StateCase{kNormal, 3299, false, kLow},
                    StateCase{kNormal, 3100, false, kLow}, StateCase{kNormal, 3099, false, kCritical},
                    StateCase{kLow, 3500, false, kLow}, StateCase{kLow, 3501, false, kNormal},
                    StateCase{kLow, 3100, false, kLow}, StateCase{kLow, 3099, false, kCritical},
                    StateCase{kCritical, 3300, false, kCritical}, StateCase{kCritical, 3301, false, kLow},
                    StateCase{kCritical, 3500, false, kLow}, StateCase{kCritical, 3501, false, kNormal},
                    StateCase{kCritical, 2000, true, kNormal}, StateCase{kLow, 3200, true, kNormal}));

TEST(PowerBatteryStateNames, ForTheLog) {
    EXPECT_STREQ(power_battery_state_to_string(kNormal), "Normal");
    EXPECT_STREQ(power_battery_state_to_string(kLow), "Low");
    EXPECT_STREQ(power_battery_state_to_string(kCritical), "Critical");
    EXPECT_STREQ(power_battery_state_to_string(static_cast<PowerBatteryState>(3)), "Unknown");
}

// Low -> Critical stops Low before Critical starts; Critical -> Normal likewise; a
// state that stays publishes nothing.
TEST(PowerBatteryTransition, PublishesTheOldStatesStopThenTheNewStatesStart) {
    const SimResult r = sync_scenario::run([] {
        Power power{};
        power.event_pubsub = vexo_pubsub_alloc();
        power.battery_state = PowerBatteryStateLow;
        vexo_pubsub_subscribe(
            power.event_pubsub,
            [](const void* message, void*) {
                sync_scenario::record("event %u", static_cast<const PowerEvent*>(message)->type);
            },
            nullptr);
        power_process_battery_state(&power, 3099, false);
        power_process_battery_state(&power, 3000, false);
        power_process_battery_state(&power, 3600, false);
    });
    EXPECT_EQ(sync_scenario::records(r),
              (std::vector<std::string>{"event 3", "event 4", "event 5", "event 0", "end"}));
}

}  // namespace
