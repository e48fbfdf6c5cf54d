// Waits and the one-line wrappers of the port-level module.

#include "comm/port_io.h"

#include "comm/driver.h"
#include "comm/status.h"
#include "pc/core/cpu.h"

namespace comm {

namespace {

// No byte, as the drivers answer when there is none.
constexpr uint8_t NO_CHAR_BYTE = 0xFF;

// A wait that ended on its timer or on the abort check is reported by the
// routine that owns it.
void ReportWaitEnd(SerialPort& port) {
    if (StatusIs(CommStatus, ST_TIMEOUT) || StatusIs(CommStatus, ST_USER_ABORT))
        DriverTable.ReportError(port, Reported(CommStatus));
}

}  // namespace

bool WaitEnded(SerialPort& port, const TickTimer& timer) {
    if (TimerExpired(timer)) {
        CommStatus = ST_TIMEOUT;
        return true;
    }
    if (port.AbortFunc != nullptr && port.AbortFunc()) {
        CommStatus = ST_USER_ABORT;
        return true;
    }
    return false;
}

void GetCharTimeout(SerialPort& port, uint8_t& ch, uint16_t ticks) {
    CommStatus = ST_OK;
    ch = NO_CHAR_BYTE;
    if (!DriverTable.RxReady(port)) {
        TickTimer timer;
        SetTimer(timer, ticks);
        for (;;) {
            if (DriverTable.RxReady(port)) break;
            if (WaitEnded(port, timer)) {
                ReportWaitEnd(port);
                return;
            }
        }
    }
    DriverTable.RxTake(port, ch);
}

void PeekCharTimeout(SerialPort& port, uint8_t& ch, uint16_t n, uint16_t ticks) {
    CommStatus = ST_OK;
    ch = NO_CHAR_BYTE;
    // There is no 0th byte; a driver asked for one would answer anything.
    if (n == 0) {
        DriverTable.ReportError(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    auto enough = [&] { return n == 1 ? DriverTable.RxReady(port) : RxPending(port) >= n; };
    if (enough()) {
        DriverTable.RxPeek(port, ch, n);
        return;
    }
    TickTimer timer;
    SetTimer(timer, ticks);
    for (;;) {
        if (enough()) {
            DriverTable.RxPeek(port, ch, n);
            return;
        }
        if (WaitEnded(port, timer)) break;
    }
    ReportWaitEnd(port);
}

void TxDrain(SerialPort& port, uint16_t ticks) {
    CommStatus = ST_OK;
    TickTimer timer;
    SetTimer(timer, ticks);
    while (CommStatus == ST_OK && port.OutCount != 0 && !WaitEnded(port, timer)) {
    }
    ReportWaitEnd(port);
}

void TxDrainToLine(SerialPort& port, uint16_t ticks) {
    TickTimer bound;
    SetTimer(bound, ticks);
    TxDrain(port, ticks);
    while (!TransmitterEmpty(port) && !TimerExpired(bound)) {
    }
}

void RxDiscard(SerialPort& port) {
    DriverTable.FlushBuffers(port, true, false);
}

void TxDiscard(SerialPort& port) {
    DriverTable.FlushBuffers(port, false, true);
}

uint16_t RxPending(SerialPort& port) {
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    DriverTable.QueryBuffers(port, inFree, outFree, inUsed, outUsed);
    return inUsed;
}

uint16_t TxPending(SerialPort& port) {
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    DriverTable.QueryBuffers(port, inFree, outFree, inUsed, outUsed);
    return outUsed;
}

uint16_t TxRoom(SerialPort& port) {
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    DriverTable.QueryBuffers(port, inFree, outFree, inUsed, outUsed);
    return outFree;
}

void EnableHardwareFlow(SerialPort& port, uint16_t stopLevel, uint16_t startLevel, uint16_t options) {
    DriverTable.ConfigureHardwareFlow(port, true, stopLevel, startLevel, options);
}

void SetDtrLine(SerialPort& port, bool on) {
    DriverTable.SetModemLines(port, on, (port.ModemControl & MC_RTS) != 0);
}

void SetRtsLine(SerialPort& port, bool on) {
    DriverTable.SetModemLines(port, (port.ModemControl & MC_DTR) != 0, on);
}

// One section with interrupts off for the read and the clearing: a change
// bit the interrupt routine sets in between would otherwise be cleared
// without the caller ever seeing it.
uint8_t ModemStatusMasked(SerialPort& port, uint8_t keepMask) {
    pc::InterruptGuard guard;
    port.ModemStatus = DriverTable.ReadModemStatus(port);
    const uint8_t status = port.ModemStatus;
    port.ModemStatus = static_cast<uint8_t>(port.ModemStatus & keepMask);
    return status;
}

bool CarrierDetect(SerialPort& port) {
    return (ModemStatusMasked(port, 0xFF) & MS_DCD) != 0;
}

// ReadLineStatus keeps LineStatus itself. Storing the bare reading again
// here would gain nothing where the driver assigns it, and would drop the
// error bits it has collected where it merges them.
bool TransmitterEmpty(SerialPort& port) {
    return (DriverTable.ReadLineStatus(port) & LS_TX_EMPTY) != 0;
}

void SetAbortCheck(SerialPort& port, AbortRoutine func) {
    port.AbortFunc = func != nullptr ? func : &DefaultAbortFunc;
}

void SetPortOption(SerialPort& port, uint16_t bits) {
    port.Options = static_cast<uint16_t>(port.Options | (bits & ~OPT_PROTECTED_MASK));
}

void ClearPortOption(SerialPort& port, uint16_t bits) {
    port.Options = static_cast<uint16_t>(port.Options & ~(bits & ~OPT_PROTECTED_MASK));
}

bool PortOptionSet(const SerialPort& port, uint16_t bits) {
    return (port.Options & bits) == bits;
}

void InitPortLayer() {}

}  // namespace comm
