#include "pc/uart_identify.h"

#include "pc/uart_registers.h"

namespace pc::uart {

uint8_t IdentifyInterrupt(const InterruptSources& s, uint8_t ier) {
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
