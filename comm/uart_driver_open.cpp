// The UART driver's open and close routines, line and modem-line settings and
// break.

#include "comm/alloc.h"
#include "comm/driver.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "comm/uart_driver_internal.h"
#include "comm/utilities.h"
#include "pc/core/cpu.h"

namespace comm {

namespace {

// LCR bits by parity code (none, odd, even, mark, space), by data bits 5-8 and
// by stop bits 1-2.
constexpr uint8_t LCR_BY_PARITY[] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr uint8_t LCR_BY_DATA_BITS[] = {0x00, 0x01, 0x02, 0x03};
constexpr uint8_t LCR_BY_STOP_BITS[] = {0x00, 0x04};
constexpr uint8_t DATA_BITS_MIN = 5;
constexpr uint8_t DATA_BITS_MAX = 8;
// The transmitter-empty wait before the divisor is read.
constexpr uint32_t LINE_READ_WAIT_POLLS = 30000;

// Parity from LCR bits 5-3: 001 odd, 011 even, 101 mark, 111 space; a field
// without the enable bit is no parity.
uint8_t ParityFromLcr(uint8_t lcr) {
    switch ((lcr >> LCR_PARITY_SHIFT) & LCR_PARITY_FIELD) {
    case 1: return PARITY_ODD;
    case 3: return PARITY_EVEN;
    case 5: return PARITY_MARK;
    case 7: return PARITY_SPACE;
    default: return PARITY_NONE;
    }
}

// Lets go of a port that never became the caller's: its slot, its entry and
// its memory.
void DiscardPort(SerialPort*& record) {
    UnregisterPort(*record);
    if (record->IsrEntry >= 1 && record->IsrEntry <= UART_ENTRIES)
        UartDriver.EntryInUse[record->IsrEntry - 1] = false;
    record->InBuf.Release();
    record->OutBuf.Release();
    DisposeChecked(record);
}

// Frees what an open that failed had allocated, keeping its status.
void FailOpen(SerialPort*& record) {
    record->InBuf.Release();
    record->OutBuf.Release();
    DisposeChecked(record);
}

}  // namespace

void UartOpenPort(SerialPort*& port, uint8_t comPort, uint16_t inSize, uint16_t outSize) {
    CommStatus = ST_OK;
    port = nullptr;
    if (!InRange(inSize, RING_SIZE_MIN, RING_SIZE_MAX) || !InRange(outSize, RING_SIZE_MIN, RING_SIZE_MAX)) {
        CommStatus = ST_BAD_SIZE;
        return;
    }
    // The COM table has eight entries; anything else would read past it.
    if (comPort >= UART_COM_PORTS) {
        CommStatus = ST_BAD_ARGUMENT;
        return;
    }
    SerialPort* p = NewChecked<SerialPort>();
    if (p == nullptr) {
        CommStatus = ST_NO_MEMORY;
        return;
    }
    if (!p->InBuf.Allocate(inSize) || !p->OutBuf.Allocate(outSize)) {
        CommStatus = ST_NO_MEMORY;
        FailOpen(p);
        return;
    }

    ApplyCom34Mode(comPort);
    p->BaseAddress = UartDriver.ComBase[comPort];
    p->IntVector = UartDriver.ComVector[comPort];
    p->ComIndex = comPort;
    // Hooking is defined for the two controllers' IRQs only.
    if (UartDriver.ComIrq[comPort] > UART_IRQ_MAX) {
        CommStatus = ST_BAD_ARGUMENT;
        FailOpen(p);
        return;
    }
    if (!UartPresent(p->BaseAddress)) {
        CommStatus = ST_NO_UART;
        FailOpen(p);
        return;
    }
    SaveUart(*p, p->SavedState);

    uint8_t entry = 0;
    for (uint8_t k = UART_SLOT_FIRST; k <= UART_SLOT_LAST; ++k) {
        if (PortRegistry.Slot(k) == nullptr && !UartDriver.EntryInUse[k - 1]) {
            entry = k;
            break;
        }
    }
    if (entry == 0) {
        CommStatus = ST_NO_PORT_SLOT;
        FailOpen(p);
        return;
    }
    UartDriver.EntryInUse[entry - 1] = true;
    p->IsrEntry = entry;
    RegisterPort(p, entry);

    p->SwFlowOptions = 0;
    p->TxHeldByXoff = false;
    p->XoffSent = false;
    p->XonChar = DEFAULT_XON_CHAR;
    p->XoffChar = DEFAULT_XOFF_CHAR;
    p->HwRxMask = 0;
    p->HwTxMask = 0;
    p->HwRxHeld = false;
    p->TxHold = TX_HOLD_NONE;
    p->CanPeek = true;
    p->InBufSize = inSize;
    p->OutBufSize = outSize;
    p->InEnd = inSize;
    p->OutEnd = outSize;
    p->InCount = p->OutCount = 0;
    p->InHead = p->InTail = 0;
    p->OutHead = p->OutTail = 0;
    p->InOverflows = 0;
    p->Options = DEFAULT_PORT_OPTIONS;
    p->TxIdle = true;
    p->ThreIntOn = false;
    p->StripReportMarker = false;
    p->CloseProc = &UartClosePort;
    p->ErrorHook = &DefaultErrorHook;
    p->ErrorHookData = nullptr;
    p->AbortFunc = &DefaultAbortFunc;

    p->Is8250B = UartType(p->BaseAddress) == UART_8250B;
    UartGetLineParams(*p, p->Baud, p->Parity, p->DataBits, p->StopBits, true);
    p->LineControl = 0;
    p->ModemControl = UartIn(p->BaseAddress, UartReg::ModemControl);
    p->Irq = UartDriver.ComIrq[comPort];
    UartUnhookPort(*p, false);
    UartHookPort(*p, true);
    port = p;
}

void UartOpenPortWithLine(SerialPort*& port, uint8_t comPort, int32_t baud, uint8_t parity, uint8_t dataBits,
                          uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    UartOpenPort(port, comPort, inSize, outSize);
    if (port == nullptr) return;
    UartSetLineParams(*port, baud, parity, dataBits, stopBits);
    if (CommStatus != ST_OK) {
        const uint16_t status = CommStatus;
        UartUnhookPort(*port, true);
        DiscardPort(port);
        port = nullptr;
        CommStatus = status;
        return;
    }
    port->Options =
        static_cast<uint16_t>((options & ~OPT_PROTECTED_MASK) | (port->Options & OPT_PROTECTED_MASK));
    const bool raise = (options & OPT_RAISE_LINES_ON_OPEN) != 0;
    WriteModemLines(*port, raise, raise);
}

void UartClosePort(SerialPort*& port) {
    CommStatus = ST_OK;
    if (port == nullptr) return;
    SerialPort& p = *port;
    const uint16_t base = p.BaseAddress;
    UartUnhookPort(p, false);
    if (p.Options & OPT_RESTORE_UART) {
        RestoreUart(p, p.SavedState);
    } else {
        if (!p.SavedState.Vector.IsNull()) pc::SetVector(p.IntVector, p.SavedState.Vector);
        p.ModemControl = static_cast<uint8_t>(p.ModemControl & ~MC_OUT2);
        UartOut(base, UartReg::ModemControl, p.ModemControl);
    }
    if (p.Options & OPT_DROP_LINES_ON_CLOSE) UartOut(base, UartReg::ModemControl, 0);
    UartIn(base, UartReg::LineStatus);
    UartIn(base, UartReg::ModemStatus);
    UartIn(base, UartReg::Data);
    UartIn(base, UartReg::InterruptId);
    // The reference may be the registry slot itself (program end): work on a
    // copy so the slot is cleared before the record goes.
    SerialPort* record = port;
    DiscardPort(record);
    port = nullptr;
}

void UartSetLineParams(SerialPort& port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    CommStatus = ST_OK;
    if (baud != 0 && (baud < UART_BAUD_MIN || baud > UART_BAUD_MAX)) {
        ReportErrorCommon(port, Reported(ST_BAD_BAUD));
        return;
    }
    // A format outside the tables would index past them; refuse it before
    // anything is written, as a bad rate is.
    if (parity > PARITY_SPACE || dataBits < DATA_BITS_MIN || dataBits > DATA_BITS_MAX || stopBits < 1 ||
        stopBits > 2) {
        ReportErrorCommon(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    const uint16_t base = port.BaseAddress;
    const uint8_t lcr = static_cast<uint8_t>(
        LCR_BY_STOP_BITS[stopBits - 1] | LCR_BY_DATA_BITS[dataBits - DATA_BITS_MIN] | LCR_BY_PARITY[parity]);
    if (baud != 0) {
        const uint32_t divisor = UART_DIVISOR_CLOCK / static_cast<uint32_t>(baud);
        pc::InterruptGuard guard;
        UartOut(base, UartReg::LineControl, LCR_DLAB);
        UartOut(base, UartReg::Data, static_cast<uint8_t>(divisor));
        UartOut(base, UartReg::InterruptEnable, static_cast<uint8_t>(divisor >> 8));
        // Leaving the latch with the new format rather than the one recorded
        // before keeps the line from passing through a format nobody asked
        // for (the record holds 0 after open).
        UartOut(base, UartReg::LineControl, lcr);
        port.Baud = baud;
    }
    port.LineControl = lcr;
    UartOut(base, UartReg::LineControl, lcr);
    port.Parity = parity;
    port.DataBits = dataBits;
    port.StopBits = stopBits;
    if (baud != 0) {
        port.LineStatus = UartIn(base, UartReg::LineStatus);
        port.ModemStatus = UartIn(base, UartReg::ModemStatus);
        UartIn(base, UartReg::Data);
        UartIn(base, UartReg::InterruptId);
    }
}

void UartGetLineParams(SerialPort& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                       bool fromHardware) {
    CommStatus = ST_OK;
    if (fromHardware) {
        const uint16_t base = port.BaseAddress;
        uint8_t lcr, low, high;
        {
            pc::InterruptGuard guard;
            WaitLineStatus(port, LS_TX_EMPTY, LINE_READ_WAIT_POLLS);
            lcr = UartIn(base, UartReg::LineControl);
            UartOut(base, UartReg::LineControl, static_cast<uint8_t>(lcr | LCR_DLAB));
            low = UartIn(base, UartReg::Data);
            high = UartIn(base, UartReg::InterruptEnable);
            // Written back without the latch bit: a host that left it set
            // would otherwise have every later data and interrupt-enable
            // access land in the divisor.
            UartOut(base, UartReg::LineControl, static_cast<uint8_t>(lcr & ~LCR_DLAB));
        }
        const uint16_t divisor = static_cast<uint16_t>(low | (high << 8));
        port.Baud = divisor == 0 ? static_cast<int32_t>(UART_DIVISOR_CLOCK)
                                 : static_cast<int32_t>(UART_DIVISOR_CLOCK / divisor);
        port.DataBits = static_cast<uint8_t>((lcr & LCR_WORD_LENGTH_MASK) + DATA_BITS_MIN);
        port.StopBits = (lcr & LCR_TWO_STOP_BITS) ? 2 : 1;
        port.Parity = ParityFromLcr(lcr);
    }
    baud = port.Baud;
    parity = port.Parity;
    dataBits = port.DataBits;
    stopBits = port.StopBits;
}

void WriteModemLines(SerialPort& port, bool dtr, bool rts) {
    port.ModemControl = static_cast<uint8_t>(MC_OUT2 | (dtr ? MC_DTR : 0) | (rts ? MC_RTS : 0));
    UartOut(port.BaseAddress, UartReg::ModemControl, port.ModemControl);
}

void UartSetModemLines(SerialPort& port, bool dtr, bool rts) {
    CommStatus = ST_OK;
    WriteModemLines(port, dtr, rts);
}

void UartGetModemLines(SerialPort& port, bool& dtr, bool& rts) {
    CommStatus = ST_OK;
    port.ModemControl = UartIn(port.BaseAddress, UartReg::ModemControl);
    dtr = (port.ModemControl & MC_DTR) != 0;
    rts = (port.ModemControl & MC_RTS) != 0;
}

void UartTxBreak(SerialPort& port) {
    CommStatus = ST_OK;
    const uint16_t base = port.BaseAddress;
    const uint8_t lcr = UartIn(base, UartReg::LineControl);
    bool done = false;
    {
        pc::InterruptGuard guard;
        if (WaitLineStatus(port, LS_THR_EMPTY)) {
            UartOut(base, UartReg::Data, 0x00);
            if (WaitLineStatus(port, LS_THR_EMPTY)) {
                UartOut(base, UartReg::LineControl, static_cast<uint8_t>(lcr | LCR_BREAK));
                done = WaitLineStatus(port, LS_TX_EMPTY);
                UartOut(base, UartReg::LineControl, lcr);
            }
        }
    }
    // A transmitter that never drained sent no break (or a short one): that
    // is a time-out, not a success.
    if (!done) ReportErrorCommon(port, Reported(ST_TIMEOUT));
}

}  // namespace comm
