/* Calendar time: the broken-down date and time the real-time clock keeps, and its
 * conversion to seconds since 1970 for file timestamps. */
#ifndef KESTRUM_CORE_DATETIME_H
#define KESTRUM_CORE_DATETIME_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;   /* 0 to 23 */
    uint8_t minute; /* 0 to 59 */
    uint8_t second; /* 0 to 59 */
    uint8_t day;    /* 1 to 31 */
    uint8_t month;  /* 1 to 12 */
    uint16_t year;
    uint8_t weekday;
} DateTime;

/* Days of each month, indexed [leap year][month - 1]. */
extern const uint8_t datetime_days_per_month[2][12];

/* Seconds since 1970-01-01 00:00:00, without any time zone. Fatal without a record. */
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);

/* Divisible by 4 and not by 100, or divisible by 400. */
bool datetime_is_leap_year(uint16_t year);

/* Days in `month` (1 to 12, anything else is fatal). */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

#ifdef __cplusplus
}
#endif

#endif
