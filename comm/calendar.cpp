/*
 * Converts between calendar dates and 16-bit day numbers, and does arithmetic on moments made of a
 * day number and seconds. Dates pass through the century window and a validity check before they
 * are counted, and the way back inverts the same March-based formula. Bad input gives
 * DAY_NUMBER_INVALID or zeros, not an error status. The only outside state read is
 * Utilities.CenturyWindow.
 */
#include "comm/calendar.h"

#include "comm/utilities.h"

namespace comm {

namespace {

// Day numbers of the first two months of 1900, which the March-based count
// below cannot express: 1900 has no 29 February, but the count's four-year
// cycle would give it one.
constexpr int32_t LAST_DAY_OF_JANUARY_1900 = 30;
constexpr int32_t LAST_DAY_OF_FEBRUARY_1900 = 58;
constexpr int32_t DAYS_PER_FOUR_YEARS = 1461;
constexpr int32_t DAYS_PER_FIVE_MONTHS = 153; // March to July, and August to December

} // namespace

uint16_t WindowYear(uint16_t year) {
    if (year >= 100) return year;
    const uint16_t in1900s = static_cast<uint16_t>(1900 + year);
    // With a window of 1950, year 49 becomes 2049 and year 50 becomes 1950.
    return in1900s < Utilities.CenturyWindow ? static_cast<uint16_t>(2000 + year) : in1900s;
}

bool IsLeapYear(uint16_t year) {
    if (year % 4 != 0) return false;
    // Must come before the 400 test, which 4000 would pass.
    if (year % 4000 == 0) return false;
    if (year % 100 != 0) return true;
    return year % 400 == 0;
}

uint8_t DaysInMonth(uint8_t month, uint16_t year) {
    switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12: return 31;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return IsLeapYear(WindowYear(year)) ? 29 : 28;
    default: return 0;
    }
}

bool ValidDate(uint8_t day, uint8_t month, uint16_t year) {
    // Windowing again in DaysInMonth is harmless, since a year of 100 or more passes through
    // unchanged.
    const uint16_t y = WindowYear(year);
    if (day < 1 || y < CALENDAR_FIRST_YEAR || y > CALENDAR_LAST_YEAR || month < 1 || month > 12) return false;
    return day <= DaysInMonth(month, y);
}

uint16_t DateToDayNumber(uint8_t day, uint8_t month, uint16_t year) {
    if (!ValidDate(day, month, year)) return DAY_NUMBER_INVALID;
    const int32_t y = WindowYear(year);
    if (y == CALENDAR_FIRST_YEAR && month == 1) return static_cast<uint16_t>(day - 1);
    if (y == CALENDAR_FIRST_YEAR && month == 2) return static_cast<uint16_t>(day + LAST_DAY_OF_JANUARY_1900);
    // Months counted from March, so the leap day is the last day of a year.
    int32_t m = month - 3;
    int32_t years = y - CALENDAR_FIRST_YEAR;
    // January and February become months 10 and 11 of the year before.
    if (m < 0) {
        m += 12;
        --years;
    }
    // The division by 4 puts a leap day at the end of every fourth March-based year; 2000 is a
    // leap year, so no century correction is needed up to 2078. 1 January 1901 has m = 10 and
    // years = 0, giving 0 + 306 + 1 + 58 = 365.
    const int32_t n = years * DAYS_PER_FOUR_YEARS / 4 + (DAYS_PER_FIVE_MONTHS * m + 2) / 5 + day +
                      LAST_DAY_OF_FEBRUARY_1900;
    return static_cast<uint16_t>(n);
}

void DayNumberToDate(uint16_t dayNumber, uint8_t& day, uint8_t& month, uint16_t& year) {
    if (dayNumber == DAY_NUMBER_INVALID) {
        day = month = 0;
        year = 0;
        return;
    }
    const int32_t n = dayNumber;
    if (n <= LAST_DAY_OF_FEBRUARY_1900) {
        year = CALENDAR_FIRST_YEAR;
        if (n <= LAST_DAY_OF_JANUARY_1900) {
            month = 1;
            day = static_cast<uint8_t>(n + 1);
        } else {
            month = 2;
            day = static_cast<uint8_t>(n - LAST_DAY_OF_JANUARY_1900);
        }
        return;
    }
    // Inverts the count in quarter days; the -1 keeps a leap day in the year it ends. For n = 365,
    // t is 1227, so years is 0, then t becomes 1532, m is 10 and day is 1, which the step below
    // turns into January 1901.
    int32_t t = 4 * (n - LAST_DAY_OF_FEBRUARY_1900) - 1;
    int32_t years = t / DAYS_PER_FOUR_YEARS;
    t = ((t % DAYS_PER_FOUR_YEARS) / 4) * 5 + 2;
    int32_t m = t / DAYS_PER_FIVE_MONTHS;
    day = static_cast<uint8_t>((t % DAYS_PER_FIVE_MONTHS + 5) / 5);
    if (m > 9) {
        m -= 9;
        ++years;
    } else {
        m += 3;
    }
    month = static_cast<uint8_t>(m);
    year = static_cast<uint16_t>(years + CALENDAR_FIRST_YEAR);
}

int32_t HMSToSeconds(uint16_t hours, uint16_t minutes, uint16_t seconds) {
    // 23:59:60 wraps to 0.
    return ((hours % 24) * 3600 + minutes * 60 + seconds) % SECONDS_PER_DAY;
}

void SecondsToHMS(int32_t seconds, uint32_t& hours, uint8_t& minutes, uint8_t& secs) {
    if (seconds < 0) {
        hours = 0;
        minutes = secs = 0;
        return;
    }
    hours = static_cast<uint32_t>(seconds / 3600);
    minutes = static_cast<uint8_t>(seconds % 3600 / 60);
    secs = static_cast<uint8_t>(seconds % 60);
}

void DateTimeDiff(const DateTimeRec& a, const DateTimeRec& b, uint16_t& days, int32_t& seconds) {
    const bool aFirst = a.DayNumber < b.DayNumber || (a.DayNumber == b.DayNumber && a.Seconds <= b.Seconds);
    const DateTimeRec& earlier = aFirst ? a : b;
    const DateTimeRec& later = aFirst ? b : a;
    int32_t d = later.DayNumber - earlier.DayNumber;
    int32_t s = later.Seconds - earlier.Seconds;
    // Borrows a day: from day 10 at 86000 s to day 11 at 100 s is 0 days and 500 s.
    if (s < 0) {
        --d;
        s += SECONDS_PER_DAY;
    }
    days = static_cast<uint16_t>(d);
    seconds = s;
}

void AddDateTime(const DateTimeRec& a, DateTimeRec& result, int32_t days, int32_t seconds) {
    if (a.DayNumber == DAY_NUMBER_INVALID) {
        result = {DAY_NUMBER_INVALID, 0};
        return;
    }
    // 64 bits and floor division: any mix of signs and sizes moves whole days
    // into the day number and leaves 0 to 86399 seconds.
    int64_t day = static_cast<int64_t>(a.DayNumber) + days;
    int64_t secs = static_cast<int64_t>(a.Seconds) + seconds;
    int64_t carry = secs / SECONDS_PER_DAY;
    secs %= SECONDS_PER_DAY;
    // C++ division truncates toward zero, so a negative remainder takes one more day: 100 s moved
    // by -200 s gives 86300 s on the day before.
    if (secs < 0) {
        secs += SECONDS_PER_DAY;
        --carry;
    }
    day += carry;
    if (day < 0 || day >= DAY_NUMBER_INVALID) {
        result = {DAY_NUMBER_INVALID, 0};
        return;
    }
    result = {static_cast<uint16_t>(day), static_cast<int32_t>(secs)};
}

} // namespace comm
