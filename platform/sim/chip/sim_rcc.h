// Clocks and power of the simulated STM32U5: RCC (oscillators whose ready flags
// follow their enables, the system clock switch, clock gating, the backup-domain
// control register with the LSE and the RTC clock), PWR (voltage scaling, backup
// domain write access, low-power pulls, USB supply), and the plain configuration
// blocks SYSCFG, ICACHE and DBGMCU.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_RCC_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_RCC_H

#include <cstdint>
#include <functional>

// Fault injection. The HSE stops: with clock security on, the NMI is raised.
void sim_rcc_inject_hse_failure();
// The LSE clock-security system detects a failure (raised on the tamper line when
// clock security is on); `lse_recovers` leaves LSERDY set.
void sim_rcc_inject_lse_failure(bool lse_recovers);

// True when the backup-domain registers accept writes (PWR DBPR.DBP).
bool sim_pwr_backup_writable();

// A peripheral model's reset: called when software sets `bit` of the RCC reset
// register at `offset` (offsetof(RCC_TypeDef, APB1RSTR1) ...).
void sim_rcc_on_reset(uint32_t offset, uint32_t bit, std::function<void()> reset);

// Backup-domain part of RCC (BDCR) for the board's saved state.
uint32_t sim_rcc_backup_control();
void sim_rcc_set_backup_control(uint32_t bdcr);

#endif
