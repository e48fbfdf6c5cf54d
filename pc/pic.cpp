/*
 * Accepts the settings and IRQ levels but acts on neither.
 */
#include "pc/pic.h"

namespace pc::pic {

void Install(const Settings&) {}

void SetIrqLine(uint8_t, bool) {}

}  // namespace pc::pic
