#pragma once
// Interrupt identification of the 8250 family as a pure function: which
// source the IIR shows for a set of pending conditions and an IER value.

#include <cstdint>

namespace pc::uart {

// Conditions the chip holds, whether or not the IER enables them.
struct InterruptSources {
    bool lineStatus = false;  // OE, PE, FE or BI waiting to be read from LSR
    bool rxData = false;      // data ready, or the FIFO at its trigger level
    bool timeout = false;     // character time-out (FIFO mode only)
    bool thre = false;        // transmit holding register went empty
    bool modemStatus = false; // a delta bit set in MSR
};

// The IIR's low nibble: line status > received data = time-out > THRE >
// modem status, each gated by its IER bit (the time-out by the receive bit);
// IIR_NONE when nothing enabled is pending.
uint8_t IdentifyInterrupt(const InterruptSources& sources, uint8_t ier);

} // namespace pc::uart
