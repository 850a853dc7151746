// BQ25798 charger: register operations on I2C. The caller holds the bus handle.
#include "lib/drivers/bq25798/bq25798.h"

#include <cstring>

#include "core/check.h"
#include "core/vexo_log.h"

namespace {

constexpr const char* kTag = "bq25798";

constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTerminationControl = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerControl3 = 0x12;
constexpr uint8_t kRegChargerControl5 = 0x14;
constexpr uint8_t kRegNtcControl0 = 0x17;
constexpr uint8_t kRegNtcControl1 = 0x18;
constexpr uint8_t kRegChargerStatus0 = 0x1B;
constexpr uint8_t kRegFaultStatus0 = 0x20;
constexpr uint8_t kRegChargerFlag0 = 0x22;
constexpr uint8_t kRegChargerMask0 = 0x28;
constexpr uint8_t kRegChargerMask1 = 0x29;
constexpr uint8_t kRegChargerMask2 = 0x2A;
constexpr uint8_t kRegChargerMask3 = 0x2B;
constexpr uint8_t kRegFaultMask0 = 0x2C;
constexpr uint8_t kRegFaultMask1 = 0x2D;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;  // IBUS, IBAT, VBUS
constexpr uint8_t kRegVbatAdc = 0x3B;  // VBAT, VSYS, TS, TDIE
constexpr uint8_t kRegPartInformation = 0x48;

constexpr uint8_t kPartNumberBq25798 = 3;
// Only the input-presence change pulls the interrupt line: every other charger flag and
// every fault flag is masked (the power service reads the faults once a second).
constexpr uint8_t kChargerMask0OnlyVbusPresent = 0xFE;
constexpr uint8_t kMaskAll = 0xFF;
// Converter on, continuous, 15-bit, no averaging.
constexpr uint8_t kAdcOnContinuous = 0x80;
constexpr uint8_t kAdcOff = 0x00;
// Power-path switch idle; HVDCP, 9 V and 12 V requests and input detection off.
constexpr uint8_t kChargerControl2Default = 0x00;
// JEITA_ISETC 1, JEITA_ISETH 2, JEITA_VSET 3.
constexpr uint8_t kNtcControl0 = 0x72;
// BHOT 1, TS_WARM 3, TS_COOL 0, BCOLD 0, TS_IGNORE 0.
constexpr uint8_t kNtcControl1 = 0x34;
constexpr uint32_t kInputCurrentLimitAtStartMa = 500;

constexpr float kThermistorPercentPerBit = 0.0976563f;
constexpr float kDieDegreesPerBit = 0.5f;

// A register image as its field layout and back.
template <typename Layout>
Layout as_layout(uint8_t value) {
    static_assert(sizeof(Layout) == 1);
    Layout layout;
    std::memcpy(&layout, &value, 1);
    return layout;
}

template <typename Layout>
uint8_t as_byte(const Layout& layout) {
    static_assert(sizeof(Layout) == 1);
    uint8_t value;
    std::memcpy(&value, &layout, 1);
    return value;
}

// Reads a register into its layout, lets `change` edit it and writes it back.
template <typename Layout, typename Change>
bool modify(VexoHalI2cBusHandle* handle, uint8_t reg, Change change) {
    uint8_t value = 0;
    if(!bq25798_read_reg_8(handle, reg, &value)) return false;
    Layout layout = as_layout<Layout>(value);
    change(layout);
    return bq25798_write_reg_8(handle, reg, as_byte(layout));
}

uint16_t big_endian(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

}  // namespace

static_assert(sizeof(Bq25798ChargerStatus) == 5);
static_assert(sizeof(Bq25798ChargerFault) == 2);

extern "C" {

bool bq25798_read_mem(VexoHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, size_t len) {
    vexo_check(handle != nullptr && data != nullptr);
    return vexo_hal_i2c_read_mem(handle, BQ25798_ADDRESS, mem_addr, data, len, BQ25798_TIMEOUT_MS);
}

bool bq25798_read_reg_8(VexoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data) {
    return bq25798_read_mem(handle, reg, data, 1);
}

bool bq25798_write_reg_8(VexoHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    vexo_check(handle != nullptr);
    return vexo_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool bq25798_write_reg_16(VexoHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    vexo_check(handle != nullptr);
    return vexo_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool bq25798_init(VexoHalI2cBusHandle* handle) {
    uint8_t value = 0;
    const bool read = bq25798_read_reg_8(handle, kRegPartInformation, &value);
    const auto part = as_layout<Bq25798Reg48PartInformation>(value);
    VEXO_LOG_I(kTag, "ret: %u pn: %u rev: %u", static_cast<unsigned>(read), static_cast<unsigned>(part.PN),
               static_cast<unsigned>(part.DEV_REV));
    return read && part.PN == kPartNumberBq25798;
}

bool bq25798_reset(VexoHalI2cBusHandle* handle) {
    Bq25798Reg09TerminationControl reset{};
    reset.REG_RST = 1;
    return bq25798_write_reg_8(handle, kRegTerminationControl, as_byte(reset));
}

// Every step is tried even when one fails; the result says whether all went through, so
// that the caller can configure again (a charger left half-configured may have its
// converter off or its watchdog running).
bool bq25798_set_cfg(VexoHalI2cBusHandle* handle) {
    bool ok = modify<Bq25798Reg10ChargerControl1>(handle, kRegChargerControl1, [](auto& reg) {
        reg.WD_RST = 1;
        reg.WATCHDOG = 0;
    });
    ok &= bq25798_write_reg_8(handle, kRegChargerMask0, kChargerMask0OnlyVbusPresent);
    ok &= bq25798_write_reg_8(handle, kRegChargerMask1, kMaskAll);
    ok &= bq25798_write_reg_8(handle, kRegChargerMask2, kMaskAll);
    ok &= bq25798_write_reg_8(handle, kRegChargerMask3, kMaskAll);
    ok &= bq25798_write_reg_8(handle, kRegFaultMask0, kMaskAll);
    ok &= bq25798_write_reg_8(handle, kRegFaultMask1, kMaskAll);
    ok &= bq25798_write_reg_8(handle, kRegAdcControl, kAdcOnContinuous);
    ok &= bq25798_write_reg_8(handle, kRegChargerControl2, kChargerControl2Default);
    ok &= modify<Bq25798Reg12ChargerControl3>(handle, kRegChargerControl3, [](auto& reg) { reg.PFM_FWD_DIS = 1; });
    // The start-up input limit goes in before the ILIM pin's limit is switched off: after
    // a register reset IINDPM is 3 A, more than a USB port without a contract gives.
    ok &= bq25798_write_reg_16(handle, kRegInputCurrentLimit, static_cast<uint16_t>(kInputCurrentLimitAtStartMa / 10U));
    ok &= modify<Bq25798Reg14ChargerControl5>(handle, kRegChargerControl5, [](auto& reg) {
        reg.EN_EXTILIM = 0;
        reg.EN_IBAT = 1;
        reg.SFET_PRESENT = 1;
    });
    ok &= bq25798_write_reg_8(handle, kRegNtcControl0, kNtcControl0);
    ok &= bq25798_write_reg_8(handle, kRegNtcControl1, kNtcControl1);
    return ok;
}

bool bq25798_adc_enable(VexoHalI2cBusHandle* handle, bool enabled) {
    return bq25798_write_reg_8(handle, kRegAdcControl, enabled ? kAdcOnContinuous : kAdcOff);
}

bool bq25798_get_charger_status(VexoHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    vexo_check(status != nullptr);
    return bq25798_read_mem(handle, kRegChargerStatus0, reinterpret_cast<uint8_t*>(status), sizeof *status);
}

bool bq25798_get_charger_fault(VexoHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    vexo_check(fault != nullptr);
    return bq25798_read_mem(handle, kRegFaultStatus0, reinterpret_cast<uint8_t*>(fault), sizeof *fault);
}

bool bq25798_get_charger_irq_flags(VexoHalI2cBusHandle* handle, uint32_t* flags) {
    vexo_check(flags != nullptr);
    uint8_t bytes[4] = {};
    const bool read = bq25798_read_mem(handle, kRegChargerFlag0, bytes, sizeof bytes);
    *flags = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return read;
}

bool bq25798_get_adc_values(VexoHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    vexo_check(values != nullptr);
    uint8_t input[6];
    if(!bq25798_read_mem(handle, kRegIbusAdc, input, sizeof input)) return false;
    values->usb_i = big_endian(&input[0]);
    values->bat_i = static_cast<int16_t>(big_endian(&input[2]));
    values->usb_v = big_endian(&input[4]);
    uint8_t battery[8];
    if(!bq25798_read_mem(handle, kRegVbatAdc, battery, sizeof battery)) return false;
    values->bat_v = big_endian(&battery[0]);
    values->sys_v = big_endian(&battery[2]);
    values->temp_bat_pct = static_cast<float>(big_endian(&battery[4])) * kThermistorPercentPerBit;
    // The die temperature is two's complement: below 0 degC it is negative.
    values->temp_charger = static_cast<float>(static_cast<int16_t>(big_endian(&battery[6]))) * kDieDegreesPerBit;
    return true;
}

bool bq25798_set_input_current_limit(VexoHalI2cBusHandle* handle, uint32_t value_ma) {
    vexo_check(value_ma <= BQ25798_INPUT_CURRENT_LIMIT_MAX_MA);
    bq25798_write_reg_16(handle, kRegInputCurrentLimit, static_cast<uint16_t>(value_ma / 10U));
    return true;
}

bool bq25798_set_charge_current_limit(VexoHalI2cBusHandle* handle, uint32_t value_ma) {
    vexo_check(value_ma <= BQ25798_CHARGE_CURRENT_LIMIT_MAX_MA);
    return bq25798_write_reg_16(handle, kRegChargeCurrentLimit, static_cast<uint16_t>((value_ma / 10U) & 0x1FFU));
}

bool bq25798_set_charge_voltage_limit(VexoHalI2cBusHandle* handle, uint32_t value_mv) {
    vexo_check(value_mv <= BQ25798_CHARGE_VOLTAGE_LIMIT_MAX_MV);
    return bq25798_write_reg_16(handle, kRegChargeVoltageLimit, static_cast<uint16_t>((value_mv / 10U) & 0x7FFU));
}

bool bq25798_charge_enable(VexoHalI2cBusHandle* handle, bool enabled) {
    return modify<Bq25798Reg0FChargerControl0>(handle, kRegChargerControl0,
                                                [enabled](auto& reg) { reg.EN_CHG = enabled ? 1 : 0; });
}

void bq25798_power_switch(VexoHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    vexo_check(static_cast<uint32_t>(mode) <= Bq25798PowerReset);
    modify<Bq25798Reg11ChargerControl2>(handle, kRegChargerControl2, [mode](auto& reg) {
        reg.SDRV_DLY = 1;
        reg.SDRV_CTRL = static_cast<uint8_t>(mode) & 0x3U;
    });
}

}  // extern "C"
