// The battery: charge percentage from the voltage tables and the three-level state with
// its hysteresis and events.
#include <array>
#include <cstdlib>

#include "applications/services/power/power_service/power_i.h"
#include "core/vexo_log.h"

namespace {

constexpr const char* kTag = "Power";

using ChargeTable = std::array<uint16_t, 21>;  // mV at 0 %, 5 %, ..., 100 %

// "low" tables hold for 300 mA of battery current, "high" tables for 2500 mA.
constexpr ChargeTable vbat_load_low = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                       3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr ChargeTable vbat_load_high = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                        3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr ChargeTable vbat_charge_low = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                         3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr ChargeTable vbat_charge_high = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                          3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

constexpr float kLowTableCurrentMa = 300.0f;
constexpr float kTableCurrentSpanMa = 2200.0f;  // from the low tables' current to the high tables'

constexpr uint32_t kCriticalBelowMv = 3100;
constexpr uint32_t kLowBelowMv = 3300;
constexpr uint32_t kNormalAboveMv = 3500;

// The first segment whose upper entry is strictly above the voltage, linearly within it.
float get_percent(const ChargeTable& table, uint32_t voltage_mv) {
    const auto v = static_cast<float>(voltage_mv);
    // At or below the first entry the result is 0, and at or above the last entry the loop finds
    // no segment and returns 100. Because the test is strict, a chosen segment always has high
    // above low, so repeated entries such as the 4300s never divide by zero. Example: 3500 mV in
    // vbat_load_low stops at 3462..3528, giving 30 + 5*38/66 ≈ 32.9.
    if(voltage_mv <= table[0]) return 0.0f;
    for(size_t i = 0; i + 1 < table.size(); ++i) {
        if(table[i + 1] > voltage_mv) {
            const float low = table[i];
            const float high = table[i + 1];
            return 5.0f * static_cast<float>(i) + 5.0f * (v - low) / (high - low);
        }
    }
    return 100.0f;
}

PowerEventType start_event(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateLow: return PowerEventBatteryLowStart;
    case PowerBatteryStateCritical: return PowerEventBatteryCriticalStart;
    case PowerBatteryStateNormal: break;
    }
    return PowerEventBatteryNormalStart;
}

PowerEventType stop_event(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateLow: return PowerEventBatteryLowStop;
    case PowerBatteryStateCritical: return PowerEventBatteryCriticalStop;
    case PowerBatteryStateNormal: break;
    }
    return PowerEventBatteryNormalStop;
}

void power_battery_state_transition(Power* power, PowerBatteryState state) {
    // An unchanged state publishes nothing; otherwise the old state's Stop event always precedes
    // the new state's Start event.
    if(state == power->battery_state) return;
    VEXO_LOG_D(kTag, "Battery state transition: %s -> %s", power_battery_state_to_string(power->battery_state),
               power_battery_state_to_string(state));
    power_publish_event(power, stop_event(power->battery_state));
    power->battery_state = state;
    power_publish_event(power, start_event(state));
}

}  // namespace

extern "C" {

uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging) {
    // The charge tables apply only while the charger reports charging and the current is positive;
    // otherwise the load tables are used.
    const bool charging = is_charging && current_ma > 0;
    const float low = get_percent(charging ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float high = get_percent(charging ? vbat_charge_high : vbat_load_high, voltage_mv);
    const auto current = static_cast<float>(std::abs(current_ma));
    // Interpolates between the two tables by current magnitude, exact at 300 and 2500 mA and
    // extrapolated beyond them. Example: 3500 mV discharging at 1400 mA gives low 32.9 and high
    // 43.9 (3459..3511), so 32.9 + 11.0*0.5 ≈ 38.4.
    float percent = low + (high - low) * (current - kLowTableCurrentMa) / kTableCurrentSpanMa;
    if(percent > 100.0f) percent = 100.0f;
    if(percent < 0.0f) percent = 0.0f;
    // The cast truncates, so 38.4 becomes 38.
    return static_cast<uint8_t>(static_cast<uint32_t>(percent) & 0xFFU);
}

PowerBatteryState power_battery_state_next(PowerBatteryState state, uint32_t voltage_mv, bool charging) {
    // Any charging forces Normal whatever the voltage. Otherwise the thresholds differ by
    // direction: Low is entered below 3300 mV but left only above 3500 mV, so 3400 mV keeps either
    // Normal or Low as it is.
    if(charging) return PowerBatteryStateNormal;
    switch(state) {
    case PowerBatteryStateNormal:
        // A drop below 3100 mV from Normal goes straight to Critical without passing through Low.
        if(voltage_mv < kCriticalBelowMv) return PowerBatteryStateCritical;
        if(voltage_mv < kLowBelowMv) return PowerBatteryStateLow;
        return state;
    case PowerBatteryStateLow:
        if(voltage_mv > kNormalAboveMv) return PowerBatteryStateNormal;
        if(voltage_mv < kCriticalBelowMv) return PowerBatteryStateCritical;
        return state;
    case PowerBatteryStateCritical:
        if(voltage_mv > kNormalAboveMv) return PowerBatteryStateNormal;
        // From Critical, a rise above 3300 mV reaches only Low, and Normal needs more than 3500
        // mV.
        if(voltage_mv > kLowBelowMv) return PowerBatteryStateLow;
        return state;
    }
    return state;
}

void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging) {
    power_battery_state_transition(power, power_battery_state_next(power->battery_state, voltage_mv, charging));
}

const char* power_battery_state_to_string(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal: return "Normal";
    case PowerBatteryStateLow: return "Low";
    case PowerBatteryStateCritical: return "Critical";
    }
    // Reached only for values outside the enum.
    return "Unknown";
}

}  // extern "C"
