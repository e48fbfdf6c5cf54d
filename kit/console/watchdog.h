#pragma once
// The call watchdog: carrier loss, the call's time limit with its two-minute
// warning, and inactivity with its warning and time-out, checked while the
// door waits for a key.

#include <cstdint>

namespace kit {

int16_t MinutesLeft();
[[noreturn]] void HangUpAndExit();

// The checks WaitForKey makes, in its order.
void WatchdogCarrierCheck();
void StartInactivityCountdown();  // on entering the wait and after a handled hot key
void InactivityWarningCheck();
void TimeLimitCheck();
void InactivityTimeoutCheck();

// Module start-up: clears the once-per-run time warning.
void InitWatchdog();

}  // namespace kit
