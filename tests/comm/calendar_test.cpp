/*
 * Checks the conversions between dates, day numbers and seconds of the day. Day number 0 is 1
 * January 1900 and the calendar ends with 31 December 2078; a DateTimeRec joins a day number to
 * the seconds into that day. Tables of known cases are backed by a sweep of the whole range
 * against std::chrono. Two-digit years depend on the shared Utilities.CenturyWindow, so the test
 * that changes it must put it back.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "comm/calendar.h"
#include "comm/utilities.h"

namespace comm {
namespace {

struct Date {
    uint8_t day;
    uint8_t month;
    uint16_t year;
};

TEST(CalendarTest, DayNumbersOfKnownDatesAndBack) {
    // 1 January 1970 is 70 years of 365 days, 25550, plus the 17 leap days of 1904 to 1968: 25567.
    // 1900 has no leap day, so 28 February is 58 and 1 March 59.
    const struct {
        Date date;
        uint16_t number;
    } rows[] = {
        {{1, 1, 1900}, 0},     {{31, 1, 1900}, 30},   {{28, 2, 1900}, 58},    {{1, 3, 1900}, 59},
        {{1, 1, 1970}, 25567}, {{1, 1, 1980}, 29219}, {{29, 2, 2000}, 36583}, {{31, 12, 2078}, 65378},
    };
    for (const auto& row : rows) {
        const Date& d = row.date;
        // The casts make the day and month print as numbers; a uint8_t would print as a character.
        SCOPED_TRACE(testing::Message() << int(d.day) << "." << int(d.month) << "." << d.year);
        EXPECT_EQ(DateToDayNumber(d.day, d.month, d.year), row.number);
        Date back{};
        DayNumberToDate(row.number, back.day, back.month, back.year);
        EXPECT_EQ(back.day, d.day);
        EXPECT_EQ(back.month, d.month);
        EXPECT_EQ(back.year, d.year);
    }
}

// Every day of the calendar against the standard library's civil calendar,
// both ways.
TEST(CalendarTest, EveryDayMatchesTheCivilCalendar) {
    using namespace std::chrono;
    const sys_days origin = year{1900} / January / 1;
    const uint16_t last = DateToDayNumber(31, 12, 2078);
    for (uint32_t n = 0; n <= last; ++n) {
        const year_month_day ymd{origin + days{n}};
        const Date expect{static_cast<uint8_t>(unsigned(ymd.day())),
                          static_cast<uint8_t>(unsigned(ymd.month())),
                          static_cast<uint16_t>(int(ymd.year()))};
        Date got{};
        DayNumberToDate(static_cast<uint16_t>(n), got.day, got.month, got.year);
        // Stops at the first wrong day, since one slip in the leap rule would otherwise report a
        // failure for thousands of days after it.
        ASSERT_TRUE(got.day == expect.day && got.month == expect.month && got.year == expect.year)
            << "day number " << n << " gave " << int(got.day) << "." << int(got.month) << "." << got.year;
        ASSERT_EQ(DateToDayNumber(expect.day, expect.month, expect.year), n);
    }
}

TEST(CalendarTest, InvalidDayNumberGivesZeroDate) {
    // Starts with nonzero fields, so the zeros must come from the call.
    Date d{9, 9, 9};
    DayNumberToDate(DAY_NUMBER_INVALID, d.day, d.month, d.year);
    EXPECT_EQ(d.day + d.month + d.year, 0);
}

TEST(CalendarTest, LeapYears) {
    // 4000 and 8000 divide by 400, yet are expected not to be leap years: the rule tested here
    // goes further than the Gregorian one.
    const struct {
        uint16_t year;
        bool leap;
    } rows[] = {{1900, false}, {1996, true}, {1999, false}, {2000, true},
                {2100, false}, {2400, true}, {4000, false}, {8000, false}};
    for (const auto& row : rows)
        EXPECT_EQ(IsLeapYear(row.year), row.leap) << row.year;
}

TEST(CalendarTest, ValidDates) {
    // The last two rows use two-digit years: 96 is taken as 1996, a leap year, and 0 as 1900,
    // which is not one.
    const struct {
        Date date;
        bool valid;
    } rows[] = {
        {{29, 2, 1900}, false}, {{28, 2, 1900}, true},   {{29, 2, 2000}, true}, {{31, 12, 2078}, true},
        {{1, 1, 2079}, false},  {{31, 12, 1899}, false}, {{0, 1, 1990}, false}, {{32, 1, 1990}, false},
        {{31, 4, 1990}, false}, {{30, 4, 1990}, true},   {{1, 0, 1990}, false}, {{1, 13, 1990}, false},
        {{29, 2, 96}, true},    {{29, 2, 0}, false},
    };
    for (const auto& row : rows) {
        const Date& d = row.date;
        EXPECT_EQ(ValidDate(d.day, d.month, d.year), row.valid)
            << int(d.day) << "." << int(d.month) << "." << d.year;
        // A date that ValidDate rejects must also get the invalid day number, which keeps the two
        // routines in step.
        if (!row.valid) {
            EXPECT_EQ(DateToDayNumber(d.day, d.month, d.year), DAY_NUMBER_INVALID);
        }
    }
    EXPECT_EQ(DaysInMonth(0, 1990), 0);
    EXPECT_EQ(DaysInMonth(13, 1990), 0);
}

TEST(CalendarTest, TwoDigitYearsGoThroughTheCenturyWindow) {
    // These values hold for a window starting at 1900, so this test needs the setting untouched by
    // others.
    EXPECT_EQ(WindowYear(95), 1995);
    EXPECT_EQ(WindowYear(5), 1905);
    EXPECT_EQ(WindowYear(100), 100) << "only years below 100 are two-digit years";
    EXPECT_EQ(DateToDayNumber(1, 1, 70), 25567);
    EXPECT_EQ(DaysInMonth(2, 0), 28) << "year 0 is 1900";

    // The checks up to the restore must stay EXPECT: a failing ASSERT would leave the test early
    // and pass the changed window on to later ones.
    const uint16_t saved = Utilities.CenturyWindow;
    // The window now covers 1950 to 2049, so 50 stays in 1950 and 49 moves on to 2049.
    Utilities.CenturyWindow = 1950;
    EXPECT_EQ(WindowYear(49), 2049);
    EXPECT_EQ(WindowYear(50), 1950);
    EXPECT_EQ(DaysInMonth(2, 0), 29) << "year 0 is now 2000";
    Utilities.CenturyWindow = saved;
}

TEST(CalendarTest, DateTimeDiffIsOrderFreeAndBorrowsADay) {
    // In the borrowing row, day 10 at 100 s to day 12 at 50 s is one full day and 86400 + 50 - 100
    // = 86350 seconds.
    const struct {
        const char* name;
        DateTimeRec a, b;
        uint16_t days;
        int32_t seconds;
    } rows[] = {
        {"later time of day", {10, 100}, {12, 200}, 2, 100},
        {"earlier time of day borrows", {10, 100}, {12, 50}, 1, 86350},
        {"same day", {5, 300}, {5, 100}, 0, 200},
        {"equal", {5, 300}, {5, 300}, 0, 0},
        {"across midnight", {7, 86399}, {8, 0}, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Preset to a value no row expects, so an output left unwritten fails.
        uint16_t days = 99;
        int32_t seconds = 99;
        DateTimeDiff(row.a, row.b, days, seconds);
        EXPECT_EQ(days, row.days);
        EXPECT_EQ(seconds, row.seconds);
        // Swapping the arguments must give the same distance, not a negative one.
        DateTimeDiff(row.b, row.a, days, seconds);
        EXPECT_EQ(days, row.days) << "reversed";
        EXPECT_EQ(seconds, row.seconds) << "reversed";
    }
}

TEST(CalendarTest, AddDateTime) {
    const DateTimeRec INVALID{DAY_NUMBER_INVALID, 0};
    // The seconds may span several days. From day 100 at 10 s, going back 2 * 86400 + 20 takes two
    // whole days to 98, then 10 - 20 borrows one more: day 97 at 86390. A result before day 0, or
    // one step past day 65534, becomes the invalid date.
    const struct {
        const char* name;
        DateTimeRec a;
        int32_t days, seconds;
        DateTimeRec result;
    } rows[] = {
        {"one second back over midnight", {100, 0}, 0, -1, {99, 86399}},
        {"whole days and a borrow", {100, 10}, 0, -(2 * 86400 + 20), {97, 86390}},
        {"back to midnight exactly", {100, 100}, 0, -100, {100, 0}},
        {"forward over midnight", {100, 86399}, 0, 1, {101, 0}},
        {"days and seconds forward", {100, 50}, 3, 2 * 86400 + 10, {105, 60}},
        {"days back", {100, 50}, -5, 0, {95, 50}},
        {"days forward, seconds back", {100, 50}, 2, -100, {101, 86350}},
        {"before the first day", {0, 0}, 0, -1, INVALID},
        {"past the last day number", {65534, 86399}, 0, 1, INVALID},
        {"invalid stays invalid", {DAY_NUMBER_INVALID, 5}, 0, 0, INVALID},
    };
    for (const auto& row : rows) {
        DateTimeRec result{1, 1};
        AddDateTime(row.a, result, row.days, row.seconds);
        EXPECT_EQ(result.DayNumber, row.result.DayNumber) << row.name;
        EXPECT_EQ(result.Seconds, row.result.Seconds) << row.name;
    }
}

TEST(CalendarTest, SecondsAndHoursMinutesSeconds) {
    EXPECT_EQ(HMSToSeconds(0, 0, 0), 0);
    EXPECT_EQ(HMSToSeconds(23, 59, 59), 86399);
    // Hours wrap at 24, so 25:01:01 counts as 01:01:01, which is 3600 + 61 = 3661. 23:59:60
    // reaches 86400 and wraps to 0.
    EXPECT_EQ(HMSToSeconds(24, 0, 0), 0);
    EXPECT_EQ(HMSToSeconds(25, 1, 1), 3661);
    EXPECT_EQ(HMSToSeconds(23, 59, 60), 0);

    // The way back does not wrap: 90061 seconds give 25 hours, 1 minute and 1 second. Negative
    // seconds give zero in all three parts.
    const struct {
        int32_t seconds;
        uint32_t h;
        uint8_t m, s;
    } rows[] = {{-1, 0, 0, 0}, {-500, 0, 0, 0}, {0, 0, 0, 0}, {86399, 23, 59, 59}, {90061, 25, 1, 1}};
    for (const auto& row : rows) {
        uint32_t h = 9;
        uint8_t m = 9, s = 9;
        SecondsToHMS(row.seconds, h, m, s);
        EXPECT_TRUE(h == row.h && m == row.m && s == row.s)
            << row.seconds << " gave " << h << ":" << int(m) << ":" << int(s);
    }
}

} // namespace
} // namespace comm
