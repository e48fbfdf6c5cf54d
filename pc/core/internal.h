#pragma once
// What the machine resets when it boots afresh; no device calls these.

namespace pc {

// Resets the flag, handlers, vectors' owner table and the port bus.
void ResetCpu();
// Zeroes the whole address space.
void ClearMemory();

}  // namespace pc
