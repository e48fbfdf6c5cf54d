// The FOSSIL driver's open and close routines, line settings and DTR.

#include "comm/alloc.h"
#include "comm/driver.h"
#include "comm/fossil_driver.h"
#include "comm/fossil_driver_internal.h"
#include "comm/registry.h"
#include "comm/status.h"

namespace comm {

namespace {

// Creates and destroys the records of ports served by the resident driver, and sets their line
// format and DTR. Opening first checks that a FOSSIL answers, then allocates, registers and fills
// a record, adds the look-ahead ring if the options ask for it and reads the current rate; the
// caller's pointer is set only once that has succeeded. Opening with line settings builds on this
// and closes the port again if they are refused. Failures of the plain open go straight into
// CommStatus, as the caller has no port yet, while the line settings report through the port.
constexpr uint8_t DATA_BITS_MIN = 5;
constexpr uint8_t DATA_BITS_MAX = 8;
constexpr uint8_t STOP_BITS_MAX = 2;
constexpr uint8_t PORT_NUMBER_MASK = 0x07;

bool ParityCode(uint8_t parity, uint8_t& code) {
    switch (parity) {
    case PARITY_NONE: code = FOSSIL_PARITY_CODE_NONE; return true;
    case PARITY_ODD: code = FOSSIL_PARITY_CODE_ODD; return true;
    case PARITY_EVEN: code = FOSSIL_PARITY_CODE_EVEN; return true;
    default: return false;
    }
}

// Lets go of a record: its ring, its registry slot, its memory.
void DiscardPort(SerialPort*& record) {
    // The registry lets go first, while the record is still valid, so no slot is left pointing at
    // freed memory.
    UnregisterPort(*record);
    record->InBuf.Release();
    DisposeChecked(record);
}

}  // namespace

// The two buffer sizes are ignored, since the resident driver owns the buffers.
void FossilOpenPort(SerialPort*& port, uint8_t comPort, uint16_t, uint16_t) {
    CommStatus = ST_OK;
    port = nullptr;
    pc::Regs& r = FossilDriver.Regs;
    r.bx = 0;
    FossilCall(FOSSIL_FN_INIT, comPort);
    // AX comes back as the signature only if a FOSSIL took the call, so nothing is allocated
    // before this is known.
    if (r.ax != FOSSIL_SIGNATURE) {
        CommStatus = ST_NO_FOSSIL;
        return;
    }
    SerialPort* p = NewChecked<SerialPort>();
    if (p == nullptr) {
        CommStatus = ST_NO_MEMORY;
        return;
    }
    const uint8_t slot = LowestFreeSlot(FOSSIL_SLOT_FIRST, FOSSIL_SLOT_LAST);
    if (slot == NO_REGISTRY_SLOT) {
        // The record is not registered yet and has no ring, so freeing its memory is enough;
        // DiscardPort would also try to unregister it.
        DisposeChecked(p);
        CommStatus = ST_NO_PORT_SLOT;
        return;
    }
    RegisterPort(p, slot);

    p->ComIndex = comPort;
    p->ModemControl = 0;
    p->SwFlowOptions = 0;
    p->TxHeldByXoff = false;
    p->XoffSent = false;
    p->XonChar = DEFAULT_XON_CHAR;
    p->XoffChar = DEFAULT_XOFF_CHAR;
    p->HwTxMask = 0;
    p->HwRxMask = 0;
    p->HwRxHeld = false;
    p->TxHold = TX_HOLD_NONE;
    p->Options = FossilDriver.OpenOptions;
    p->CanPeek = false;
    p->TxIdle = true;
    p->LineStatus = 0;
    p->CloseProc = &FossilClosePort;
    p->ErrorHook = &DefaultErrorHook;
    p->ErrorHookData = nullptr;
    p->AbortFunc = &DefaultAbortFunc;
    p->StripReportMarker = false;
    p->InBufSize = FOSSIL_BUFFER_SIZE;
    p->OutBufSize = FOSSIL_BUFFER_SIZE;
    p->InCount = p->OutCount = 0;
    // InEnd stays 0 on a port without a ring; with one it becomes the ring's size, the point where
    // the indexes wrap.
    p->InHead = p->InTail = p->InEnd = 0;
    p->OutHead = p->OutTail = p->OutEnd = 0;

    if (p->Options & OPT_DRIVER_PRIVATE) {
        if (!p->InBuf.Allocate(FOSSIL_LOOKAHEAD_SIZE)) {
            DiscardPort(p);
            CommStatus = ST_NO_MEMORY;
            return;
        }
        p->InEnd = FOSSIL_LOOKAHEAD_SIZE;
    }
    FossilGetLineParams(*p, p->Baud, p->Parity, p->DataBits, p->StopBits, true);
    port = p;
}

void FossilOpenPortWithLine(SerialPort*& port, uint8_t comPort, int32_t baud, uint8_t parity,
                            uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                            uint16_t options) {
    FossilOpenPort(port, comPort, inSize, outSize);
    if (port == nullptr) return;
    FossilSetLineParams(*port, baud, parity, dataBits, stopBits);
    if (CommStatus != ST_OK) {
        // FossilClosePort sets CommStatus to ST_OK, so the reason for the failure is kept across
        // the call.
        const uint16_t status = CommStatus;
        FossilClosePort(port);
        CommStatus = status;
        return;
    }
    // Protected bits keep the values the open gave them; the rest come from the caller.
    port->Options =
        static_cast<uint16_t>((options & ~OPT_PROTECTED_MASK) | (port->Options & OPT_PROTECTED_MASK));
}

void FossilClosePort(SerialPort*& port) {
    CommStatus = ST_OK;
    if (port == nullptr) return;
    // The reference may be the registry slot itself (program end): work on a
    // copy so the slot is cleared before the record goes.
    SerialPort* record = port;
    DiscardPort(record);
    port = nullptr;
}

// A rate of 0 keeps the port's current one. All arguments are checked before the call, and the
// record changes only after it succeeds, so a refused setting leaves the old values in place.
void FossilSetLineParams(SerialPort& port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    CommStatus = ST_OK;
    uint8_t baudCode = 0;
    if (!FossilBaudCode(baud == 0 ? port.Baud : baud, baudCode)) {
        DriverTable.ReportError(port, ST_BAD_BAUD);
        return;
    }
    uint8_t parityCode = 0;
    if (!ParityCode(parity, parityCode)) {
        DriverTable.ReportError(port, ST_BAD_PARITY);
        return;
    }
    // Out of range, these would spill into the neighbouring fields of the
    // line byte and set a format nobody asked for.
    if (dataBits < DATA_BITS_MIN || dataBits > DATA_BITS_MAX || stopBits < 1 || stopBits > STOP_BITS_MAX) {
        DriverTable.ReportError(port, ST_BAD_ARGUMENT);
        return;
    }
    // 9600 baud, no parity, 8 data bits and 1 stop bit give 7 << 5, 0, 0 and 3, which is E3h.
    const uint8_t line =
        static_cast<uint8_t>((baudCode << FOSSIL_BAUD_SHIFT) | (parityCode << FOSSIL_PARITY_SHIFT) |
                             ((stopBits - 1) << FOSSIL_STOP_SHIFT) | (dataBits - DATA_BITS_MIN));
    pc::Regs& r = FossilDriver.Regs;
    r.SetAL(line);
    // AH is set here as well as in FossilCall so that the whole of AX can be remembered. If AX
    // comes back unchanged, such as 00E3h for the example above, the call is taken as not carried
    // out.
    r.SetAH(FOSSIL_FN_SET_LINE);
    const uint16_t sent = r.ax;
    FossilCall(FOSSIL_FN_SET_LINE, port.ComIndex & PORT_NUMBER_MASK);
    if (r.ax == sent) {
        DriverTable.ReportError(port, ST_LINE_NOT_SET);
        return;
    }
    // The rate is stored as given, so 305 stays 305 in the record although it selects the code for
    // 300.
    if (baud != 0) port.Baud = baud;
    port.Parity = parity;
    port.DataBits = dataBits;
    port.StopBits = stopBits;
}

void FossilGetLineParams(SerialPort& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                         uint8_t& stopBits, bool fromHardware) {
    if (!fromHardware) {
        baud = port.Baud;
        parity = port.Parity;
        dataBits = port.DataBits;
        stopBits = port.StopBits;
        return;
    }
    // A block too short to reach the baud byte tells nothing; the
    // out-arguments keep what they held rather than take the fill bytes for a
    // rate.
    if (ReadInformation(port) <= FOSSIL_INFO_BAUD) return;
    // The shift leaves 0 to 7, which always fits the eight-entry table; E3h gives 7, or 9600.
    baud = FOSSIL_BAUD_BY_CODE[InfoByte(FOSSIL_INFO_BAUD) >> FOSSIL_BAUD_SHIFT];
    // Only the rate is taken from the block; the format is always given as 8 data bits, no parity
    // and 1 stop bit.
    parity = PARITY_NONE;
    dataBits = 8;
    stopBits = 1;
}

// Only DTR is passed to the resident driver; the RTS choice is just noted in ModemControl.
void FossilSetModemLines(SerialPort& port, bool dtr, bool rts) {
    FossilDriver.Regs.SetAL(dtr ? 1 : 0);
    PortCall(port, FOSSIL_FN_DTR);
    port.ModemControl = static_cast<uint8_t>((dtr ? MC_DTR : 0) | (rts ? MC_RTS : 0));
}

}  // namespace comm
