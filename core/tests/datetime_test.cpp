/*
 * Checks the calendar helpers: turning a broken-down DateTime into an unsigned 32-bit Unix
 * timestamp, the Gregorian leap-year rule, and days per month. It also checks that a null DateTime
 * or a month outside 1..12 fails its check. The timestamp cases cover the epoch, both century leap
 * rules, the signed 32-bit limit and the last second a uint32_t holds.
 */
#include "core/datetime.h"

#include <gtest/gtest.h>

namespace {

struct TimestampCase {
    // From the case values, the initialiser order is hour, minute, second, day, month, year,
    // weekday. For example, {12, 34, 56, 29, 2, 2024, 4} is 2024-02-29 12:34:56, and 1970-01-01 is
    // weekday 4.
    DateTime datetime;
    uint32_t timestamp;
};

// Reference values from the host's timegm.
const TimestampCase kTimestampCases[] = {
    {{0, 0, 0, 1, 1, 1970, 4}, 0},
    {{0, 0, 0, 1, 1, 2000, 6}, 946684800},
    {{0, 0, 0, 1, 3, 2000, 3}, 951868800},          // 2000 is a leap year (divisible by 400)
    {{12, 34, 56, 29, 2, 2024, 4}, 1709210096},     // leap day itself
    {{23, 59, 59, 31, 12, 2023, 0}, 1704067199},    // last second before a leap year
    {{3, 14, 7, 19, 1, 2038, 2}, 2147483647},       // signed 32-bit limit
    {{0, 0, 0, 1, 3, 2100, 1}, 4107542400},         // 2100 is not a leap year
    {{6, 28, 15, 7, 2, 2106, 0}, 4294967295},       // last representable second
};

TEST(DateTime, TimestampMatchesCalendar) {
    for(const TimestampCase& test : kTimestampCases) {
        EXPECT_EQ(datetime_datetime_to_timestamp(&test.datetime), test.timestamp)
            << test.datetime.year << "-" << int(test.datetime.month) << "-"
            << int(test.datetime.day);
    }
}

TEST(DateTime, LeapYearRule) {
    EXPECT_TRUE(datetime_is_leap_year(2024));
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_FALSE(datetime_is_leap_year(2100));
    EXPECT_FALSE(datetime_is_leap_year(2023));
}

TEST(DateTime, DaysPerMonth) {
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(true, 1), 31);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);
    // Summing all twelve months for both flags gives 365 and 366 only when the table is right as a
    // whole, so a wrong count in any one month shows up, not just in February.
    int days_in_year[2] = {0, 0};
    for(uint8_t month = 1; month <= 12; month++) {
        days_in_year[0] += datetime_get_days_per_month(false, month);
        days_in_year[1] += datetime_get_days_per_month(true, month);
    }
    EXPECT_EQ(days_in_year[0], 365);
    EXPECT_EQ(days_in_year[1], 366);
}

// Months 0 and 13 are the values just outside 1..12, so both ends of the range check are
// exercised.
TEST(DateTimeDeathTest, MisuseIsFatal) {
    EXPECT_DEATH(datetime_datetime_to_timestamp(nullptr), "vexo_check failed");
    EXPECT_DEATH(datetime_get_days_per_month(false, 0), "vexo_check failed");
    EXPECT_DEATH(datetime_get_days_per_month(false, 13), "vexo_check failed");
}

} // namespace
