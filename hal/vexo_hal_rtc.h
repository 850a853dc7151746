/* The real-time clock: calendar time kept in the backup domain across resets. */
#ifndef KESTRUM_HAL_VEXO_HAL_RTC_H
#define KESTRUM_HAL_VEXO_HAL_RTC_H

#include <stdint.h>

#include "core/datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a calendar that has been set once (first tamper backup register). */
#define VEXO_HAL_RTC_INIT_MAGIC 4337U

void vexo_hal_rtc_init_early(void);
void vexo_hal_rtc_deinit_early(void);
/* Prescalers for 1 Hz; a calendar never set starts at 2025-01-01 00:00:00. */
void vexo_hal_rtc_init(void);
void vexo_hal_rtc_get_datetime(DateTime* datetime);
void vexo_hal_rtc_set_datetime(const DateTime* datetime);
/* Seconds since 1970 of the calendar time. */
uint32_t vexo_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif

#endif
