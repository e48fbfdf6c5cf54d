#pragma once
// The virtual UARTs: one at each COM address whose port has a line.
//
//   COM1 3F8h IRQ 4   COM2 2F8h IRQ 3   COM3 3E8h IRQ 4   COM4 2E8h IRQ 3
//   COM5 4220h  COM6 4228h  COM7 5220h  COM8 5228h  (IRQ 3)
//
// On a PS/2 (PC_MODEL=ps2) COM3 and COM4 sit at 3220h and 3228h on IRQ 3.
// The chip model comes from PC_UART, pacing from PC_PACE. Each chip starts
// as a BIOS leaves a port with a caller on it: 115200 bps 8N1 (divisor 1,
// LCR 03h), DTR and RTS up, OUT2 and every interrupt enable off, FIFOs off.

#include <cstdint>

#include "pc/core/settings.h"
#include "pc/serial/line.h"

namespace pc::uart {

// Builds a chip for every COM port with a line (after lines::Install) and
// claims its eight ports.
void Install(const Settings& settings);

// Where COM port `index` (0-7) was installed; false when it has no UART.
bool PortAddress(int index, uint16_t& base, uint8_t& irq);

// Rewires a port's interrupt output to another IRQ line (0-15), as a card
// jumpered to IRQ 10 or 11 would be. False without a UART there or for an
// IRQ out of range.
bool SetPortIrq(int index, uint8_t irq);

// Whether the far end of a port's line can be held back. Every line form
// can: the chip reads only while it has room and nothing is lost (a serial
// port's bytes wait in the host's buffer). A wire that cannot wait, where
// bytes arrive one per character time and overrun a full receiver, is what
// a test can ask of a loopback line. False without a UART there.
bool SetFarEndHeldBack(int index, bool heldBack);

} // namespace pc::uart
