/*
 * Fills the driver table with routines that refuse every operation, so calls through it have a
 * target when no driver is present. Each routine first gives its out-arguments neutral values
 * where it has any, then goes through NoDriver, which records the refusal in the shared
 * CommStatus. Port contents are never read or changed, and InstallNullDriver is the only entry
 * point.
 */
#include "comm/null_driver.h"

#include "comm/driver.h"
#include "comm/status.h"

namespace comm {

namespace {

// No byte, as the real drivers answer when there is none.
constexpr uint8_t NO_CHAR_BYTE = 0xFF;

// The single place that sets the status. It overwrites any earlier CommStatus, so even a query
// through the table loses the previous result.
void NoDriver() {
    CommStatus = ST_NO_DRIVER;
}

// The reference is cleared so that a caller testing it after a failed open finds no port.
void NullOpenPortWithLine(SerialPort*& port, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                          uint16_t) {
    port = nullptr;
    NoDriver();
}
void NullOpenPort(SerialPort*& port, uint8_t, uint16_t, uint16_t) {
    port = nullptr;
    NoDriver();
}
// The port, if any, belongs to whichever driver opened it; nothing here can
// close it, so the reference is left as it is.
void NullClosePort(SerialPort*&) {
    NoDriver();
}
void NullSetLineParams(SerialPort&, int32_t, uint8_t, uint8_t, uint8_t) {
    NoDriver();
}
void NullGetLineParams(SerialPort&, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                       bool) {
    baud = 0;
    parity = dataBits = stopBits = 0;
    NoDriver();
}
void NullSetModemLines(SerialPort&, bool, bool) {
    NoDriver();
}
void NullGetModemLines(SerialPort&, bool& dtr, bool& rts) {
    dtr = rts = false;
    NoDriver();
}
// 0xFF is also a possible data byte, so only CommStatus tells a refusal from a received byte.
void NullRxTake(SerialPort&, uint8_t& ch) {
    ch = NO_CHAR_BYTE;
    NoDriver();
}
void NullRxPeek(SerialPort&, uint8_t& ch, uint16_t) {
    ch = NO_CHAR_BYTE;
    NoDriver();
}
void NullTxPut(SerialPort&, uint8_t) {
    NoDriver();
}
void NullKickTransmitter(SerialPort&) {
    NoDriver();
}
bool NullRxReady(SerialPort&) {
    NoDriver();
    return false;
}
// The answer never turns true, so a loop waiting for room must also watch CommStatus or a timeout.
bool NullOutputReady(SerialPort&) {
    NoDriver();
    return false;
}
void NullTxBreak(SerialPort&) {
    NoDriver();
}
void NullHookPort(SerialPort&, bool) {
    NoDriver();
}
void NullUnhookPort(SerialPort&, bool) {
    NoDriver();
}
// The block gets its default field values, not a UART's real state; NullRestorePortState ignores
// it in turn.
void NullSavePortState(SerialPort&, UartSaveBlock& block) {
    block = {};
    NoDriver();
}
void NullRestorePortState(SerialPort&, const UartSaveBlock&) {
    NoDriver();
}
// With 0, neither LS_DATA_READY nor LS_THR_EMPTY is set: nothing to read, and no room to send.
uint8_t NullReadLineStatus(SerialPort&) {
    NoDriver();
    return 0;
}
uint8_t NullReadModemStatus(SerialPort&) {
    NoDriver();
    return 0;
}
void NullConfigureHardwareFlow(SerialPort&, bool, uint16_t, uint16_t, uint16_t) {
    NoDriver();
}
uint8_t NullHardwareFlowState(SerialPort&) {
    NoDriver();
    return 0;
}
void NullConfigureSoftwareFlow(SerialPort&, bool, uint16_t, uint16_t, uint16_t) {
    NoDriver();
}
uint8_t NullSoftwareFlowState(SerialPort&) {
    NoDriver();
    return 0;
}
void NullSetFlowChars(SerialPort&, uint8_t, uint8_t, bool) {
    NoDriver();
}
// Free room is 0 as well as the used counts, so the buffers look both empty and unable to take a
// byte.
void NullQueryBuffers(SerialPort&, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    inFree = outFree = inUsed = outUsed = 0;
    NoDriver();
}
void NullFlushBuffers(SerialPort&, bool, bool) {
    NoDriver();
}
void NullConfigureComPort(uint8_t, uint16_t, uint8_t, uint8_t) {
    NoDriver();
}

} // namespace

// Only the table changes: ports already open keep their own CloseProc, and CommStatus stays as it
// was until a null routine is called.
void InstallNullDriver() {
    DriverTableRecord& t = DriverTable;
    t.OpenPortWithLine = &NullOpenPortWithLine;
    t.OpenPort = &NullOpenPort;
    t.ClosePort = &NullClosePort;
    t.SetLineParams = &NullSetLineParams;
    t.GetLineParams = &NullGetLineParams;
    t.SetModemLines = &NullSetModemLines;
    t.GetModemLines = &NullGetModemLines;
    t.RxTake = &NullRxTake;
    t.RxPeek = &NullRxPeek;
    t.TxPut = &NullTxPut;
    t.KickTransmitter = &NullKickTransmitter;
    t.RxReady = &NullRxReady;
    t.OutputReady = &NullOutputReady;
    t.TxBreak = &NullTxBreak;
    t.HookPort = &NullHookPort;
    t.UnhookPort = &NullUnhookPort;
    t.SavePortState = &NullSavePortState;
    t.RestorePortState = &NullRestorePortState;
    // Slot 19, ReportError, is deliberately not written.
    t.ReadLineStatus = &NullReadLineStatus;
    t.ReadModemStatus = &NullReadModemStatus;
    t.ConfigureHardwareFlow = &NullConfigureHardwareFlow;
    t.HardwareFlowState = &NullHardwareFlowState;
    t.ConfigureSoftwareFlow = &NullConfigureSoftwareFlow;
    t.SoftwareFlowState = &NullSoftwareFlowState;
    t.SetFlowChars = &NullSetFlowChars;
    t.QueryBuffers = &NullQueryBuffers;
    t.FlushBuffers = &NullFlushBuffers;
    t.ConfigureComPort = &NullConfigureComPort;
}

} // namespace comm
