// The UART driver's data path: the interrupt routine that moves bytes between
// the UART and the port's rings, the byte operations of the foreground, and
// the status-register wait they share.
//
// The interrupt routine only adds to InCount and writes at InHead, and only
// takes from OutCount and reads at OutTail; the foreground does the opposite.
// So RxTake changes InCount in one step without disabling interrupts, while
// queueing a byte and kicking the transmitter (both touch what the interrupt
// routine also changes) run with interrupts disabled.
//
// Transmitting, the driver counts what the transmitter takes (TxRoom): a
// THRE shows THR empty, and on a 16550A with its FIFOs on the whole 16-byte
// FIFO, so each transmit interrupt loads up to that many bytes. A byte queued
// while the transmitter is idle and nothing waits in the ring goes straight
// into THR or the FIFO as long as it has room, without the transmit
// interrupt; once it is full the byte waits in the ring and the interrupt
// takes over.

#include <algorithm>

#include "comm/driver.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "comm/uart_driver_internal.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"

namespace comm {

namespace {

constexpr uint8_t NO_CHAR_BYTE = 0xFF;
constexpr uint8_t LINE_ERROR_BITS = LS_OVERRUN | LS_PARITY_ERROR | LS_FRAMING_ERROR;

// Microseconds one character takes at the port's recorded format, or 0 while
// the rate is not known yet (during open).
int64_t CharacterTimeUs(const SerialPort& port) {
    if (port.Baud < UART_BAUD_MIN || port.Baud > UART_BAUD_MAX) return 0;
    const int64_t bits = 1 + port.DataBits + (port.Parity != PARITY_NONE ? 1 : 0) + port.StopBits;
    return bits * 1000000 / port.Baud;
}

// Interrupt routine: the receive step, for a received-data or time-out
// source. Returns to the identification loop when the byte had no room or
// the FIFO is drained.
void ReceiveStep(SerialPort& port, uint8_t iir) {
    const uint16_t base = port.BaseAddress;
    for (;;) {
        const uint8_t ch = UartIn(base, UartReg::Data);
        bool flowChar = false;
        if (port.SwFlowOptions & SW_FLOW_TRANSMIT) {
            if (ch == port.XoffChar) {
                port.TxHeldByXoff = true;
                flowChar = true;
            } else if (ch == port.XonChar) {
                port.TxHeldByXoff = false;
                if (port.OutCount != 0) TransmitNext(port);
                flowChar = true;
            }
        }
        if (!flowChar) {
            // Both levels are compared with the count before this byte.
            if ((port.SwFlowOptions & SW_FLOW_RECEIVE) && port.InCount >= port.SwStopLevel &&
                !port.XoffSent) {
                // An XOFF that could not go out now is tried again with the
                // next byte: XoffSent stays clear until it has gone.
                if (SendByteNow(port, port.XoffChar)) port.XoffSent = true;
            }
            if ((port.HwRxMask & (MC_DTR | MC_RTS)) && port.InCount >= port.HwStopLevel && !port.HwRxHeld) {
                port.ModemControl ^= port.HwRxMask;
                port.HwRxHeld = true;
                UartOut(base, UartReg::ModemControl, port.ModemControl);
            }
            if (port.InCount < port.InBufSize) {
                port.InBuf[port.InHead] = ch;
                ++port.InCount;
                port.InHead = RingNext(port.InHead, port.InEnd);
            } else {
                // Counted up to the top and held there: a count that wrapped
                // to 0 would hide the loss from the next RxTake.
                if (port.InOverflows != UINT16_MAX) ++port.InOverflows;
                return;
            }
        }
        if ((iir & IIR_FIFO_MASK) == 0) return;
        const uint8_t lsr = UartIn(base, UartReg::LineStatus);
        port.LineStatus |= lsr;
        if (!(lsr & LS_DATA_READY)) return;
    }
}

// True while flow control holds output back.
bool OutputHeld(const SerialPort& port) {
    return ((port.ModemStatus ^ port.HwTxExpect) & port.HwTxMask) != 0 ||
           ((port.SwFlowOptions & SW_FLOW_TRANSMIT) && port.TxHeldByXoff);
}

// What the transmitter takes now, read from its status: nothing while THR or
// the FIFO still holds bytes; once empty, the FIFO's depth on a 16550A with
// its FIFOs on, otherwise THR's one byte. The line status goes into
// LineStatus as the interrupt routine keeps it, so no receive error is lost
// to this read. Only called with the transmit interrupt off: an
// identification read then cannot acknowledge a THRE that the interrupt
// routine is owed.
uint8_t TransmitterRoom(SerialPort& port) {
    const uint16_t base = port.BaseAddress;
    const uint8_t lsr = UartIn(base, UartReg::LineStatus);
    port.LineStatus |= lsr;
    if (!(lsr & LS_THR_EMPTY)) return 0;
    return (UartIn(base, UartReg::InterruptId) & IIR_FIFO_MASK) == IIR_FIFO_16550A ? UART_TX_FIFO_DEPTH : 1;
}

// A byte for an idle transmitter with nothing queued before it: straight
// into THR or the FIFO while it has room. False when it must be queued.
bool SendDirect(SerialPort& port, uint8_t byte) {
    if (port.OutCount != 0 || !port.TxIdle || port.ThreIntOn || OutputHeld(port)) return false;
    if (port.TxRoom == 0) port.TxRoom = TransmitterRoom(port);
    if (port.TxRoom == 0) return false;
    UartOut(port.BaseAddress, UartReg::Data, byte);
    --port.TxRoom;
    port.TxHold = TX_HOLD_NONE;
    return true;
}

// Interrupt routine, after a transmit load: a transmitter that has already
// emptied again (a fast line) is loaded again at once, as long as the line
// status shows it empty and no byte waiting to be read. What the identification
// register would show next is the same THRE, so the round trip through it is
// saved; a received byte goes first, and a slower transmitter gets its
// interrupt as before. The status read keeps its error bits as the
// identification loop's line status read would.
void RefillWhileEmpty(SerialPort& port, uint8_t room) {
    while (port.OutCount != 0 && port.TxHold == TX_HOLD_NONE) {
        const uint8_t lsr = UartIn(port.BaseAddress, UartReg::LineStatus);
        port.LineStatus |= lsr;
        if (!(lsr & LS_THR_EMPTY) || (lsr & LS_DATA_READY)) return;
        port.TxRoom = room;
        TransmitNext(port);
    }
}

}  // namespace

void ForgetTransmitterRoom(uint16_t base) {
    for (uint8_t slot = UART_SLOT_FIRST; slot <= UART_SLOT_LAST; ++slot) {
        SerialPort* port = PortRegistry.Slot(slot);
        if (port != nullptr && port->BaseAddress == base) port->TxRoom = 0;
    }
}

bool WaitLineStatus(const SerialPort& port, uint8_t bits, uint32_t maxPolls) {
    const int64_t limitUs = std::max<int64_t>(UART_WAIT_MIN_US, UART_WAIT_CHARACTERS * CharacterTimeUs(port));
    pc::Clock& clock = pc::MachineClock();
    const int64_t startUs = clock.MonotonicUs();
    for (uint32_t poll = 1;; ++poll) {
        if (UartIn(port.BaseAddress, UartReg::LineStatus) & bits) return true;
        if (poll >= maxPolls) return false;
        if (poll < UART_WAIT_QUICK_POLLS) continue;
        if (clock.MonotonicUs() - startUs >= limitUs) return false;
        pc::IdleUntil(startUs + limitUs);
    }
}

void UartInterrupt(SerialPort& port) {
    const uint16_t base = port.BaseAddress;
    for (;;) {
        const uint8_t iir = UartIn(base, UartReg::InterruptId);
        if (iir & IIR_NOTHING_PENDING) break;
        switch (iir & IIR_SOURCE_MASK) {
        case IIR_SOURCE_LINE_STATUS: port.LineStatus |= UartIn(base, UartReg::LineStatus); break;
        case IIR_SOURCE_RECEIVED: ReceiveStep(port, iir); break;
        case IIR_SOURCE_TRANSMIT: {
            port.TxIdle = true;
            port.LineStatus |= UartIn(base, UartReg::LineStatus);
            // Nothing was written since the chip emptied: all of it is room.
            const uint8_t room = (iir & IIR_FIFO_MASK) == IIR_FIFO_16550A ? UART_TX_FIFO_DEPTH : 1;
            port.TxRoom = room;
            if (port.OutCount != 0 && port.TxHold == TX_HOLD_NONE) {
                TransmitNext(port);
                RefillWhileEmpty(port, room);
            } else {
                UartOut(base, UartReg::InterruptEnable, IER_HOOKED);
                port.ThreIntOn = false;
            }
            break;
        }
        default:  // modem status
            port.ModemStatus = static_cast<uint8_t>(UartIn(base, UartReg::ModemStatus) |
                                                    (port.ModemStatus & MS_STICKY_DELTAS));
            // A flow line may have come back.
            if (port.OutCount != 0) TransmitNext(port);
            break;
        }
    }
    if (port.Options & OPT_DRIVER_PRIVATE) pc::Out(PIC_SLAVE_COMMAND, PIC_EOI);
    pc::Out(PIC_MASTER_COMMAND, PIC_EOI);
    if (!port.Is8250B) {
        // The controllers take edges: a source still pending must raise the
        // line again, or it is never seen.
        const uint8_t ier = UartIn(base, UartReg::InterruptEnable);
        UartOut(base, UartReg::InterruptEnable, IER_NONE);
        UartOut(base, UartReg::InterruptEnable, ier);
    }
}

void TransmitNext(SerialPort& port) {
    // Nothing queued: a kick with an empty ring must not send the stale byte
    // at OutTail or take the count below zero.
    if (port.OutCount == 0) return;
    if ((port.ModemStatus ^ port.HwTxExpect) & port.HwTxMask) {
        port.TxHold = TX_HOLD_HARDWARE;
        return;
    }
    if ((port.SwFlowOptions & SW_FLOW_TRANSMIT) && port.TxHeldByXoff) {
        port.TxHold = TX_HOLD_XOFF;
        return;
    }
    const uint16_t base = port.BaseAddress;
    if (!port.ThreIntOn) {
        // Started from the foreground: how much the transmitter takes is read
        // before its interrupt goes on.
        if (port.TxRoom == 0) port.TxRoom = TransmitterRoom(port);
        UartOut(base, UartReg::InterruptEnable, IER_TRANSMIT);
        port.ThreIntOn = true;
    }
    // What does not fit now goes at the transmit interrupt, which comes
    // once the transmitter has emptied.
    port.TxIdle = false;
    port.TxHold = TX_HOLD_NONE;
    // One string write (REP OUTSB) for each piece of the ring up to its end.
    for (uint16_t n = std::min<uint16_t>(port.TxRoom, port.OutCount); n > 0;) {
        const uint16_t piece = std::min<uint16_t>(n, static_cast<uint16_t>(port.OutEnd - port.OutTail));
        UartOutBlock(base, UartReg::Data, &port.OutBuf[port.OutTail], piece);
        port.OutCount = static_cast<uint16_t>(port.OutCount - piece);
        port.OutTail = RingAdvance(port.OutTail, piece, port.OutEnd);
        port.TxRoom = static_cast<uint8_t>(port.TxRoom - piece);
        n = static_cast<uint16_t>(n - piece);
    }
}

bool SendByteNow(SerialPort& port, uint8_t byte) {
    if (port.ThreIntOn) port.TxIdle = false;
    if (!WaitLineStatus(port, LS_THR_EMPTY)) return false;
    UartOut(port.BaseAddress, UartReg::Data, byte);
    // Ahead of the count: what is left is read again when it is needed.
    port.TxRoom = 0;
    return true;
}

bool QueueByte(SerialPort& port, uint8_t byte) {
    // Room only grows behind this test: the interrupt routine only takes.
    if (port.OutCount >= port.OutBufSize) return false;
    pc::InterruptGuard guard;
    if (SendDirect(port, byte)) return true;
    port.OutBuf[port.OutHead] = byte;
    ++port.OutCount;
    port.OutHead = RingNext(port.OutHead, port.OutEnd);
    UartKickTransmitter(port);
    return true;
}

void ReleaseXoff(SerialPort& port, bool queueFirst) {
    if (queueFirst && QueueByte(port, port.XonChar)) {
        port.XoffSent = false;
        return;
    }
    bool sent;
    {
        pc::InterruptGuard guard;
        sent = SendByteNow(port, port.XonChar);
    }
    if (!sent && !queueFirst) sent = QueueByte(port, port.XonChar);
    // Neither way open: XoffSent stays set, so the next chance tries again.
    if (sent) port.XoffSent = false;
}

void ResumeHeldOutput(SerialPort& port, uint8_t reason) {
    pc::InterruptGuard guard;
    if (port.TxHold == reason) port.TxHold = TX_HOLD_NONE;
    if (port.OutCount != 0) UartKickTransmitter(port);
}

void UartRxTake(SerialPort& port, uint8_t& ch) {
    CommStatus = ST_OK;
    if (port.InCount == 0) {
        ch = NO_CHAR_BYTE;
        ReportErrorCommon(port, Reported(ST_NO_CHAR));
        CommStatus = ST_NO_CHAR;
        return;
    }
    ch = port.InBuf[port.InTail];
    port.InTail = RingNext(port.InTail, port.InEnd);
    --port.InCount;

    uint16_t status = ST_OK;
    if (port.LineStatus & LS_OVERRUN)
        status = ST_OVERRUN;
    else if (port.LineStatus & LS_PARITY_ERROR)
        status = ST_PARITY;
    else if (port.LineStatus & LS_FRAMING_ERROR)
        status = ST_FRAMING;
    if (status != ST_OK) {
        port.LineStatus = static_cast<uint8_t>(port.LineStatus & ~LINE_ERROR_BITS);
    } else if (port.InOverflows > 0) {
        status = ST_BUFFER_FULL;
        port.InOverflows = 0;
    }
    if (status != ST_OK) ReportErrorCommon(port, Reported(status));

    if (port.HwRxMask != 0 && port.HwRxHeld && port.InCount < port.HwStartLevel) {
        // Released before the write: the interrupt that the freed line lets
        // in may fill the ring to its stop level before the write returns,
        // and must then find the lines released so it can hold them again.
        // Clearing the flag after the write would leave it set through that
        // interrupt, the stop level unseen and the ring overrun.
        port.ModemControl ^= port.HwRxMask;
        port.HwRxHeld = false;
        UartOut(port.BaseAddress, UartReg::ModemControl, port.ModemControl);
    }
    if (port.SwFlowOptions != 0 && port.XoffSent && port.InCount < port.SwStartLevel)
        ReleaseXoff(port, false);
}

void UartRxPeek(SerialPort& port, uint8_t& ch, uint16_t n) {
    CommStatus = ST_OK;
    // N counts from 1; 0 names no byte and would reach behind InTail.
    if (n == 0) {
        ch = NO_CHAR_BYTE;
        ReportErrorCommon(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    if (port.InCount < n) {
        ch = NO_CHAR_BYTE;
        ReportErrorCommon(port, Reported(ST_NO_CHAR));
        CommStatus = ST_NO_CHAR;
        return;
    }
    ch = port.InBuf[RingAdvance(port.InTail, static_cast<uint16_t>(n - 1), port.InEnd)];
}

void UartTxPut(SerialPort& port, uint8_t ch) {
    CommStatus = ST_OK;
    if (!QueueByte(port, ch)) ReportErrorCommon(port, Reported(ST_BUFFER_FULL));
}

void UartKickTransmitter(SerialPort& port) {
    if (port.TxIdle) TransmitNext(port);
}

bool UartRxReady(SerialPort& port) {
    return port.InCount > 0;
}

bool UartOutputReady(SerialPort& port) {
    return port.OutCount < port.OutBufSize;
}

uint8_t UartReadLineStatus(SerialPort& port) {
    port.LineStatus = UartIn(port.BaseAddress, UartReg::LineStatus);
    return port.LineStatus;
}

uint8_t UartReadModemStatus(SerialPort& port) {
    return port.ModemStatus;
}

void UartQueryBuffers(SerialPort& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed) {
    const uint16_t in = port.InCount;
    const uint16_t out = port.OutCount;
    inFree = static_cast<uint16_t>(port.InBufSize - in);
    outFree = static_cast<uint16_t>(port.OutBufSize - out);
    inUsed = in;
    outUsed = out;
}

void UartFlushBuffers(SerialPort& port, bool flushIn, bool flushOut) {
    if (flushIn) {
        pc::InterruptGuard guard;
        port.InTail = port.InHead;
        port.InCount = 0;
    }
    // The output side goes first when both are flushed, so an XON queued
    // below to release the remote is not thrown away with the rest.
    if (flushOut) {
        pc::InterruptGuard guard;
        const bool backlog = port.OutCount != 0;
        port.OutTail = port.OutHead;
        port.OutCount = 0;
        // Output thrown away while a backlog waited: what the chip holds to
        // send goes too (and with it whatever the line still keeps of it), so
        // a receiver that asked to go back does not get kilobytes of what it
        // no longer wants first. Output that had all left the ring is on its
        // way and stays so.
        const uint8_t fifo = FifoControlOf(port.BaseAddress);
        if (backlog && (fifo & FCR_ENABLE)) {
            UartOut(port.BaseAddress, UartReg::InterruptId, fifo | FCR_CLEAR_TX);
            // The FIFO is empty now; its room is read again when needed.
            port.TxRoom = 0;
        }
    }
    if (!flushIn) return;
    if (port.HwRxHeld) {
        port.HwRxHeld = false;
        if (port.HwRxMask & MC_DTR)
            WriteModemLines(port, (port.HwRxAssert & MC_DTR) != 0, (port.ModemControl & MC_RTS) != 0);
        if (port.HwRxMask & MC_RTS)
            WriteModemLines(port, (port.ModemControl & MC_DTR) != 0, (port.HwRxAssert & MC_RTS) != 0);
    }
    if (port.SwFlowOptions != 0 && port.XoffSent) ReleaseXoff(port, true);
}

}  // namespace comm
