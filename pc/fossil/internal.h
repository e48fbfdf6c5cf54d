#pragma once
// What the parts of the resident FOSSIL share: the ports of the module and
// the interrupt 14h routine.

#include <array>

#include "pc/core/cpu.h"
#include "pc/fossil/port_internal.h"

namespace pc::fossil {

namespace detail {
// The ports while the FOSSIL is loaded, else all null.
extern std::array<Port*, FOSSIL_PORTS> g_portTable;
}  // namespace detail

// The port DX names, or null when there is none (no line on that COM port,
// or the FOSSIL is not loaded).
inline Port* PortAt(uint16_t number) { return number < FOSSIL_PORTS ? detail::g_portTable[number] : nullptr; }

// The interrupt 14h routine: the function in AH for the port in DX.
void HandleInterrupt(Regs& regs);

}  // namespace pc::fossil
