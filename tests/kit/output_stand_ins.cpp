// Stand-ins for the two routines of other modules that the output tests
// reach before those modules are in the tree: the time-slice release of key
// input and the conference lookup of the host files. Both are weak, so the
// real routines win as soon as they are linked; this file goes when they are.

#include "kit/console/keys.h"
#include "kit/core/host_files.h"
#include "pc/machine.h"

namespace kit {

[[gnu::weak]] void GiveUpTimeSlice() {
    pc::Idle();
}

[[gnu::weak]] void LookUpConference(uint8_t) {}

}  // namespace kit
