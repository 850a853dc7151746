// The BQ25798 charger model: registers, the power path's operating point and the flags.
#include "platform/sim/board/sim_bq25798.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/sim/board/sim_battery.h"
#include "platform/sim/wiring/sim_pins.h"
#include "platform/sim/wiring/sim_i2c_bus.h"
#include "platform/sim/board/sim_usb_input.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_time.h"

namespace {

constexpr uint8_t kAddress7 = 0x6B;
constexpr int kIntPort = 2;  // PC6
constexpr int kIntPin = 6;
// The interrupt line stays low for 256 us after each pulse.
constexpr uint64_t kIntPulseNs = 256000;
// The battery is brought up to date in steps no longer than this.
constexpr uint64_t kSettleStepNs = 1000000000;

constexpr uint8_t kRegChargeVoltage = 0x01;
constexpr uint8_t kRegChargeCurrent = 0x03;
constexpr uint8_t kRegInputCurrent = 0x06;
constexpr uint8_t kRegPrechargeControl = 0x08;
constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegControl0 = 0x0F;
constexpr uint8_t kRegControl2 = 0x11;
constexpr uint8_t kRegControl5 = 0x14;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegFault0 = 0x20;
constexpr uint8_t kRegFlag0 = 0x22;
// 0x1B..0x27 spans status, faults, flags and fault flags (0x26, 0x27). reset_registers keeps this
// whole span, write_register refuses writes to it, and read_register clears 0x22..0x27 on read.
constexpr uint8_t kRegFlagLast = 0x27;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegFaultFlag0 = 0x26;
constexpr uint8_t kRegFaultMask0 = 0x2C;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegIbatAdc = 0x33;
constexpr uint8_t kRegVbusAdc = 0x35;
constexpr uint8_t kRegVac1Adc = 0x37;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegVsysAdc = 0x3D;
constexpr uint8_t kRegTsAdc = 0x3F;
constexpr uint8_t kRegTdieAdc = 0x41;
constexpr uint8_t kRegPartInformation = 0x48;
constexpr uint8_t kPartInformation = 0x19;  // PN 3 (BQ25798), revision 1

// The REG_RST bit is acted on only in register 0x09; write_register resets every other register
// and does not store the written byte.
constexpr uint8_t kRegRst = 0x40;
constexpr uint8_t kEnHiz = 0x04;
constexpr uint8_t kEnTerm = 0x02;
constexpr uint8_t kEnChg = 0x20;
constexpr uint8_t kAdcEn = 0x80;
constexpr uint8_t kEnExtIlim = 0x02;
// The board's resistor on ILIM_HIZ: while EN_EXTILIM is set (after power-on and REG_RST,
// until the firmware clears it) the input current stays within the USB default current.
constexpr uint32_t kBoardIlimPinMa = 500;

// Interrupt flag bits, counted from bit 0 of 0x22 as the status bits are.
constexpr uint32_t kFlagVbusPresent = 1U << 0;
constexpr uint32_t kFlagAc1Present = 1U << 1;
constexpr uint32_t kFlagPowerGood = 1U << 3;
constexpr uint32_t kFlagVbatPresent = 1U << 9;
constexpr uint32_t kFlagChargeStatus = 1U << 15;

enum ChargePhase : uint8_t { kNotCharging = 0, kTrickle = 1, kPrecharge = 2, kFast = 3, kTaper = 4, kTermination = 7 };
constexpr uint8_t kVbusStatPoweredFromVbus = 11;

// Compared against the USB input's voltage; below it the charger sees no input at all.
constexpr double kVbusPresentMv = 3600;
constexpr double kTrickleBelowMv = 2200;
constexpr double kPrechargeBelowMv = 3000;
constexpr double kTrickleCurrentMa = 100;
// With the default 4200 mV regulation, a terminated charge starts again once the open-circuit
// voltage falls below 4000 mV.
constexpr double kRechargeBelowRegMv = 200;
constexpr double kSystemMinimumMv = 3500;
constexpr double kEfficiency = 0.9;

// Register values after power-on and after REG_RST (one cell).
constexpr std::array<std::pair<uint8_t, uint8_t>, 18> kDefaults = {{
    {0x00, 0x0C}, {0x01, 0x01}, {0x02, 0xA4},  // VSYSMIN 3.5 V, VREG 4.2 V
    {0x03, 0x00}, {0x04, 0x64},                // ICHG 1 A
    {0x05, 0x36},                              // VINDPM 5.4 V
    {0x06, 0x01}, {0x07, 0x2C},                // IINDPM 3 A
    {0x08, 0xC3},                              // IPRECHG 120 mA
    {0x09, 0x05},                              // ITERM 200 mA
    {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x40}, {0x14, 0x16}, {0x17, 0x3D}, {0x18, 0x54},
    {0x2E, 0x30}, {0x48, kPartInformation},
}};

// Thermistor divider of the board: 10 kOhm NTC (B 3435) with 5.24 k on top and 30.31 k beside it.
double thermistor_percent(double celsius) {
  // Beta equation for the NTC, then the divider's lower leg over the whole. At 25 C: ntc = 10000,
  // lower = 7519.2, which gives 58.93 percent.
  const double ntc = 10000.0 * std::exp(3435.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
  const double lower = 30310.0 * ntc / (30310.0 + ntc);
  return 100.0 * lower / (5240.0 + lower);
}

// A snapshot taken from the registers, the USB voltage and the cell. battery_ma is positive while
// charging and negative while the cell feeds the system.
struct OperatingPoint {
  bool vbus_present = false;
  bool power_good = false;
  bool input_limited = false;
  uint8_t phase = kNotCharging;
  double battery_ma = 0;  // into the cell
  double input_ma = 0;
  double vbat_mv = 0;
  double vsys_mv = 0;
};

// A single instance (chip()) serves the bus callbacks. After a write address, the first data byte
// sets the register pointer. Every later byte written or read moves the pointer on by one, and it
// wraps within the 256 registers.
class Bq25798Model : public SimI2cDevice {
 public:
  Bq25798Model() { reset_registers(); }

  void attach() {
    sim_i2c_attach(kAddress7, this);
    sim_gpio_drive(kIntPort, kIntPin, SimGpioDrive::High);  // the board's pull-up
    // The guard keeps a single USB watch across repeated attaches.
    if (usb_watch_ == 0) {
      // Settling first credits the time before a plug change at the old operating point.
      // reevaluate then raises the flags for the change.
      usb_watch_ = sim_usb_watch([this](bool) {
        settle();
        reevaluate();
      });
    }
    // Time before the attach does not drain the cell.
    settled_ns_ = sim_time_now_ns();
    // Sets the status without raising flags for the first evaluation.
    reevaluate(false);
  }

  void detach() {
    sim_i2c_detach(kAddress7);
    if (usb_watch_ != 0) sim_usb_unwatch(usb_watch_);
    usb_watch_ = 0;
  }

  bool i2c_address(bool read) override {
    // addressed_ only counts while Flaky. With a period of 3, the 3rd, 6th and 9th address phases
    // are refused, and a refused phase does not settle.
    const bool flaky_miss = fault == SimBq25798Fault::Flaky && ++addressed_ % fail_period == 0;
    if (fault == SimBq25798Fault::Absent || flaky_miss) {
      ++refused;
      return false;
    }
    settle();
    // A read address keeps the pointer, so a repeated start reads from the register just
    // addressed.
    if (!read) pointer_set_ = false;
    return true;
  }

  bool i2c_hold_clock() override { return fault == SimBq25798Fault::BusTimeOut; }

  bool i2c_write(uint8_t byte) override {
    if (!pointer_set_) {
      pointer_ = byte;
      pointer_set_ = true;
      return true;
    }
    write_register(pointer_++, byte);
    return true;
  }

  uint8_t i2c_read() override { return read_register(pointer_++); }

  void i2c_stop() override {
    pointer_set_ = false;
    // Limit writes made during a transfer are evaluated once, at its stop.
    if (limits_changed_) {
      limits_changed_ = false;
      reevaluate();
    }
    apply_power_switch();
  }

  // Unlike read_register, this does not clear flags.
  uint8_t peek(uint8_t reg) {
    settle();
    return regs_[reg];
  }

  // Big-endian register pair, masked. With the defaults: 0x06/0x07 = 0x012C gives 300 x 10 = 3000
  // mA; 0x03/0x04 = 0x0064 gives 1000 mA; 0x01/0x02 = 0x01A4 gives 4200 mV.
  uint32_t reg16(uint8_t reg, uint32_t mask) const { return ((regs_[reg] << 8 | regs_[reg + 1]) & mask); }
  uint32_t input_limit_ma() const { return reg16(kRegInputCurrent, 0x1FF) * 10; }
  // IINDPM, and the ILIM_HIZ pin's limit while it is enabled.
  uint32_t effective_input_limit_ma() const {
    // The default 0x14 = 0x16 has EN_EXTILIM set, so the limit is min(3000, 500) = 500 mA.
    return (regs_[kRegControl5] & kEnExtIlim) ? std::min(input_limit_ma(), kBoardIlimPinMa) : input_limit_ma();
  }
  uint32_t charge_limit_ma() const { return reg16(kRegChargeCurrent, 0x1FF) * 10; }
  uint32_t voltage_limit_mv() const { return reg16(kRegChargeVoltage, 0x7FF) * 10; }

  // Brings the battery up to now, step by step at the operating point of each step.
  void settle() {
    const uint64_t now = sim_time_now_ns();
    while (settled_ns_ < now) {
      // Each step of at most 1 s flows charge at the point from the step before, then
      // re-evaluates. For example, 2.5 s splits into 1 s, 1 s and 0.5 s. Flags come only from the
      // final reevaluate, which compares against the stored status.
      const uint64_t step = std::min(kSettleStepNs, now - settled_ns_);
      sim_battery_flow(point_.battery_ma, step);
      settled_ns_ += step;
      point_ = evaluate();
    }
    reevaluate();
  }

  SimBq25798Fault fault = SimBq25798Fault::None;
  int fail_period = 1;
  // Reset by sim_bq25798_fail_every so counting starts afresh.
  int addressed_ = 0;
  int refused = 0;
  // Mirrored into 0x20/0x21 on every reevaluate.
  uint16_t fault_status = 0;
  int interrupts = 0;
  OperatingPoint point_;

 private:
  // Status and flags say what the chip sees: a register reset keeps them.
  void reset_registers() {
    std::array<uint8_t, kRegFlagLast + 1 - kRegStatus0> seen;
    // Copies 0x1B..0x27 aside and puts it back after the defaults, so a REG_RST changes no status
    // or flag.
    std::copy(&regs_[kRegStatus0], &regs_[kRegFlagLast + 1], seen.begin());
    regs_.fill(0);
    for (const auto& [reg, value] : kDefaults) regs_[reg] = value;
    std::copy(seen.begin(), seen.end(), &regs_[kRegStatus0]);
    // Charging may resume after a register reset.
    terminated_ = false;
  }

  void write_register(uint8_t reg, uint8_t value) {
    if (reg == kRegTermination && (value & kRegRst)) {
      reset_registers();
      limits_changed_ = true;
      return;
    }
    // Status, faults, flags, the converter's results and the part number are read-only.
    if ((reg >= kRegStatus0 && reg <= kRegFlagLast) || (reg >= kRegIbusAdc && reg < kRegPartInformation + 1)) return;
    regs_[reg] = value;
    // Any stored write triggers a reevaluation at stop, whether or not it touches a limit.
    limits_changed_ = true;
  }

  uint8_t read_register(uint8_t reg) {
    const uint8_t value = regs_[reg];
    if (reg >= kRegFlag0 && reg <= kRegFlagLast) regs_[reg] = 0;  // read to clear
    return value;
  }

  OperatingPoint evaluate() {
    OperatingPoint p;
    const SimBatteryConfig& cell = sim_battery_config();
    const double vbus = sim_usb_voltage_mv();
    const double ocv = sim_battery_open_circuit_mv();
    const double resistance = cell.resistance_mohm / 1000.0;
    const bool battery = cell.present;
    p.vbus_present = vbus >= kVbusPresentMv;
    p.power_good = p.vbus_present && !(regs_[kRegControl0] & kEnHiz);
    // Without power good the cell carries the whole load, and termination is forgotten, so a
    // replug starts a new charge.
    if (!p.power_good) {
      terminated_ = false;
      p.battery_ma = battery ? -cell.load_ma : 0;
      p.vbat_mv = battery ? sim_battery_terminal_mv(p.battery_ma) : 0;
      p.vsys_mv = p.vbat_mv;
      return p;
    }
    // The input stage regulates to its own limits alone: what the source allows does not
    // hold the draw back, the source sees it (and a PD source checks it against its contract).
    const double input_limit = effective_input_limit_ma();
    // The system rail sits 50 mV above the cell, or above the 3500 mV floor when the cell is
    // lower.
    const double vsys = std::max(battery ? ocv : 0.0, kSystemMinimumMv) + 50;
    const double available_mw = vbus * input_limit * kEfficiency / 1000.0;
    const double system_mw = cell.load_ma * vsys / 1000.0;
    // What the input can still push into the cell after the system; negative: the cell helps.
    const double headroom_ma = battery ? (available_mw - system_mw) * 1000.0 / ocv : 0;
    const double regulation = voltage_limit_mv();
    if (terminated_ && ocv < regulation - kRechargeBelowRegMv) terminated_ = false;
    double current = 0;
    if (battery && (regs_[kRegControl0] & kEnChg) && !terminated_) {
      // mV over ohms gives mA. At 4150 mV, (4200 - 4150) / 0.12 = 417 mA, which is below the 1000
      // mA limit, so the phase becomes taper.
      const double constant_voltage_ma = std::max(0.0, (regulation - ocv) / resistance);
      if (ocv < kTrickleBelowMv) {
        p.phase = kTrickle;
        current = kTrickleCurrentMa;
      } else if (ocv < kPrechargeBelowMv) {
        p.phase = kPrecharge;
        // Low six bits times 40 mA; the default 0xC3 gives 3 x 40 = 120 mA.
        current = (regs_[kRegPrechargeControl] & 0x3F) * 40.0;
      } else {
        p.phase = kFast;
        current = charge_limit_ma();
        if (constant_voltage_ma < current) {
          p.phase = kTaper;
          current = constant_voltage_ma;
        }
      }
      // Default 0x05 gives 200 mA. Termination happens only from taper and only while EN_TERM is
      // set; the default 0x0F = 0xA2 has EN_CHG and EN_TERM set and EN_HIZ clear.
      const double termination_ma = (regs_[kRegTermination] & 0x1F) * 40.0;
      if (p.phase == kTaper && current < termination_ma && (regs_[kRegControl0] & kEnTerm)) {
        terminated_ = true;
      }
    }
    if (terminated_) {
      p.phase = kTermination;
      current = 0;
    }
    // This also applies after termination. A negative headroom makes the current negative, so the
    // cell helps the system while input_limited is set.
    if (current > headroom_ma) {
      p.input_limited = true;
      current = headroom_ma;
    }
    p.battery_ma = battery ? current : 0;
    p.vbat_mv = battery ? sim_battery_terminal_mv(p.battery_ma) : 0;
    p.vsys_mv = vsys;
    const double drawn_mw = system_mw + std::max(0.0, p.battery_ma) * p.vbat_mv / 1000.0;
    // Charging power plus system power, taken back through the efficiency, never above the input
    // limit.
    p.input_ma = std::min(input_limit, drawn_mw * 1000.0 / (vbus * kEfficiency));
    return p;
  }

  // Status from the operating point; changes raise their flags.
  void reevaluate(bool raise_flags = true) {
    point_ = evaluate();
    // The USB model sees the new draw at every evaluation.
    sim_usb_set_draw(point_.input_ma);
    std::array<uint8_t, 5> status{};
    // Bits 0 and 1 for VBUS, bit 3 for power good, bit 7 for the input limit. These positions line
    // up with the flag bits tested below.
    status[0] = static_cast<uint8_t>((point_.vbus_present ? 0x03 : 0) | (point_.power_good ? 0x08 : 0) |
                                     (point_.input_limited ? 0x80 : 0));
    // VBUS_STAT 11 in bits 1..4 (0x16), the phase in bits 5..7.
    status[1] = static_cast<uint8_t>((point_.power_good ? kVbusStatPoweredFromVbus << 1 : 0) | point_.phase << 5);
    status[2] = sim_battery_present() ? 0x01 : 0x00;
    // Set when the system rail is at its floor, meaning the cell is below 3500 mV, while the input
    // is good.
    status[3] = point_.vsys_mv <= kSystemMinimumMv + 50 && point_.power_good ? 0x10 : 0x00;
    const double celsius = sim_battery_config().temperature_c;
    // Above 60 C sets bit 0, above 45 C up to 60 C sets bit 1, 0 C up to below 10 C sets bit 2,
    // and below 0 C sets bit 3.
    status[4] = static_cast<uint8_t>((celsius > 60 ? 0x01 : 0) | (celsius > 45 && celsius <= 60 ? 0x02 : 0) |
                                     (celsius < 10 && celsius >= 0 ? 0x04 : 0) | (celsius < 0 ? 0x08 : 0));
    // Only the first three status bytes can raise flags.
    const uint32_t before = regs_[kRegStatus0] | regs_[kRegStatus0 + 1] << 8 | regs_[kRegStatus0 + 2] << 16;
    const uint32_t after = status[0] | status[1] << 8 | status[2] << 16;
    for (size_t i = 0; i < status.size(); ++i) regs_[kRegStatus0 + i] = status[i];
    regs_[kRegFault0] = static_cast<uint8_t>(fault_status & 0xFF);
    regs_[kRegFault0 + 1] = static_cast<uint8_t>(fault_status >> 8);
    const uint32_t changed = before ^ after;
    uint32_t flags = 0;
    // A VBUS change raises both flag bits 0 and 1. Battery presence (status bit 16) maps to flag
    // bit 9, and any change in the phase bits 13..15 maps to flag bit 15.
    if (changed & kFlagVbusPresent) flags |= kFlagVbusPresent | kFlagAc1Present;
    if (changed & kFlagPowerGood) flags |= kFlagPowerGood;
    if (changed & (1U << 16)) flags |= kFlagVbatPresent;
    if (changed & (0x7U << 13)) flags |= kFlagChargeStatus;
    if (raise_flags) raise(flags);
    // The measurement registers follow every evaluation while ADC_EN is set.
    convert();
  }

  // A fault that appears sets its flag (0x26, 0x27); unmasked (0x2C, 0x2D), it pulls INT.
  void raise_faults(uint16_t appeared) {
    if (appeared == 0) return;
    uint16_t unmasked = 0;
    for (int i = 0; i < 2; ++i) {
      // The flag is set whatever the mask; only INT depends on the mask.
      regs_[kRegFaultFlag0 + i] |= static_cast<uint8_t>(appeared >> (8 * i));
      unmasked |= static_cast<uint16_t>((~regs_[kRegFaultMask0 + i] & 0xFF) << (8 * i));
    }
    if (appeared & unmasked) pulse_interrupt();
  }

 public:
  void set_fault_status(uint16_t bits) {
    settle();
    // Only newly set bits count: going from 0x0001 to 0x0003 makes 0x0002 appear.
    const uint16_t appeared = static_cast<uint16_t>(bits & ~fault_status);
    fault_status = bits;
    reevaluate();
    raise_faults(appeared);
  }

 private:
  void raise(uint32_t flags) {
    if (flags == 0) return;
    uint32_t unmasked = 0;
    for (int i = 0; i < 4; ++i) {
      regs_[kRegFlag0 + i] |= static_cast<uint8_t>(flags >> (8 * i));
      unmasked |= static_cast<uint32_t>(~regs_[kRegMask0 + i] & 0xFF) << (8 * i);
    }
    if (flags & unmasked) pulse_interrupt();
  }

  void pulse_interrupt() {
    ++interrupts;
    sim_gpio_drive(kIntPort, kIntPin, SimGpioDrive::Low);
    // Cancelling the pending release keeps the line low for 256 us after the last of back-to-back
    // pulses.
    sim_time_cancel(release_);
    release_ = sim_time_schedule_in(kIntPulseNs, [] { sim_gpio_drive(kIntPort, kIntPin, SimGpioDrive::High); });
  }

  void put16(uint8_t reg, double value) {
    // Going through int32 stores negative values as two's complement: -150 mA is stored as 0xFF6A.
    const auto raw = static_cast<uint16_t>(static_cast<int32_t>(std::lround(value)));
    regs_[reg] = static_cast<uint8_t>(raw >> 8);
    regs_[reg + 1] = static_cast<uint8_t>(raw & 0xFF);
  }

  // The converter's results, while it runs.
  void convert() {
    if (!(regs_[kRegAdcControl] & kAdcEn)) return;
    const double vbus = point_.vbus_present ? sim_usb_voltage_mv() : 0;
    put16(kRegIbusAdc, point_.input_ma);
    put16(kRegIbatAdc, point_.battery_ma);
    put16(kRegVbusAdc, vbus);
    put16(kRegVac1Adc, vbus);
    put16(kRegVbatAdc, point_.vbat_mv);
    put16(kRegVsysAdc, point_.vsys_mv);
    // TS in steps of 0.0976563 percent; 25 C gives 58.93 / 0.0976563, about 603.
    put16(kRegTsAdc, thermistor_percent(sim_battery_config().temperature_c) / 0.0976563);
    // 27 C plus 0.004 C per mA of cell current, in 0.5 C steps: 1000 mA gives 31 C, stored as 62.
    put16(kRegTdieAdc, (27.0 + std::abs(point_.battery_ma) * 0.004) / 0.5);
  }

  // The ship FET: a system power cycle at once; ship mode and shutdown cut the board off
  // unless the input holds it up.
  void apply_power_switch() {
    // Bits 1..2 of 0x11. Value 3 clears them, so it fires once, and requests a CPU reset 1 us
    // later. Values 1 and 2 stay set and halt at any later stop that finds no power good.
    const uint8_t control = (regs_[kRegControl2] >> 1) & 0x3;
    if (control == 0) return;
    if (control == 3) {
      regs_[kRegControl2] &= static_cast<uint8_t>(~0x06);
      sim_time_schedule_in(1000, [] { sim_cpu_reset_request(); });
    } else if (!point_.power_good) {
      sim_time_schedule_in(1000, [] { sim_cpu_halt("charger: power off"); });
    }
  }

  std::array<uint8_t, 256> regs_{};
  uint8_t pointer_ = 0;
  bool pointer_set_ = false;
  bool limits_changed_ = false;
  bool terminated_ = false;
  uint64_t settled_ns_ = 0;
  int usb_watch_ = 0;
  SimEventId release_;
};

// Created on first use; the constructor loads the reset defaults.
Bq25798Model& chip() {
  static Bq25798Model model;
  return model;
}

}  // namespace

void sim_bq25798_attach() { chip().attach(); }
void sim_bq25798_detach() { chip().detach(); }
void sim_bq25798_fail(SimBq25798Fault fault) { chip().fault = fault; }
void sim_bq25798_fail_every(int period) {
  chip().fault = SimBq25798Fault::Flaky;
  chip().fail_period = period < 1 ? 1 : period;
  chip().addressed_ = 0;
}
int sim_bq25798_refused() { return chip().refused; }
void sim_bq25798_set_fault_status(uint16_t bits) { chip().set_fault_status(bits); }
uint8_t sim_bq25798_register(uint8_t reg) { return chip().peek(reg); }
uint32_t sim_bq25798_input_current_limit_ma() { return chip().input_limit_ma(); }
uint32_t sim_bq25798_charge_current_limit_ma() { return chip().charge_limit_ma(); }
uint32_t sim_bq25798_charge_voltage_limit_mv() { return chip().voltage_limit_mv(); }
// Settles first so the value is for the present virtual time.
double sim_bq25798_battery_current_ma() {
  chip().settle();
  return chip().point_.battery_ma;
}
double sim_bq25798_input_current_ma() {
  chip().settle();
  return chip().point_.input_ma;
}
int sim_bq25798_interrupts() { return chip().interrupts; }
