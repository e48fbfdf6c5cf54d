#include "pc/dos.h"

#include "pc/clock.h"

namespace pc::dos {

void Install(const Settings&) {}

// Stand-in until the DOS layer's own time service is merged: the machine
// clock's time of day, so the run time can seed its generator.
Time GetTime() {
    const DateTime now = ToDateTime(MachineClock().LocalNowUs());
    return {now.hour, now.minute, now.second, now.hundredths};
}

} // namespace pc::dos
