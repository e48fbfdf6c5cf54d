#pragma once
// Interrupt identification of the 8250 family as a pure function: which
// source the IIR shows for a set of pending conditions and an IER value.

#include <cstdint>

#include "pc/serial/uart_registers.h"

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
// Inline: every register access of the chip evaluates it.
inline uint8_t IdentifyInterrupt(const InterruptSources& s, uint8_t ier) {
    if (s.lineStatus && (ier & IER_LINE_STATUS)) return IIR_LINE_STATUS;
    // Both receive sources share a priority; a FIFO at its trigger level is
    // reported as data rather than as a time-out.
    if (s.rxData && (ier & IER_RX_DATA)) return IIR_RX_DATA;
    if (s.timeout && (ier & IER_RX_DATA)) return IIR_TIMEOUT;
    if (s.thre && (ier & IER_THRE)) return IIR_THRE;
    if (s.modemStatus && (ier & IER_MODEM_STATUS)) return IIR_MODEM_STATUS;
    return IIR_NONE;
}

} // namespace pc::uart
