// The FOSSIL driver's record, its one way into the resident driver, the
// install routines and the slots that have nothing to do on a FOSSIL.

#include "comm/fossil_driver.h"

#include "comm/driver.h"
#include "comm/fossil_driver_internal.h"
#include "comm/status.h"

namespace comm {

FossilDriverRecord FossilDriver;

namespace {

constexpr int32_t BAUD_CODE_DIVISOR = 10;
constexpr uint8_t INFO_FILL = 0xFF;

}  // namespace

bool FossilBaudCode(int32_t baud, uint8_t& code) {
    const int32_t tens = baud / BAUD_CODE_DIVISOR;
    for (uint8_t c = 0; c < FOSSIL_BAUD_BY_CODE.size(); ++c) {
        if (FOSSIL_BAUD_BY_CODE[c] / BAUD_CODE_DIVISOR == tens) {
            code = c;
            return true;
        }
    }
    return false;
}

uint16_t ReadInformation(const SerialPort& port) {
    const pc::FarPtr at = FossilDriver.Transfer;
    for (uint16_t i = 0; i < FOSSIL_INFO_REQUEST; ++i)
        pc::WriteByte(at.segment, static_cast<uint16_t>(at.offset + i), INFO_FILL);
    pc::Regs& r = FossilDriver.Regs;
    r.cx = FOSSIL_INFO_REQUEST;
    r.es = at.segment;
    r.di = at.offset;
    PortCall(port, FOSSIL_FN_INFORMATION);
    return r.ax;
}

uint8_t InfoByte(uint16_t at) {
    return pc::ReadByte(FossilDriver.Transfer.segment,
                        static_cast<uint16_t>(FossilDriver.Transfer.offset + at));
}

uint16_t InfoWord(uint16_t at) {
    return static_cast<uint16_t>(InfoByte(at) | (InfoByte(static_cast<uint16_t>(at + 1)) << 8));
}

// --- Slots with nothing to do, or not provided --------------------------------

void FossilGetModemLines(SerialPort& port, bool& dtr, bool& rts) {
    dtr = rts = true;
    DriverTable.ReportError(port, Reported(ST_NOT_SUPPORTED));
}

void FossilTxBreak(SerialPort& port) {
    DriverTable.ReportError(port, Reported(ST_NOT_SUPPORTED));
}

void FossilSetFlowChars(SerialPort& port, uint8_t, uint8_t, bool) {
    DriverTable.ReportError(port, Reported(ST_NOT_SUPPORTED));
}

// There is no port to report through, so the code is stored as reported.
void FossilConfigureComPort(uint8_t, uint16_t, uint8_t, uint8_t) {
    CommStatus = Reported(ST_NOT_SUPPORTED);
}

// The resident driver owns the interrupts and the hardware.
void FossilHookPort(SerialPort&, bool) {}
void FossilUnhookPort(SerialPort&, bool) {}
void FossilSavePortState(SerialPort&, UartSaveBlock&) {}
void FossilRestorePortState(SerialPort&, const UartSaveBlock&) {}

// --- Installing ----------------------------------------------------------------

void InstallFossilDriver() {
    DriverTableRecord& t = DriverTable;
    t.OpenPortWithLine = &FossilOpenPortWithLine;
    t.OpenPort = &FossilOpenPort;
    t.ClosePort = &FossilClosePort;
    t.SetLineParams = &FossilSetLineParams;
    t.GetLineParams = &FossilGetLineParams;
    t.SetModemLines = &FossilSetModemLines;
    t.GetModemLines = &FossilGetModemLines;
    t.RxTake = &FossilRxTake;
    t.RxPeek = &FossilRxPeek;
    t.TxPut = &FossilTxPut;
    // Slot 11, KickTransmitter, keeps what was installed before: output on a
    // FOSSIL port never goes through a ring of this driver's.
    t.RxReady = &FossilRxReady;
    t.OutputReady = &FossilOutputReady;
    t.TxBreak = &FossilTxBreak;
    t.HookPort = &FossilHookPort;
    t.UnhookPort = &FossilUnhookPort;
    t.SavePortState = &FossilSavePortState;
    t.RestorePortState = &FossilRestorePortState;
    t.ReportError = &ReportErrorCommon;
    t.ReadLineStatus = &FossilReadLineStatus;
    t.ReadModemStatus = &FossilReadModemStatus;
    t.ConfigureHardwareFlow = &FossilConfigureHardwareFlow;
    t.HardwareFlowState = &FossilHardwareFlowState;
    t.ConfigureSoftwareFlow = &FossilConfigureSoftwareFlow;
    t.SoftwareFlowState = &FossilSoftwareFlowState;
    t.SetFlowChars = &FossilSetFlowChars;
    t.QueryBuffers = &FossilQueryBuffers;
    t.FlushBuffers = &FossilFlushBuffers;
    t.ConfigureComPort = &FossilConfigureComPort;
}

void InitFossilDriver() {
    FossilDriver = {};
    InstallFossilDriver();
}

}  // namespace comm
