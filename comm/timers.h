#pragma once
// Tick timers: every time-out of the serial, modem and transfer layers is
// counted in BIOS timer ticks (0040:006C, 1675/92 a second, reset at
// midnight), and the short delays of the modem layer and the hot keys.
//
// Reading the clock for a timer is an idle point of the machine: the tick
// count only moves at service points, so each read first idles through
// pc::Idle(). A polling loop on TimerExpired therefore lets the devices, the
// lines and the clock move on, and never spins the host CPU.

#include <cstdint>

namespace comm {

// BIOS ticks from one midnight to the next.
constexpr int32_t TICKS_PER_DAY = 1573040;

// Start is the clock when the timer was set, Expire is Start plus the
// duration. Expire may lie past TICKS_PER_DAY: the timer then runs out after
// midnight.
struct TickTimer {
    int32_t Start = 0;
    int32_t Expire = 0;
};

// Rounded to the nearest second.
int32_t TicksToSecs(int32_t ticks);
int32_t SecsToTicks(int32_t secs);

// Durations above a day are cut to a day.
void SetTimer(TickTimer& timer, int32_t ticks);
void SetTimerSecs(TickTimer& timer, int32_t secs);
bool TimerExpired(const TickTimer& timer);
int32_t ElapsedTicks(const TickTimer& timer);
int32_t ElapsedSecs(const TickTimer& timer);

// Waits n ticks (0 or less: not at all).
void DelayTicks(int32_t ticks);
// Waits n milliseconds of the machine's clock, idling all the while.
void DelayMs(uint16_t ms);

// The same arithmetic with the clock reading passed in, for code that holds
// "now" already and for tests that pin the boundaries.
void SetTimerAt(TickTimer& timer, int32_t ticks, int32_t now);
bool TimerExpiredAt(const TickTimer& timer, int32_t now);
int32_t ElapsedTicksAt(const TickTimer& timer, int32_t now);

// The BIOS tick count, read at an idle point.
int32_t ReadTickClock();

// Start-up of the module. The delays are measured on the machine's clock,
// so there is no delay loop to calibrate; the routine is kept so that the
// start order still names every module.
void InitTimers();

}  // namespace comm
