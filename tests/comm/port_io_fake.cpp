/*
 * Implements a serial driver in memory by pointing the global DriverTable at routines that work on
 * the rings, counters and settings of a port record. FakeComm saves the table, installs the
 * routines, sizes the rings and attaches itself as a device. Its Pump then carries bytes from the
 * output ring to Wire, and from Scheduled through Incoming into the input ring. Errors go through
 * the table's ReportError slot, and CommStatus is global, so it must be read before the next
 * driver call replaces it.
 */
#include "port_io_fake.h"

#include "comm/status.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"

namespace comm::fake {

namespace {

constexpr uint8_t NO_CHAR_BYTE = 0xFF;

// The cast is not checked: the port must be the base of a FakePort, as the one made by FakeComm
// is. A plain SerialPort here would be undefined behaviour.
FakePort& Fake(SerialPort& port) {
    return static_cast<FakePort&>(port);
}

// Goes through the table and not straight to ReportErrorCommon, so a routine a test puts in that
// slot receives the report.
void Report(SerialPort& port, uint16_t code) {
    DriverTable.ReportError(port, code);
}

void FakeOpenPortWithLine(SerialPort*& port, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                          uint16_t) {
    port = nullptr;
    CommStatus = ST_NOT_SUPPORTED;
}
void FakeOpenPort(SerialPort*& port, uint8_t, uint16_t, uint16_t) {
    port = nullptr;
    CommStatus = ST_NOT_SUPPORTED;
}
// The port belongs to the FakeComm that made it.
void FakeClosePort(SerialPort*& port) {
    port = nullptr;
}
void FakeSetLineParams(SerialPort& port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    CommStatus = ST_OK;
    // A baud of 0 keeps the present rate, while the other three settings are stored whatever they
    // are.
    if (baud != 0) port.Baud = baud;
    port.Parity = parity;
    port.DataBits = dataBits;
    port.StopBits = stopBits;
}
void FakeGetLineParams(SerialPort& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                       bool) {
    CommStatus = ST_OK;
    baud = port.Baud;
    parity = port.Parity;
    dataBits = port.DataBits;
    stopBits = port.StopBits;
}
void FakeSetModemLines(SerialPort& port, bool dtr, bool rts) {
    CommStatus = ST_OK;
    // Clears just the two line bits, so the other bits of ModemControl survive.
    uint8_t mc = port.ModemControl & static_cast<uint8_t>(~(MC_DTR | MC_RTS));
    if (dtr) mc |= MC_DTR;
    if (rts) mc |= MC_RTS;
    port.ModemControl = mc;
}
void FakeGetModemLines(SerialPort& port, bool& dtr, bool& rts) {
    CommStatus = ST_OK;
    dtr = (port.ModemControl & MC_DTR) != 0;
    rts = (port.ModemControl & MC_RTS) != 0;
}
// As the UART driver answers: an empty ring leaves the plain 2922 after the
// report; a driver without look-ahead (a FOSSIL) leaves the reported code.
void FakeRxTake(SerialPort& port, uint8_t& ch) {
    FakePort& f = Fake(port);
    CommStatus = ST_OK;
    ch = NO_CHAR_BYTE;
    if (f.InCount == 0) {
        Report(port, Reported(ST_NO_CHAR));
        if (f.CanPeek) CommStatus = ST_NO_CHAR;
        return;
    }
    ch = f.InBuf[f.InTail];
    // The flags share the byte's ring position, so they are read before the tail moves on.
    const uint8_t errors = f.InErrors[f.InTail];
    f.InTail = RingNext(f.InTail, f.InEnd);
    --f.InCount;
    // At most one error is reported per byte, overrun first, then parity, then framing. The byte
    // has already left the ring and is in ch, so a caller that sees the error does not meet the
    // byte again.
    if (errors & LS_OVERRUN)
        Report(port, Reported(ST_OVERRUN));
    else if (errors & LS_PARITY_ERROR)
        Report(port, Reported(ST_PARITY));
    else if (errors & LS_FRAMING_ERROR)
        Report(port, Reported(ST_FRAMING));
}
void FakeRxPeek(SerialPort& port, uint8_t& ch, uint16_t n) {
    FakePort& f = Fake(port);
    CommStatus = ST_OK;
    ch = NO_CHAR_BYTE;
    // Without look-ahead only the next byte can be seen, so any n but 1 is a bad argument, even if
    // that many bytes are waiting.
    if (!f.CanPeek && n != 1) {
        Report(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    // Testing for 0 here also keeps n - 1 below from wrapping to 65535.
    if (n == 0 || n > f.InCount) {
        CommStatus = ST_NO_CHAR;
        return;
    }
    // n counts from 1: n = 1 is the byte at InTail itself, n = 3 the one two positions further on.
    // Neither the tail nor the count changes.
    ch = f.InBuf[RingAdvance(f.InTail, static_cast<uint16_t>(n - 1), f.InEnd)];
}
void FakeTxPut(SerialPort& port, uint8_t ch) {
    FakePort& f = Fake(port);
    CommStatus = ST_OK;
    // Fullness is judged by the count, since head and tail are equal both in an empty ring and in
    // a full one. All OutEnd positions can therefore be used.
    if (f.OutCount >= f.OutEnd) {
        Report(port, Reported(ST_BUFFER_FULL));
        return;
    }
    f.OutBuf[f.OutHead] = ch;
    f.OutHead = RingNext(f.OutHead, f.OutEnd);
    ++f.OutCount;
    // A put starts the transmitter by itself, so the byte goes out at a later Pump without a kick.
    f.Transmitting = true;
    // Put and PutTimesUs grow together: entry i of each belongs to the same accepted byte. A byte
    // refused by a full ring appears in neither.
    f.Put.push_back(static_cast<char>(ch));
    f.PutTimesUs.push_back(pc::MachineClock().MonotonicUs());
}
void FakeKickTransmitter(SerialPort& port) {
    FakePort& f = Fake(port);
    ++f.Kicks;
    // Holds the interrupt state of the latest kick only, while Kicks counts them all.
    f.KickedWithInterruptsOn = pc::InterruptsEnabled();
    if (f.OutCount > 0) f.Transmitting = true;
}
bool FakeRxReady(SerialPort& port) {
    return port.InCount > 0;
}
bool FakeOutputReady(SerialPort& port) {
    return port.OutCount < port.OutEnd;
}
void FakeTxBreak(SerialPort& port) {
    CommStatus = ST_OK;
    ++Fake(port).Breaks;
}
void FakeHookPort(SerialPort&, bool) {}
void FakeUnhookPort(SerialPort&, bool) {}
void FakeSavePortState(SerialPort&, UartSaveBlock& block) {
    block = {};
}
void FakeRestorePortState(SerialPort&, const UartSaveBlock&) {}
// Transmitter-empty and holding-register-empty rise together once the output ring is empty, as no
// byte is ever between ring and wire.
uint8_t FakeReadLineStatus(SerialPort& port) {
    uint8_t ls = 0;
    if (port.InCount > 0) ls |= LS_DATA_READY;
    if (port.OutCount == 0) ls |= LS_THR_EMPTY | LS_TX_EMPTY;
    port.LineStatus = ls;
    return ls;
}
// Reading does not clear the delta bits: a carrier change stays recorded until a caller clears it
// in ModemStatus.
uint8_t FakeReadModemStatus(SerialPort& port) {
    return port.ModemStatus;
}
void FakeConfigureHardwareFlow(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                               uint16_t options) {
    CommStatus = ST_OK;
    port.HwStopLevel = stopLevel;
    port.HwStartLevel = startLevel;
    // The low four option bits become the receive mask and the high four the transmit mask: 0x0A
    // gives 0x0A and 0. Disabling clears both masks but still stores the levels.
    port.HwRxMask = enable ? static_cast<uint8_t>(options & 0x0F) : 0;
    port.HwTxMask = enable ? static_cast<uint8_t>(options & 0xF0) : 0;
}
uint8_t FakeHardwareFlowState(SerialPort& port) {
    return port.HwRxMask != 0 || port.HwTxMask != 0 ? 1 : 0;
}
void FakeConfigureSoftwareFlow(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                               uint16_t options) {
    CommStatus = ST_OK;
    port.SwStopLevel = stopLevel;
    port.SwStartLevel = startLevel;
    port.SwFlowOptions = enable ? static_cast<uint8_t>(options & 0x03) : 0;
}
uint8_t FakeSoftwareFlowState(SerialPort& port) {
    return port.SwFlowOptions != 0 ? 1 : 0;
}
void FakeSetFlowChars(SerialPort& port, uint8_t xonChar, uint8_t xoffChar, bool) {
    // Equal characters are ignored without an error, and the earlier pair stays in force.
    if (xonChar == xoffChar) return;
    port.XonChar = xonChar;
    port.XoffChar = xoffChar;
}
void FakeQueryBuffers(SerialPort& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed) {
    inFree = static_cast<uint16_t>(port.InEnd - port.InCount);
    outFree = static_cast<uint16_t>(port.OutEnd - port.OutCount);
    inUsed = port.InCount;
    outUsed = port.OutCount;
}
void FakeFlushBuffers(SerialPort& port, bool flushIn, bool flushOut) {
    pc::InterruptGuard guard;
    // InErrors needs no reset because Pump writes the entry along with each new byte. Bytes still
    // in Incoming or Scheduled are not flushed and reach the ring later.
    if (flushIn) port.InHead = port.InTail = port.InCount = 0;
    if (flushOut) {
        port.OutHead = port.OutTail = port.OutCount = 0;
        Fake(port).Transmitting = false;
    }
}
void FakeConfigureComPort(uint8_t, uint16_t, uint8_t, uint8_t) {}

}  // namespace

// Overwrites the table without keeping the old one, so a caller that wants it back must copy it
// first, as FakeComm does.
void InstallFakeDriver() {
    DriverTableRecord& t = DriverTable;
    t.OpenPortWithLine = &FakeOpenPortWithLine;
    t.OpenPort = &FakeOpenPort;
    t.ClosePort = &FakeClosePort;
    t.SetLineParams = &FakeSetLineParams;
    t.GetLineParams = &FakeGetLineParams;
    t.SetModemLines = &FakeSetModemLines;
    t.GetModemLines = &FakeGetModemLines;
    t.RxTake = &FakeRxTake;
    t.RxPeek = &FakeRxPeek;
    t.TxPut = &FakeTxPut;
    t.KickTransmitter = &FakeKickTransmitter;
    t.RxReady = &FakeRxReady;
    t.OutputReady = &FakeOutputReady;
    t.TxBreak = &FakeTxBreak;
    t.HookPort = &FakeHookPort;
    t.UnhookPort = &FakeUnhookPort;
    t.SavePortState = &FakeSavePortState;
    t.RestorePortState = &FakeRestorePortState;
    // The one slot that takes the common routine and not a fake.
    t.ReportError = &ReportErrorCommon;
    t.ReadLineStatus = &FakeReadLineStatus;
    t.ReadModemStatus = &FakeReadModemStatus;
    t.ConfigureHardwareFlow = &FakeConfigureHardwareFlow;
    t.HardwareFlowState = &FakeHardwareFlowState;
    t.ConfigureSoftwareFlow = &FakeConfigureSoftwareFlow;
    t.SoftwareFlowState = &FakeSoftwareFlowState;
    t.SetFlowChars = &FakeSetFlowChars;
    t.QueryBuffers = &FakeQueryBuffers;
    t.FlushBuffers = &FakeFlushBuffers;
    t.ConfigureComPort = &FakeConfigureComPort;
}

// The initialiser copies the table before the body overwrites it.
FakeComm::FakeComm(bool canPeek, uint16_t inSize, uint16_t outSize)
    : saved_(DriverTable), port_(std::make_unique<FakePort>()) {
    InstallFakeDriver();
    FakePort& p = *port_;
    p.CanPeek = canPeek;
    p.InBuf.Allocate(inSize);
    p.OutBuf.Allocate(outSize);
    p.InErrors.assign(inSize, 0);
    p.InBufSize = p.InEnd = inSize;
    p.OutBufSize = p.OutEnd = outSize;
    p.Baud = 2400;
    CommStatus = ST_OK;
    // Attached last, when the rings have their sizes and Pump has something valid to work on.
    pc::AttachDevice(this);
}

FakeComm::~FakeComm() {
    // Detached first, so that no service point can reach the port while it is being torn down.
    pc::DetachDevice(this);
    DriverTable = saved_;
}

std::string FakeComm::FarRead(std::size_t max) {
    // substr stops at the end of the string, so a max beyond what is waiting takes everything, and
    // an empty wire gives an empty string.
    std::string taken = port_->Wire.substr(0, max);
    port_->Wire.erase(0, taken.size());
    return taken;
}

// Only queues the bytes, all with the same error flags. They enter the input ring at the next
// Pump.
void FakeComm::FarWrite(std::string_view bytes, uint8_t errors) {
    for (char c : bytes)
        port_->Incoming.push_back({static_cast<uint8_t>(c), errors});
}

void FakeComm::FarWriteAfter(int64_t delayUs, std::string_view bytes) {
    // The queue is not sorted and Pump looks only at its front. If 200000 is scheduled and then
    // 100000 at the same moment, both arrive at 200000.
    port_->Scheduled.emplace_back(pc::MachineClock().MonotonicUs() + delayUs, std::string(bytes));
}

// The carrier change lands at once, as the interrupt routine would record it.
void FakeComm::FarSetCarrier(bool on) {
    FakePort& p = *port_;
    const bool was = (p.ModemStatus & MS_DCD) != 0;
    if (was == on) return;
    // The two states are known to differ here, so the XOR flips DCD the right way. The delta bit
    // is set for a gain and a loss alike.
    p.ModemStatus = static_cast<uint8_t>((p.ModemStatus ^ MS_DCD) | MS_DELTA_DCD);
}

void FakeComm::Pump() {
    FakePort& p = *port_;
    // With TxPerPump at 0 the loop never runs and Transmitting stays on, so queued output remains
    // pending.
    for (std::size_t moved = 0; p.Transmitting && moved < p.TxPerPump && p.OutCount > 0; ++moved) {
        p.Wire.push_back(static_cast<char>(p.OutBuf[p.OutTail]));
        p.OutTail = RingNext(p.OutTail, p.OutEnd);
        --p.OutCount;
    }
    if (p.OutCount == 0) p.Transmitting = false;
    const int64_t now = pc::MachineClock().MonotonicUs();
    // Runs before the ring is filled, so bytes that fall due now can reach it in this same call.
    while (!p.Scheduled.empty() && p.Scheduled.front().first <= now) {
        FarWrite(p.Scheduled.front().second);
        p.Scheduled.pop_front();
    }
    // Bytes that do not fit wait in Incoming. A full ring therefore loses nothing, and an overrun
    // appears only if the test sets its flag.
    while (!p.Incoming.empty() && p.InCount < p.InEnd) {
        p.InBuf[p.InHead] = p.Incoming.front().value;
        p.InErrors[p.InHead] = p.Incoming.front().errors;
        p.Incoming.pop_front();
        p.InHead = RingNext(p.InHead, p.InEnd);
        ++p.InCount;
    }
}

}  // namespace comm::fake
