#pragma once
// What the parts of the resident FOSSIL share: the ports of the module and
// the interrupt 14h routine.

#include "pc/core/cpu.h"
#include "pc/fossil/port_internal.h"

namespace pc::fossil {

// The port DX names, or null when there is none (no line on that COM port,
// or the FOSSIL is not loaded).
Port* PortAt(uint16_t number);

// The interrupt 14h routine: the function in AH for the port in DX.
void HandleInterrupt(Regs& regs);

}  // namespace pc::fossil
