#include "comm/timers.h"

#include <algorithm>
#include <limits>

#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"

namespace comm {

static_assert(TICKS_PER_DAY == static_cast<int32_t>(pc::TICKS_PER_DAY));

namespace {

// The BIOS clock runs 1675 ticks every 92 seconds.
constexpr int64_t TICKS_PER_92_SECS = 1675;
constexpr int64_t SECS_PER_1675_TICKS = 92;

int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Worked in 64 bits: a count of a few days of ticks would overflow the
// 32-bit product, and the answer must not turn negative.
int32_t TicksToSecs(int32_t ticks) {
    return Saturate((static_cast<int64_t>(ticks) + 9) * SECS_PER_1675_TICKS / TICKS_PER_92_SECS);
}

int32_t SecsToTicks(int32_t secs) {
    return Saturate(static_cast<int64_t>(secs) * TICKS_PER_92_SECS / SECS_PER_1675_TICKS);
}

int32_t ReadTickClock() {
    pc::Idle();
    return static_cast<int32_t>(pc::ReadDword(pc::bda::SEGMENT, pc::bda::TICK_COUNT));
}

void SetTimerAt(TickTimer& timer, int32_t ticks, int32_t now) {
    ticks = std::min(ticks, TICKS_PER_DAY);
    timer.Start = now;
    timer.Expire = now + ticks;
}

bool TimerExpiredAt(const TickTimer& timer, int32_t now) {
    if (now > timer.Expire) return true;
    // Below Start the count has wrapped at midnight.
    return now < timer.Start && now + TICKS_PER_DAY > timer.Expire;
}

int32_t ElapsedTicksAt(const TickTimer& timer, int32_t now) {
    return now >= timer.Start ? now - timer.Start : TICKS_PER_DAY - timer.Start + now;
}

void SetTimer(TickTimer& timer, int32_t ticks) {
    SetTimerAt(timer, ticks, ReadTickClock());
}

void SetTimerSecs(TickTimer& timer, int32_t secs) {
    SetTimer(timer, SecsToTicks(secs));
}

bool TimerExpired(const TickTimer& timer) {
    return TimerExpiredAt(timer, ReadTickClock());
}

int32_t ElapsedTicks(const TickTimer& timer) {
    return ElapsedTicksAt(timer, ReadTickClock());
}

int32_t ElapsedSecs(const TickTimer& timer) {
    return TicksToSecs(ElapsedTicks(timer));
}

void DelayTicks(int32_t ticks) {
    if (ticks <= 0) return;
    TickTimer timer;
    SetTimer(timer, ticks);
    while (!TimerExpired(timer)) {
    }
}

// Measured on the machine's monotonic clock rather than with a calibrated
// loop: a loop would spin the host, and on the simulated clock it would take
// no simulated time at all.
void DelayMs(uint16_t ms) {
    if (ms == 0) return;
    pc::Clock& clock = pc::MachineClock();
    const int64_t end = clock.MonotonicUs() + static_cast<int64_t>(ms) * 1000;
    while (clock.MonotonicUs() < end)
        pc::IdleUntil(end);
}

void InitTimers() {}

}  // namespace comm
