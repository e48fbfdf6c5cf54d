#pragma once
// Character time of a serial line from the UART's divisor and line control.

#include <cstdint>

namespace pc::uart {

// Nanoseconds one character takes on the wire: a start bit, 5-8 data bits,
// an optional parity bit and 1, 1.5 or 2 stop bits, at 115200 / divisor bits
// a second. A divisor of 0 counts as 65536, as the chip's 16-bit counter does.
int64_t CharacterTimeNs(uint16_t divisor, uint8_t lcr);

// Bits per second for a divisor (0 for the divisor 0, which names no rate).
uint32_t BaudForDivisor(uint16_t divisor);

} // namespace pc::uart
