#pragma once
// A calendar of day numbers (day 0 = 1 January 1900) and seconds since
// midnight, which the transfer layer uses to convert file times. Valid dates
// run from 1 January 1900 to 31 December 2078, so every day number stays below
// DAY_NUMBER_INVALID. Years below 100 go through the century window
// (Utilities.CenturyWindow).

#include <cstdint>

namespace comm {

constexpr uint16_t DAY_NUMBER_INVALID = 0xFFFF;
constexpr int32_t SECONDS_PER_DAY = 86400;
constexpr uint16_t CALENDAR_FIRST_YEAR = 1900;
constexpr uint16_t CALENDAR_LAST_YEAR = 2078;

struct DateTimeRec {
    uint16_t DayNumber = 0; // days since 1 January 1900
    int32_t Seconds = 0;    // since midnight, 0 to 86399
    friend bool operator==(const DateTimeRec&, const DateTimeRec&) = default;
};

// A year below 100 as a full year through the century window; others as
// they are.
uint16_t WindowYear(uint16_t year);

// Gregorian, except that a year divisible by 4000 is not a leap year.
bool IsLeapYear(uint16_t year);
// 28 to 31, or 0 for a month outside 1 to 12.
uint8_t DaysInMonth(uint8_t month, uint16_t year);
bool ValidDate(uint8_t day, uint8_t month, uint16_t year);
// DAY_NUMBER_INVALID for a date that is not valid.
uint16_t DateToDayNumber(uint8_t day, uint8_t month, uint16_t year);
// DAY_NUMBER_INVALID gives 0, 0, 0.
void DayNumberToDate(uint16_t dayNumber, uint8_t& day, uint8_t& month, uint16_t& year);

// (hours mod 24) h + minutes min + seconds s, wrapped into one day.
int32_t HMSToSeconds(uint16_t hours, uint16_t minutes, uint16_t seconds);
// A negative count (-1 marks "no time") gives 0, 0, 0. Hours are not wrapped.
void SecondsToHMS(int32_t seconds, uint32_t& hours, uint8_t& minutes, uint8_t& secs);

// The distance between two moments in either order: whole days and the
// seconds left over, never negative.
void DateTimeDiff(const DateTimeRec& a, const DateTimeRec& b, uint16_t& days, int32_t& seconds);
// a moved by days and seconds, either of them negative. A moment outside the
// calendar's day numbers comes back as DAY_NUMBER_INVALID with 0 seconds.
void AddDateTime(const DateTimeRec& a, DateTimeRec& result, int32_t days, int32_t seconds);

} // namespace comm
