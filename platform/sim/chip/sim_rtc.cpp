/*
 * Models the RTC calendar, the tamper block's registers and the backup SRAM as register models on
 * the simulator's register bus. The calendar is held as seconds since 2000-01-01 plus a separate
 * weekday, and it advances lazily. Each refresh turns the LSE ticks that passed in virtual time
 * since the last anchor into whole seconds through the PRER dividers, and carries the remainder
 * forward. Reads of TR and DR build BCD from that count. Writes go through the WPR key sequence
 * and init mode: entering init copies the count into the latches, and leaving init loads them
 * back. Saving and restoring state serialise the count, the weekday, both register blocks, the
 * SRAM and RCC's backup control word, in that order.
 */
#include "platform/sim/chip/sim_rtc.h"

#include <cstring>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/board/sim_board.h"
#include "platform/sim/chip/sim_rcc.h"
#include "platform/sim/sim_time.h"

RTC_TypeDef sim_RTC;
TAMP_TypeDef sim_TAMP;
alignas(8) uint8_t sim_BKPSRAM[BKPSRAM_SIZE];

namespace {

// With PRER at its reset value (PREDIV_A 127, PREDIV_S 255), the divider is 128 * 256 = 32768
// ticks, so the calendar gains one second per virtual second.
constexpr uint64_t kLseHz = 32768;
constexpr uint32_t kPrerReset = 0x007F00FF;
constexpr uint32_t kDrReset = 0x00002101;  // 2000-01-01, Monday

// Puts the tens digit in the high nibble and the units in the low nibble, so 59 becomes 0x59;
// meaningful only for 0...99.
uint32_t bcd(int value) { return static_cast<uint32_t>((value / 10) << 4 | (value % 10)); }
// The inverse of bcd: 0x59 gives 5 * 10 + 9 = 59.
int from_bcd(uint32_t value) { return static_cast<int>((value >> 4) * 10 + (value & 0xF)); }

bool leap(int year) { return year % 4 == 0; }  // 2000 ... 2099
// Expects month 1...12 because it indexes kDays[month - 1]; load_from_registers clamps the month
// before it gets here.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Seconds since 2000-01-01 00:00:00 and back.
uint64_t to_seconds(const SimRtcDateTime& t) {
  // Adds whole years, then the whole months of the target year, then the days. For example, year
  // 2001, month 3, day 2 gives 366 + 31 + 28 + 1 = 426 days.
  uint64_t days = 0;
  for (int y = 2000; y < t.year; ++y) days += leap(y) ? 366 : 365;
  for (int m = 1; m < t.month; ++m) days += static_cast<uint64_t>(days_in_month(t.year, m));
  days += static_cast<uint64_t>(t.day - 1);
  return ((days * 24 + static_cast<uint64_t>(t.hour)) * 60 + static_cast<uint64_t>(t.minute)) * 60 +
         static_cast<uint64_t>(t.second);
}

// Strips seconds, minutes and hours, then subtracts whole years and then whole months from the day
// count. For example, 366 days lands on year 2001, month 1, day 1. The weekday stays 0 here, so
// callers fill it in themselves.
SimRtcDateTime from_seconds(uint64_t seconds) {
  SimRtcDateTime t{};
  t.second = static_cast<int>(seconds % 60);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.hour = static_cast<int>(seconds / 3600 % 24);
  uint64_t days = seconds / 86400;
  t.year = 2000;
  while (days >= static_cast<uint64_t>(leap(t.year) ? 366 : 365)) days -= leap(t.year++) ? 366 : 365;
  t.month = 1;
  while (days >= static_cast<uint64_t>(days_in_month(t.year, t.month))) {
    days -= static_cast<uint64_t>(days_in_month(t.year, t.month++));
  }
  t.day = static_cast<int>(days) + 1;
  return t;
}

// Multiplies before dividing so that fractions of a second in virtual time still count toward
// whole LSE ticks.
uint64_t lse_ticks() { return sim_time_now_ns() * kLseHz / 1000000000ULL; }

class RtcModel : public SimRegisterModel {
 public:
  RtcModel() {
    // Registers take their reset values before the block is attached to the bus.
    reset();
    sim_reg_attach(&sim_RTC, sizeof sim_RTC, this);
  }

  void reset() {
    std::memset(static_cast<void*>(&sim_RTC), 0, sizeof sim_RTC);
    sim_RTC.PRER.latch = kPrerReset;
    sim_RTC.DR.latch = kDrReset;
    sim_RTC.ICSR.latch = 0x7;
    seconds_ = 0;
    weekday_ = 1;
    residual_ = 0;
    // Anchoring at the current tick makes the calendar ignore any time that passed before the
    // reset.
    anchor_ = lse_ticks();
    key_state_ = 0;
  }

  // The calendar counts only when all four hold: RTCEN is set, LSE is the selected clock, LSERDY
  // is set, and INITF is clear.
  bool running() const {
    const uint32_t bdcr = sim_rcc_backup_control();
    return (bdcr & RCC_BDCR_RTCEN) && (bdcr & RCC_BDCR_RTCSEL_Msk) == RCC_BDCR_RTCSEL_LSE &&
           (bdcr & RCC_BDCR_LSERDY) && !(sim_RTC.ICSR.latch & RTC_ICSR_INITF);
  }

  // Brings the calendar up to now.
  void refresh() {
    const uint64_t now = lse_ticks();
    if (running()) {
      const uint32_t prer = sim_RTC.PRER.latch;
      // The number of LSE ticks per calendar second is (PREDIV_A + 1) * (PREDIV_S + 1).
      const uint64_t divider = (((prer >> RTC_PRER_PREDIV_A_Pos) & 0x7F) + 1) * ((prer & 0x7FFF) + 1);
      residual_ += now - anchor_;
      // Only whole seconds are added, and the remainder carries to the next refresh. For example,
      // with a divider of 32768, 50000 ticks adds 1 second and keeps 17232.
      const uint64_t whole = residual_ / divider;
      residual_ %= divider;
      const uint64_t days_before = seconds_ / 86400;
      seconds_ += whole;
      // The weekday steps once for each midnight the count crosses. For example, weekday 7 at
      // 23:59:59 plus one second gives (6 + 1) % 7 + 1 = 1.
      weekday_ = static_cast<int>((static_cast<uint64_t>(weekday_ - 1) + seconds_ / 86400 - days_before) % 7) + 1;
    }
    // The anchor moves even while stopped, so time spent not running is dropped rather than
    // counted later.
    anchor_ = now;
  }

  SimRtcDateTime now() {
    // Refreshes first so the result is current. The weekday comes from its own counter because
    // from_seconds does not compute it.
    refresh();
    SimRtcDateTime t = from_seconds(seconds_);
    t.weekday = weekday_;
    return t;
  }

  void set(const SimRtcDateTime& t) {
    // The refresh moves the anchor to now, so ticks that passed before the set are not added to
    // the new time. Clearing the residual makes the new second start whole.
    refresh();
    seconds_ = to_seconds(t);
    weekday_ = t.weekday;
    residual_ = 0;
  }

  // The calendar follows the clock; the rest reads its latch.
  SimReadKind read_kind(uint32_t offset) override {
    return offset == offsetof(RTC_TypeDef, TR) || offset == offsetof(RTC_TypeDef, DR) ? SimReadKind::Clock
                                                                                        : SimReadKind::Stable;
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    const bool init = sim_RTC.ICSR.latch & RTC_ICSR_INITF;
    // In init mode, TR and DR read their latches, which hold the values written by freeze or by
    // software.
    if (offset == offsetof(RTC_TypeDef, TR) && !init) {
      const SimRtcDateTime t = now();
      // Hours go in bits 16 and up, minutes in bits 8 and up, seconds at the bottom. For example,
      // 13:05:09 reads as 0x130509.
      return bcd(t.hour) << 16 | bcd(t.minute) << 8 | bcd(t.second);
    }
    if (offset == offsetof(RTC_TypeDef, DR) && !init) {
      const SimRtcDateTime t = now();
      // The year offset from 2000 sits at bit 16, the weekday in bits 13...15, the month at bit 8
      // and the day at the bottom, each in BCD except the weekday.
      return bcd(t.year - 2000) << 16 | static_cast<uint32_t>(t.weekday) << 13 | bcd(t.month) << 8 | bcd(t.day);
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    // Without backup-domain write access, every RTC register keeps its latched value, WPR
    // included.
    if (!sim_pwr_backup_writable()) return latched;
    if (offset == offsetof(RTC_TypeDef, WPR)) {
      // KEY1 followed by KEY2 on consecutive writes reaches state 2 (unlocked). Any other value,
      // including a further write after unlocking, returns the state to 0. WPR itself always
      // latches 0.
      key_state_ = key_state_ == 0 && value == RTC_WPR_KEY1 ? 1 : key_state_ == 1 && value == RTC_WPR_KEY2 ? 2 : 0;
      return 0;
    }
    const bool unlocked = key_state_ == 2;
    const bool init = sim_RTC.ICSR.latch & RTC_ICSR_INITF;
    switch (offset) {
      case offsetof(RTC_TypeDef, ICSR): {
        if (!unlocked) return latched;
        // Bits other than INIT and INITF are kept from the latch. INITF is rebuilt below, and RSF
        // is cleared only by writing it as 0.
        uint32_t next = (latched & ~(RTC_ICSR_INIT | RTC_ICSR_INITF)) | (value & RTC_ICSR_INIT);
        if (!(value & RTC_ICSR_RSF)) next &= ~RTC_ICSR_RSF;
        // On entering init, the count is brought up to date before the calendar is copied into TR
        // and DR. Setting INITF then makes running() false, so the calendar stops.
        if ((value & RTC_ICSR_INIT) && !init) {
          refresh();
          freeze();
          next |= RTC_ICSR_INITF;
        } else if (value & RTC_ICSR_INIT) {
          next |= RTC_ICSR_INITF;
        } else if (init) {
          load_from_registers();
          anchor_ = lse_ticks();
          next |= RTC_ICSR_RSF | RTC_ICSR_INITS;
        }
        return next;
      }
      // TR, DR and PRER take writes only when unlocked and in init mode. The masks drop the
      // reserved bits.
      case offsetof(RTC_TypeDef, TR): return unlocked && init ? value & 0x007F7F7F : latched;
      case offsetof(RTC_TypeDef, DR): return unlocked && init ? value & 0x00FFFF3F : latched;
      case offsetof(RTC_TypeDef, PRER): return unlocked && init ? value & 0x007F7FFF : latched;
      default: return unlocked ? value : latched;
    }
  }

 private:
  // Init mode shows the calendar as it stood; writes go to the registers.
  void freeze() {
    // Uses seconds_ as it stands, so the caller must refresh first; the ICSR path does this.
    const SimRtcDateTime t = from_seconds(seconds_);
    sim_RTC.TR.latch = bcd(t.hour) << 16 | bcd(t.minute) << 8 | bcd(t.second);
    sim_RTC.DR.latch =
        bcd(t.year - 2000) << 16 | static_cast<uint32_t>(weekday_) << 13 | bcd(t.month) << 8 | bcd(t.day);
  }

  void load_from_registers() {
    const uint32_t tr = sim_RTC.TR.latch, dr = sim_RTC.DR.latch;
    SimRtcDateTime t{};
    t.second = from_bcd(tr & 0x7F);
    t.minute = from_bcd((tr >> 8) & 0x7F);
    t.hour = from_bcd((tr >> 16) & 0x3F);
    // A day past the month's end is not clamped: to_seconds adds it as extra days, so it rolls
    // into the following month.
    t.day = from_bcd(dr & 0x3F);
    t.month = from_bcd((dr >> 8) & 0x1F);
    t.year = 2000 + from_bcd((dr >> 16) & 0xFF);
    // The weekday is taken as written, 0...7, without a range check.
    t.weekday = static_cast<int>((dr >> 13) & 7);
    // Month and day are forced into range so that days_in_month indexes kDays within bounds.
    if (t.month < 1 || t.month > 12) t.month = 1;
    if (t.day < 1) t.day = 1;
    seconds_ = to_seconds(t);
    weekday_ = t.weekday;
    residual_ = 0;
  }

 public:
  uint64_t seconds_ = 0;
  int weekday_ = 1;
  uint64_t residual_ = 0;  // LSE ticks towards the next second
  uint64_t anchor_ = 0;    // LSE tick count of the last refresh
  // 0 means locked, 1 means KEY1 was seen, 2 means unlocked.
  int key_state_ = 0;
};

// Backup registers and tamper configuration: writable with backup-domain access.
class TampModel : public SimRegisterModel {
 public:
  TampModel() {
    std::memset(static_cast<void*>(&sim_TAMP), 0, sizeof sim_TAMP);
    sim_reg_attach(&sim_TAMP, sizeof sim_TAMP, this);
  }
  uint32_t write(uint32_t, uint32_t value, uint32_t latched) override {
    // Every offset is treated alike, so each backup and tamper register stores any value while
    // backup access is allowed.
    return sim_pwr_backup_writable() ? value : latched;
  }
};

RtcModel& rtc() {
  static RtcModel model;
  return model;
}
TampModel& tamp() {
  static TampModel model;
  return model;
}
// Taking these references at static initialisation builds both models, and attaches their
// registers, before any firmware code runs.
[[maybe_unused]] RtcModel& g_rtc = rtc();
[[maybe_unused]] TampModel& g_tamp = tamp();

}  // namespace

SimRtcDateTime sim_rtc_now() { return rtc().now(); }
void sim_rtc_set(const SimRtcDateTime& datetime) { rtc().set(datetime); }
bool sim_rtc_is_running() { return rtc().running(); }

void sim_rtc_backup_domain_reset() {
  rtc().reset();
  // The call ensures the tamper model exists before its registers are cleared. sim_BKPSRAM is left
  // untouched.
  tamp();
  std::memset(static_cast<void*>(&sim_TAMP), 0, sizeof sim_TAMP);
}

void sim_rtc_state_write(std::string& out) {
  RtcModel& m = rtc();
  // Refreshes so that the saved seconds include the time elapsed so far. The residual and the
  // anchor are not saved. sim_rtc_state_read must read the fields in this same order.
  m.refresh();
  const uint32_t bdcr = sim_rcc_backup_control();
  sim_state_put(out, &bdcr, sizeof bdcr);
  sim_state_put(out, &m.seconds_, sizeof m.seconds_);
  sim_state_put(out, &m.weekday_, sizeof m.weekday_);
  sim_state_put(out, &sim_RTC, sizeof sim_RTC);
  sim_state_put(out, &sim_TAMP, sizeof sim_TAMP);
  sim_state_put(out, sim_BKPSRAM, sizeof sim_BKPSRAM);
}

bool sim_rtc_state_read(const std::string& in, size_t& at) {
  RtcModel& m = rtc();
  tamp();
  uint32_t bdcr = 0;
  // Fields are read in the written order, straight into the live model and register blocks.
  if (!sim_state_get(in, at, &bdcr, sizeof bdcr) || !sim_state_get(in, at, &m.seconds_, sizeof m.seconds_) ||
      !sim_state_get(in, at, &m.weekday_, sizeof m.weekday_) || !sim_state_get(in, at, &sim_RTC, sizeof sim_RTC) ||
      !sim_state_get(in, at, &sim_TAMP, sizeof sim_TAMP) ||
      !sim_state_get(in, at, sim_BKPSRAM, sizeof sim_BKPSRAM)) {
    return false;
  }
  // The calendar resumes from the saved second with no fractional ticks, counting from now. The
  // key state resets, so the RTC comes back write-protected.
  sim_rcc_set_backup_control(bdcr);
  m.residual_ = 0;
  m.anchor_ = lse_ticks();
  m.key_state_ = 0;
  return true;
}
