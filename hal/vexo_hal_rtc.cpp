// The RTC runs from the LSE crystal; its calendar registers are BCD, years from 2000.
#include "hal/vexo_hal_rtc.h"

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"

namespace {

// With the 32768 Hz LSE, (127 + 1) x (255 + 1) = 32768, so these two dividers give the calendar
// its 1 Hz tick, the asynchronous one first bringing the clock down to 256 Hz.
constexpr uint32_t kAsynchPrediv = 127;
constexpr uint32_t kSynchPrediv = 255;
constexpr DateTime kFirstStart = {0, 0, 0, 1, 1, 2025, 3};

// Two decimal digits into packed BCD, e.g. 59 gives (5 << 4) | 9 = 0x59; only values from 0 to 99
// fit the calendar fields.
uint32_t to_bcd(uint32_t value) { return (value / 10U) << 4 | (value % 10U); }
// The inverse, e.g. 0x59 gives 5 x 10 + 9 = 59; callers mask out the field before passing it in.
uint8_t from_bcd(uint32_t value) { return static_cast<uint8_t>((value >> 4) * 10U + (value & 0xFU)); }

void enable_backup_writes() {
    // Backup-domain registers, the RTC's among them, take writes only while this bit is set; the
    // loop waits until it reads back set.
    PWR->DBPR |= PWR_DBPR_DBP;
    while(!(PWR->DBPR & PWR_DBPR_DBP)) {
    }
}

// Calendar writes need the write-protection keys and init mode.
void write_calendar(const DateTime& t) {
    RTC->WPR = RTC_WPR_KEY1;
    RTC->WPR = RTC_WPR_KEY2;
    RTC->ICSR |= RTC_ICSR_INIT;
    while(!(RTC->ICSR & RTC_ICSR_INITF)) {
    }
    RTC->TR = to_bcd(t.hour) << 16 | to_bcd(t.minute) << 8 | to_bcd(t.second);
    // The year is kept as two digits from 2000, e.g. 2025 is stored as 0x25; the weekday is a
    // plain 3-bit number at bit 13, not BCD.
    RTC->DR = to_bcd(t.year - 2000U) << 16 | uint32_t{t.weekday} << 13 | to_bcd(t.month) << 8 | to_bcd(t.day);
    // Leaving init mode starts the calendar counting from the values just written.
    RTC->ICSR &= ~RTC_ICSR_INIT;
    RTC->WPR = 0xFF;
}

}  // namespace

extern "C" {

void vexo_hal_rtc_init_early(void) {
    const uint32_t bdcr = RCC->BDCR;
    // Only a backup domain not already clocked from a running LSE is reset; otherwise the calendar
    // kept across resets survives.
    if(!((bdcr & RCC_BDCR_RTCSEL_Msk) == RCC_BDCR_RTCSEL_LSE && (bdcr & RCC_BDCR_LSERDY))) {
        // The PWR clock is needed to set the backup write bit, and is put back as it was
        // afterwards.
        const bool pwr_was_on = RCC->AHB3ENR & RCC_AHB3ENR_PWREN;
        if(!pwr_was_on) RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
        enable_backup_writes();
        // The reset pulse also clears the tamper backup registers, so vexo_hal_rtc_init afterwards
        // finds no magic value and writes the first-start calendar.
        RCC->BDCR |= RCC_BDCR_BDRST;
        RCC->BDCR &= ~RCC_BDCR_BDRST;
        RCC->BDCR = RCC_BDCR_LSEON;  // low drive
        while(!(RCC->BDCR & RCC_BDCR_LSERDY)) {
        }
        RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_RTCSEL_Msk) | RCC_BDCR_RTCSEL_LSE;
        if(!pwr_was_on) RCC->AHB3ENR &= ~RCC_AHB3ENR_PWREN;
    }
    // These run on every start, reset or not: the RTC clock, its register interface clock and that
    // clock in sleep mode.
    RCC->BDCR |= RCC_BDCR_RTCEN;
    RCC->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
    RCC->APB3SMENR |= RCC_APB3SMENR_RTCAPBSMEN;
}

void vexo_hal_rtc_deinit_early(void) {}

void vexo_hal_rtc_init(void) {
    enable_backup_writes();
    RTC->WPR = RTC_WPR_KEY1;
    RTC->WPR = RTC_WPR_KEY2;
    RTC->ICSR |= RTC_ICSR_INIT;
    while(!(RTC->ICSR & RTC_ICSR_INITF)) {
    }
    RTC->CR &= ~RTC_CR_FMT;  // 24-hour
    RTC->PRER = kSynchPrediv << RTC_PRER_PREDIV_S_Pos;
    RTC->PRER = kSynchPrediv << RTC_PRER_PREDIV_S_Pos | kAsynchPrediv << RTC_PRER_PREDIV_A_Pos;
    RTC->ICSR &= ~RTC_ICSR_INIT;
    RTC->WPR = 0xFF;
    TAMP->CR1 = 0;
    TAMP->CR2 = 0;
    TAMP->CR3 = 0;
    // Only a backup register without the magic value, as after a backup-domain reset, gets the
    // first-start calendar; a calendar already running is left alone.
    if(TAMP->BKPR[0] != VEXO_HAL_RTC_INIT_MAGIC) {
        TAMP->BKPR[0] = VEXO_HAL_RTC_INIT_MAGIC;
        write_calendar(kFirstStart);
    }
    VEXO_LOG_I("VexoHalRtc", "Init OK");
}

void vexo_hal_rtc_get_datetime(DateTime* datetime) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(datetime);
    uint32_t tr, dr;
    {
        // Not for interrupt context or masked interrupts; the critical section keeps the TR and DR
        // reads back to back.
        vexo::CriticalSection critical;
        tr = RTC->TR;
        dr = RTC->DR;
    }
    datetime->second = from_bcd(tr & 0x7F);
    datetime->minute = from_bcd((tr >> 8) & 0x7F);
    // The hour mask leaves out bit 22, the PM flag, which stays clear in 24-hour mode.
    datetime->hour = from_bcd((tr >> 16) & 0x3F);
    datetime->day = from_bcd(dr & 0x3F);
    datetime->month = from_bcd((dr >> 8) & 0x1F);
    datetime->weekday = static_cast<uint8_t>((dr >> 13) & 7);
    datetime->year = static_cast<uint16_t>(2000U + from_bcd((dr >> 16) & 0xFF));
}

void vexo_hal_rtc_set_datetime(const DateTime* datetime) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(datetime);
    // The whole unlock, init mode and register write sequence runs without interruption.
    vexo::CriticalSection critical;
    write_calendar(*datetime);
}

uint32_t vexo_hal_rtc_get_timestamp(void) {
    DateTime datetime;
    vexo_hal_rtc_get_datetime(&datetime);
    return datetime_datetime_to_timestamp(&datetime);
}

}  // extern "C"
