// DOS file times and seconds since 1970, through the shared calendar of day
// numbers and seconds of the day.

#include <algorithm>

#include "comm/calendar.h"
#include "transfer/protocol.h"

namespace transfer {

namespace {

struct FileTimeState {
    // Day number of 1 January 1970, computed once at start-up.
    uint16_t UnixBaseDay = 0;
};
FileTimeState FileTimes{};

constexpr uint16_t DOS_FIRST_YEAR = 1980;

// Zero stands for not yet computed, so a conversion made before InitProtocolLayer has run works
// out the day number itself and keeps it.
uint16_t UnixBaseDay() {
    if (FileTimes.UnixBaseDay == 0) FileTimes.UnixBaseDay = comm::DateToDayNumber(1, 1, 1970);
    return FileTimes.UnixBaseDay;
}

}  // namespace

void InitProtocolLayer() {
    FileTimes.UnixBaseDay = comm::DateToDayNumber(1, 1, 1970);
}

uint32_t DosTimeToUnix(uint32_t packed) {
    // The high word holds the date: seven bits of years since 1980, four of month, five of day.
    // For example 0x5821 gives 44, 1 and 1, which is 1 January 2024.
    const uint16_t date = static_cast<uint16_t>(packed >> 16);
    const uint16_t time = static_cast<uint16_t>(packed);
    const uint16_t year = static_cast<uint16_t>(DOS_FIRST_YEAR + (date >> 9));
    const auto month = static_cast<uint8_t>((date >> 5) & 0x0F);
    const auto day = static_cast<uint8_t>(date & 0x1F);
    const uint16_t dayNumber = comm::DateToDayNumber(day, month, year);
    if (dayNumber == comm::DAY_NUMBER_INVALID) return 0;
    // DOS keeps seconds in units of two, hence the doubling; the zone offset is subtracted to get
    // from local time to UTC.
    const int64_t seconds = comm::HMSToSeconds(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2) -
                            static_cast<int64_t>(TIME_ZONE_OFFSET_HOURS) * 3600;
    // The 16-bit day numbers are subtracted as int, so an earlier day gives a negative difference
    // instead of wrapping, and the clamp below turns a negative total into 0.
    const int64_t unix = static_cast<int64_t>(dayNumber - UnixBaseDay()) * comm::SECONDS_PER_DAY + seconds;
    return static_cast<uint32_t>(std::max<int64_t>(unix, 0));
}

uint32_t UnixToDosTime(uint32_t seconds) {
    const int64_t local = static_cast<int64_t>(seconds) + static_cast<int64_t>(TIME_ZONE_OFFSET_HOURS) * 3600;
    const uint16_t firstDay = comm::DateToDayNumber(1, 1, DOS_FIRST_YEAR);
    const uint16_t lastDay = comm::DateToDayNumber(31, 12, comm::CALENDAR_LAST_YEAR);
    int64_t dayNumber = UnixBaseDay() + local / comm::SECONDS_PER_DAY;
    int64_t ofDay = local % comm::SECONDS_PER_DAY;
    // Times before 1980 become midnight on the first DOS day, and times past the calendar's end
    // its last second. Clamping here also keeps the day number within the 16 bits it is cast to
    // below, and the year offset from going negative.
    if (dayNumber < firstDay) {
        dayNumber = firstDay;
        ofDay = 0;
    } else if (dayNumber > lastDay) {
        dayNumber = lastDay;
        ofDay = comm::SECONDS_PER_DAY - 1;
    }
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    comm::DayNumberToDate(static_cast<uint16_t>(dayNumber), day, month, year);
    uint32_t hours = 0;
    uint8_t minutes = 0, secs = 0;
    comm::SecondsToHMS(static_cast<int32_t>(ofDay), hours, minutes, secs);
    const uint32_t date = ((year - DOS_FIRST_YEAR) << 9) | (month << 5) | day;
    // Halving drops an odd second: 59 is stored as 29 and reads back as 58, so a time can return
    // from a round trip one second earlier.
    const uint32_t time = (hours << 11) | (minutes << 5) | (secs / 2);
    return (date << 16) | time;
}

}  // namespace transfer
