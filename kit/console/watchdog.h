#pragma once
// The call watchdog: carrier loss, the call's time limit with its two-minute
// warning, and inactivity with its warning and time-out, checked while the
// door waits for a key.

#include <cstdint>

namespace kit {

int16_t MinutesLeft();
// The same for a wall-clock hour and minute: the limit less the minutes used
// since the start time; an hour below the start hour is taken as the next
// day's (hour 0 counts as 24 for a call started at 23:xx).
int16_t MinutesLeftAt(uint8_t hour, uint8_t minute);
[[noreturn]] void HangUpAndExit();

// The checks WaitForKey makes, in its order.
void WatchdogCarrierCheck();
void StartInactivityCountdown();  // on entering the wait and after a handled hot key
void InactivityWarningCheck();
void TimeLimitCheck();
void InactivityTimeoutCheck();

// The checks of a wait that keeps a screen of its own drawn (the door's key
// prompt) and so cannot have the warnings written over it: the call still
// ends when its time has run out or the caller has been idle for the
// inactivity limit, counted from StartInactivityCountdown, with the same
// texts, hang-up and exit code as in WaitForKey.
void WatchdogEndChecks();

// What the time-limit check does in one pass (with the limit enforced): the
// two-minute warning once per run, and the end of the call once no minute
// is left. A pass that warns does not also end the call.
enum class TimeLimitAction { NONE, WARN, EXPIRE };
TimeLimitAction TimeLimitStep(bool warningGiven, int16_t minutesLeft);

// Module start-up: clears the once-per-run time warning.
void InitWatchdog();

}  // namespace kit
