// The backup domain of the simulated STM32U5: the RTC calendar (running from the
// LSE in virtual time, BCD time and date registers, write protection and init
// mode), the tamper block with its 32 backup registers, and the backup SRAM.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_RTC_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_RTC_H

#include <cstddef>
#include <cstdint>
#include <string>

struct SimRtcDateTime {
  int year;  // 2000 ... 2099
  int month, day, hour, minute, second;
  int weekday;  // 1 Monday ... 7 Sunday
};

SimRtcDateTime sim_rtc_now();
void sim_rtc_set(const SimRtcDateTime& datetime);
// The calendar counts while the RTC is enabled and clocked by a running LSE.
bool sim_rtc_is_running();

// A backup-domain reset (RCC BDCR.BDRST): RTC and backup registers to their reset
// values; backup SRAM is kept.
void sim_rtc_backup_domain_reset();

// Backup domain for the board's saved state (calendar, registers, backup SRAM).
void sim_rtc_state_write(std::string& out);
bool sim_rtc_state_read(const std::string& in, size_t& at);

#endif
