/*
 * Turns a divisor and line-control bits into a character time and a bit rate, using integer
 * arithmetic only and no shared state.
 */
#include "pc/serial/uart_timing_internal.h"

#include "pc/serial/uart_registers.h"

namespace pc::uart {

int64_t CharacterTimeNs(uint16_t divisor, uint8_t lcr) {
    const int dataBits = 5 + (lcr & LCR_WORD_LENGTH_MASK);
    const int parityBits = (lcr & LCR_PARITY_ENABLE) ? 1 : 0;
    // Counted in half bits so 1.5 stop bits stay exact.
    int stopHalfBits = 2;
    if (lcr & LCR_STOP_BITS) stopHalfBits = dataBits == 5 ? 3 : 4;
    const int64_t halfBits = 2 * (1 + dataBits + parityBits) + stopHalfBits;
    const int64_t effectiveDivisor = divisor == 0 ? 65536 : divisor;
    // Multiplying before dividing keeps precision: 8N1 at divisor 1 is 20 half bits, giving 86805
    // ns with the fraction dropped.
    return halfBits * effectiveDivisor * 1000000000LL / (2LL * DIVISOR_CLOCK_BPS);
}

uint32_t BaudForDivisor(uint16_t divisor) {
    return divisor == 0 ? 0 : DIVISOR_CLOCK_BPS / divisor;
}

} // namespace pc::uart
