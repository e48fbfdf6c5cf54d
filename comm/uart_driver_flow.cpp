// Flow control of the UART driver: switching hardware (DTR/DSR, RTS/CTS) and
// software (XON/XOFF) flow control on and off, their states, and the flow
// characters. The interrupt routine and RxTake do the holding and releasing.

#include "comm/driver.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "comm/uart_driver_internal.h"
#include "comm/utilities.h"
#include "pc/core/cpu.h"

namespace comm {

namespace {

// Hardware flow options.
constexpr uint16_t HWF_RX_DTR = 0x01;
constexpr uint16_t HWF_RX_RTS = 0x02;
constexpr uint16_t HWF_TX_DSR = 0x04;
constexpr uint16_t HWF_TX_CTS = 0x08;
constexpr uint16_t HWF_DTR_GO_LOW = 0x10;
constexpr uint16_t HWF_RTS_GO_LOW = 0x20;
constexpr uint16_t HWF_DSR_GO_LOW = 0x40;
constexpr uint16_t HWF_CTS_GO_LOW = 0x80;
constexpr uint16_t HWF_RECEIVE = HWF_RX_DTR | HWF_RX_RTS;

constexpr uint16_t FLOW_LEVEL_MIN = 10;

// HardwareFlowState and SoftwareFlowState answers.
constexpr uint8_t FLOW_OFF = 0;
constexpr uint8_t FLOW_RUNNING = 1;
constexpr uint8_t FLOW_OUTPUT_HELD = 2;
constexpr uint8_t FLOW_INPUT_HELD = 3;
constexpr uint8_t FLOW_BOTH_HELD = 4;

bool LevelsValid(const SerialPort& port, uint16_t stopLevel, uint16_t startLevel) {
    return InRange(stopLevel, FLOW_LEVEL_MIN, port.InBufSize) &&
           InRange(startLevel, FLOW_LEVEL_MIN, stopLevel);
}

// Raises again the line that told the remote to stop, under the options in
// force, so switching flow control off or over leaves the remote free.
void ReleaseReceiveHold(SerialPort& port) {
    if (!port.HwRxHeld) return;
    pc::InterruptGuard guard;
    port.ModemControl ^= port.HwRxMask;
    UartOut(port.BaseAddress, UartReg::ModemControl, port.ModemControl);
    port.HwRxHeld = false;
}

// Output that a flow line held is tried again under the options now in
// force: the transmitter looks at the masks, so a kick before they change
// would find the old line still low and hold the output again for good.
void ResumeHardwareHeldOutput(SerialPort& port) {
    if (port.TxHold == TX_HOLD_HARDWARE) ResumeHeldOutput(port, TX_HOLD_HARDWARE);
}

// The same for XON/XOFF: a remote told XOFF hears XON, output held by a
// received XOFF moves again.
void ReleaseSoftwareHolds(SerialPort& port) {
    if (port.XoffSent) ReleaseXoff(port, false);
    port.XoffSent = false;
    if (port.TxHeldByXoff) {
        port.TxHeldByXoff = false;
        ResumeHeldOutput(port, TX_HOLD_XOFF);
    }
}

}  // namespace

void UartConfigureHardwareFlow(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                               uint16_t options) {
    CommStatus = ST_OK;
    if (!enable) {
        ReleaseReceiveHold(port);
        port.HwRxMask = 0;
        port.HwTxMask = 0;
        ResumeHardwareHeldOutput(port);
        return;
    }
    if (options == 0) {
        ReportErrorCommon(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    if ((options & HWF_RECEIVE) && !LevelsValid(port, stopLevel, startLevel)) {
        ReportErrorCommon(port, Reported(ST_BAD_SIZE));
        return;
    }
    ReleaseReceiveHold(port);

    uint8_t txMask = 0, txGoLow = 0, rxMask = 0, rxGoLow = 0;
    if (options & HWF_TX_DSR) txMask |= MS_DSR;
    if (options & HWF_TX_CTS) txMask |= MS_CTS;
    if (options & HWF_DSR_GO_LOW) txGoLow |= MS_DSR;
    if (options & HWF_CTS_GO_LOW) txGoLow |= MS_CTS;
    if (options & HWF_RX_DTR) rxMask |= MC_DTR;
    if (options & HWF_RX_RTS) rxMask |= MC_RTS;
    if (options & HWF_DTR_GO_LOW) rxGoLow |= MC_DTR;
    if (options & HWF_RTS_GO_LOW) rxGoLow |= MC_RTS;
    port.HwTxMask = txMask;
    port.HwTxExpect = static_cast<uint8_t>(txMask & ~txGoLow);
    port.HwRxMask = rxMask;
    port.HwRxAssert = static_cast<uint8_t>(rxMask & ~rxGoLow);
    port.HwStopLevel = stopLevel;
    port.HwStartLevel = startLevel;
    ResumeHardwareHeldOutput(port);
}

uint8_t UartHardwareFlowState(SerialPort& port) {
    if (port.HwRxMask == 0 && port.HwTxMask == 0) return FLOW_OFF;
    const bool outputHeld = port.TxHold == TX_HOLD_HARDWARE;
    if (port.HwRxHeld && outputHeld) return FLOW_BOTH_HELD;
    if (outputHeld) return FLOW_OUTPUT_HELD;
    if (port.HwRxHeld) return FLOW_INPUT_HELD;
    return FLOW_RUNNING;
}

void UartConfigureSoftwareFlow(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                               uint16_t options) {
    CommStatus = ST_OK;
    if (!enable) {
        ReleaseSoftwareHolds(port);
        port.SwFlowOptions = 0;
        return;
    }
    if ((options & SW_FLOW_RECEIVE) && !LevelsValid(port, stopLevel, startLevel)) {
        ReportErrorCommon(port, Reported(ST_BAD_SIZE));
        return;
    }
    ReleaseSoftwareHolds(port);
    port.SwFlowOptions = static_cast<uint8_t>(options);
    port.SwStopLevel = stopLevel;
    port.SwStartLevel = startLevel;
    port.TxHeldByXoff = false;
    port.XoffSent = false;
}

uint8_t UartSoftwareFlowState(SerialPort& port) {
    if (port.SwFlowOptions == 0) return FLOW_OFF;
    if (port.XoffSent && port.TxHeldByXoff) return FLOW_BOTH_HELD;
    if (port.XoffSent) return FLOW_INPUT_HELD;
    if (port.TxHeldByXoff) return FLOW_OUTPUT_HELD;
    return FLOW_RUNNING;
}

void UartSetFlowChars(SerialPort& port, uint8_t xonChar, uint8_t xoffChar, bool forceResume) {
    if (forceResume && port.TxHeldByXoff) {
        port.TxHeldByXoff = false;
        ResumeHeldOutput(port, TX_HOLD_XOFF);
    }
    if (xonChar != xoffChar) {
        port.XonChar = xonChar;
        port.XoffChar = xoffChar;
    }
}

}  // namespace comm
