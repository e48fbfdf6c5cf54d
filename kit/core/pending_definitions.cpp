// TEMPORARY: stand-ins for routines other parts of the toolkit are writing
// right now (the call watchdog's minutes left and start-up, key input's
// time-slice release that the output pipeline waits with), so the start-up,
// the exit procedure and the door link and run before those land. Each group
// compiles only while its real file is absent, and every stand-in is weak, so
// a tree that has both links the real one. This file goes once both have
// landed.

#include "kit/core/kit_state.h"

#if !__has_include("kit/console/watchdog.cpp")
#include "kit/console/watchdog.h"
#include "pc/dos.h"

namespace kit {

[[gnu::weak]] int16_t MinutesLeft() {
    const pc::dos::Time now = pc::dos::GetTime();
    int hour = now.hour;
    if (KitState.StartHour == 23 && hour == 0) hour = 24;
    return static_cast<int16_t>(KitState.TimeLimit -
                                ((hour - KitState.StartHour) * 60 + now.minute - KitState.StartMinute));
}
[[gnu::weak]] void InitWatchdog() {
    KitState.TimeWarningGiven = false;
}

}  // namespace kit
#endif

#if !__has_include("kit/console/keys.cpp")
#include "kit/console/keys.h"
#include "pc/machine.h"

namespace kit {

[[gnu::weak]] void GiveUpTimeSlice() {
    pc::Idle();
}

}  // namespace kit
#endif
