// The FOSSIL driver's flow-control switches. The resident driver has one call
// for all kinds at once, so each switch sends the other kind's bits as they
// stand; the levels are the resident driver's business and are ignored.

#include "comm/driver.h"
#include "comm/fossil_driver.h"
#include "comm/fossil_driver_internal.h"
#include "comm/status.h"

namespace comm {

namespace {

// The XON/XOFF bits of the flow call for the port's software flow options:
// obeying the remote's XOFF is the FOSSIL's transmit side, sending XOFF as
// input fills its receive side.
uint8_t SoftwareBits(uint16_t swOptions) {
    uint8_t bits = 0;
    if (swOptions & SW_FLOW_TRANSMIT) bits |= FOSSIL_FLOW_XON_TRANSMIT;
    if (swOptions & SW_FLOW_RECEIVE) bits |= FOSSIL_FLOW_XON_RECEIVE;
    return bits;
}

uint8_t HardwareBits(const SerialPort& port) {
    return port.HwRxMask == 1 ? FOSSIL_FLOW_CTS_RTS : 0;
}

void FlowCall(const SerialPort& port, uint8_t bits) {
    FossilDriver.Regs.SetAL(bits);
    PortCall(port, FOSSIL_FN_FLOW_CONTROL);
}

}  // namespace

void FossilConfigureHardwareFlow(SerialPort& port, bool enable, uint16_t, uint16_t, uint16_t options) {
    CommStatus = ST_OK;
    if (enable) {
        // The FOSSIL switches RTS and CTS together; half of it cannot be had.
        if ((options & (FOSSIL_HW_FLOW_RTS | FOSSIL_HW_FLOW_CTS)) !=
            (FOSSIL_HW_FLOW_RTS | FOSSIL_HW_FLOW_CTS)) {
            DriverTable.ReportError(port, ST_BAD_ARGUMENT);
            return;
        }
        FlowCall(port, static_cast<uint8_t>(FOSSIL_FLOW_CTS_RTS | SoftwareBits(port.SwFlowOptions)));
        port.HwRxMask = 1;
    } else {
        FlowCall(port, SoftwareBits(port.SwFlowOptions));
        port.HwRxMask = 0;
    }
}

uint8_t FossilHardwareFlowState(SerialPort& port) {
    return port.HwRxMask == 1 ? 1 : 0;
}

void FossilConfigureSoftwareFlow(SerialPort& port, bool enable, uint16_t, uint16_t, uint16_t options) {
    CommStatus = ST_OK;
    if (enable) {
        FlowCall(port, static_cast<uint8_t>(SoftwareBits(options) | HardwareBits(port)));
        port.SwFlowOptions = static_cast<uint8_t>(options & (SW_FLOW_RECEIVE | SW_FLOW_TRANSMIT));
    } else {
        FlowCall(port, HardwareBits(port));
        port.SwFlowOptions = 0;
    }
}

uint8_t FossilSoftwareFlowState(SerialPort& port) {
    return port.SwFlowOptions != 0 ? 1 : 0;
}

}  // namespace comm
