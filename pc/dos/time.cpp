// Date and time of day. The time comes from the BIOS tick count, as DOS's
// clock does, so it moves in steps of one tick (about 5.5 hundredths).

#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "pc/dos/internal.h"

namespace pc::dos {

namespace {

constexpr uint64_t HUNDREDTHS_PER_DAY = 8640000;

} // namespace

Date GetDate() {
    // Programs poll the clock in loops; each read is an idle call so such a
    // loop moves on in simulated time and does not spin the host.
    Idle();
    const DateTime now = ToDateTime(MachineClock().LocalNowUs());
    return {now.year, now.month, now.day, now.dayOfWeek};
}

Time GetTime() {
    Idle();
    const uint32_t ticks =
        Booted() ? ReadDword(bda::SEGMENT, bda::TICK_COUNT) : TicksSinceMidnight(MachineClock().LocalNowUs());
    uint64_t h = static_cast<uint64_t>(ticks % TICKS_PER_DAY) * HUNDREDTHS_PER_DAY / TICKS_PER_DAY;
    Time t{};
    t.hundredths = static_cast<uint8_t>(h % 100);
    h /= 100;
    t.second = static_cast<uint8_t>(h % 60);
    h /= 60;
    t.minute = static_cast<uint8_t>(h % 60);
    t.hour = static_cast<uint8_t>(h / 60);
    return t;
}

} // namespace pc::dos
