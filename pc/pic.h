#pragma once
// The 8259 interrupt-controller pair at 20h/21h and A0h/A1h, the slave
// cascaded on the master's IRQ 2, with the PC's vector bases 08h and 70h.

#include <cstdint>

#include "pc/settings.h"

namespace pc::pic {

// Claims the controllers' ports and becomes the cpu's interrupt controller.
void Install(const Settings& settings);
// A device's interrupt output (IRQ 0-15). Requests are edge-triggered: the
// request latches when the line rises.
void SetIrqLine(uint8_t irq, bool level);

}  // namespace pc::pic
