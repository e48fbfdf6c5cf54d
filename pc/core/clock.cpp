/*
 * Converts between civil dates and a count of local microseconds since 1970, and supplies the
 * clock the machine reads time from. Dates pass through a day number: FromDateTime builds one and
 * adds the time of day, while ToDateTime splits the count back into day and remainder. A single
 * slot owns the current clock, which starts as the host clock and can be replaced by another, such
 * as the simulated one.
 */
#include "pc/core/clock.h"

#include <ctime>

namespace pc {

namespace {

// Days since 1970-01-01 for a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls last. For 1 January 1970, y becomes 1969, era 4, yoe 369 and doy 306; the sum less
    // 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

// Rounds toward minus infinity, where plain division rounds toward zero. For -1 microsecond the
// day is -1 and the rest 86399999999, so the time of day never comes out negative.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::unique_ptr<Clock>& ClockSlot() {
    static std::unique_ptr<Clock> clock = std::make_unique<HostClock>();
    return clock;
}

}  // namespace

DateTime ToDateTime(int64_t localUs) {
    const int64_t days = FloorDiv(localUs, MICROSECONDS_PER_DAY);
    int64_t rest = localUs - days * MICROSECONDS_PER_DAY;
    DateTime dt;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    dt.year = static_cast<uint16_t>(y);
    dt.month = static_cast<uint8_t>(m);
    dt.day = static_cast<uint8_t>(d);
    // 1970-01-01 was a Thursday (4).
    dt.dayOfWeek = static_cast<uint8_t>(((days % 7) + 7 + 4) % 7);
    dt.hour = static_cast<uint8_t>(rest / 3600000000LL);
    rest %= 3600000000LL;
    dt.minute = static_cast<uint8_t>(rest / 60000000LL);
    rest %= 60000000LL;
    dt.second = static_cast<uint8_t>(rest / 1000000LL);
    rest %= 1000000LL;
    dt.hundredths = static_cast<uint8_t>(rest / 10000LL);
    return dt;
}

DateTime MakeDateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                      uint8_t hundredths) {
    DateTime dt;
    dt.year = year;
    dt.month = month;
    dt.day = day;
    dt.hour = hour;
    dt.minute = minute;
    dt.second = second;
    dt.hundredths = hundredths;
    // The round trip fills in the day of the week and also carries fields that are out of range:
    // 30 February 2023 becomes 2 March.
    return ToDateTime(FromDateTime(dt));
}

int64_t FromDateTime(const DateTime& dt) {
    const int64_t days = DaysFromCivil(dt.year, dt.month, dt.day);
    return days * MICROSECONDS_PER_DAY + dt.hour * 3600000000LL + dt.minute * 60000000LL +
           dt.second * 1000000LL + dt.hundredths * 10000LL;
}

uint32_t TicksSinceMidnight(int64_t localUs) {
    const int64_t days = FloorDiv(localUs, MICROSECONDS_PER_DAY);
    const int64_t usToday = localUs - days * MICROSECONDS_PER_DAY;
    // 128-bit free: usToday < 8.64e10 and TICKS_PER_DAY < 2^21, product < 2^58.
    return static_cast<uint32_t>(usToday * TICKS_PER_DAY / MICROSECONDS_PER_DAY);
}

int64_t HostClock::LocalNowUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t utcUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    // The limit starts at 0, so the first call fetches the offset.
    if (utcUs >= offsetValidUntil_) {
        // The offset changes only at daylight-saving switches, which fall on
        // whole minutes; refreshing it each minute keeps localtime off the
        // hot path.
        tm local{};
        const time_t secs = ts.tv_sec;
        localtime_r(&secs, &local);
        offsetUs_ = static_cast<int64_t>(local.tm_gmtoff) * 1000000;
        // Valid up to the next whole UTC minute: at 90 seconds the limit becomes 120.
        offsetValidUntil_ = (utcUs / 60000000 + 1) * 60000000;
    }
    return utcUs + offsetUs_;
}

int64_t HostClock::MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

SimulatedClock::SimulatedClock(const DateTime& start) : nowUs_(FromDateTime(start)) {}

Clock& MachineClock() { return *ClockSlot(); }

void SetMachineClock(std::unique_ptr<Clock> clock) {
    // A null clock brings back a host clock. The previous clock is destroyed here, so references
    // from MachineClock must not be kept across this call.
    ClockSlot() = clock ? std::move(clock) : std::make_unique<HostClock>();
}

SimulatedClock* SimulatedMachineClock() { return dynamic_cast<SimulatedClock*>(ClockSlot().get()); }

}  // namespace pc
