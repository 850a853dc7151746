/*
 * Turns a broken-down DateTime into seconds since 1970. It adds the whole years from 1970 on, then
 * the earlier months of the record's own year using that year's leap row, then the remaining days,
 * hours, minutes and seconds.
 */
#include "core/datetime.h"

#include "core/check.h"

namespace {

constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kSecondsPerHour = 60 * kSecondsPerMinute;
constexpr uint32_t kSecondsPerDay = 24 * kSecondsPerHour;
constexpr uint16_t kEpochYear = 1970;

} // namespace

const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool datetime_is_leap_year(uint16_t year) {
    // 2000 is a leap year because it is divisible by 400, while 1900 is not, being divisible by
    // 100 but not by 400.
    return (((year % 4) == 0) && ((year % 100) != 0)) || ((year % 400) == 0);
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    vexo_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1];
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    vexo_check(datetime);

    // The year counters are bytes: the 32-bit result runs out (in 2106) long before
    // either of them could.
    uint8_t leap_years = 0;
    uint8_t other_years = 0;
    for(uint16_t year = kEpochYear; year < datetime->year; year++) {
        if(datetime_is_leap_year(year)) {
            leap_years++;
        } else {
            other_years++;
        }
    }

    // For year 1973, 1972 is the one leap year, so the years give (366 + 2 * 365) * 86400 =
    // 94694400 seconds.
    uint32_t timestamp = (leap_years * 366U + other_years * 365U) * kSecondsPerDay;

    const bool leap_year = datetime_is_leap_year(datetime->year);
    for(uint8_t month = 1; month < datetime->month; month++) {
        timestamp += datetime_get_days_per_month(leap_year, month) * kSecondsPerDay;
    }

    // Days count from 1, so the first of a month adds nothing here.
    timestamp += (datetime->day - 1U) * kSecondsPerDay;
    timestamp += datetime->hour * kSecondsPerHour;
    timestamp += datetime->minute * kSecondsPerMinute;
    timestamp += datetime->second;
    return timestamp;
}
