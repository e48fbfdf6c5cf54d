#pragma once
// The door's side of the benchmarks that show files to a caller: the virtual
// PC booted on the host clock with the caller's line on COM1, the toolkit's
// modules started, and the caller's port opened as the start-up opens it
// (the UART driver with its FIFO at trigger 8, or the FOSSIL driver; DTR and
// RTS up, RTS/CTS flow at the start-up's levels); and what ends the call.

#include <string>

#include "comm/driver.h"
#include "comm/fossil_driver.h"
#include "comm/port_io.h"
#include "comm/uart_driver.h"
#include "kit/core/kit_state.h"
#include "kit/core/modules.h"
#include "pc/boot.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"

namespace bench_caller {

constexpr uint16_t COM1_BASE = 0x3F8;
constexpr uint16_t FLOW_STOP_LEVEL = 4000;
constexpr uint16_t FLOW_START_LEVEL = 500;
constexpr uint16_t FLOW_RX_RTS_TX_CTS = 0x0A;

// Null when the port would not open (the machine is then down again).
inline comm::SerialPort* OpenCallerPort(const std::string& line, bool fossil, bool pace) {
    pc::SetMachineClock(nullptr);
    pc::Settings settings;
    settings.screen = pc::ScreenMode::Off;
    settings.fossil = fossil;
    settings.pace = pace;
    settings.com[0] = line;
    pc::Boot(settings);
    kit::InitModules();
    if (fossil) {
        comm::InstallFossilDriver();
    } else {
        comm::InstallUartDriver();
        comm::SetFifo(COM1_BASE, true, 8);
    }
    kit::KitState.LocalMode = false;
    kit::KitState.AnsiCaller = true;
    kit::KitState.CarrierCheck = true;
    comm::DriverTable.OpenPort(kit::KitState.Port, 0, kit::KitState.InBufferSize, kit::KitState.OutBufferSize);
    if (kit::KitState.Port == nullptr) {
        pc::Shutdown();
        return nullptr;
    }
    comm::SerialPort& port = *kit::KitState.Port;
    comm::SetDtrLine(port, true);
    comm::SetRtsLine(port, true);
    comm::EnableHardwareFlow(port, FLOW_STOP_LEVEL, FLOW_START_LEVEL, FLOW_RX_RTS_TX_CTS);
    return &port;
}

// Lets the port's ring drain (the line's rate, if paced).
inline void DrainCallerPort() {
    while (comm::TxPending(*kit::KitState.Port) != 0)
        pc::Idle();
}

// Closing hands the far end the rest and then the end of the stream.
inline void CloseCallerPort() {
    comm::DriverTable.ClosePort(kit::KitState.Port);
    kit::KitState.Port = nullptr;
    pc::Shutdown();
}

}  // namespace bench_caller
