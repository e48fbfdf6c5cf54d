#pragma once
// A simulated machine with the caller on COM2 over a loopback line, the
// serial layer started as the program starts it, the caller's port open and
// KitState set up for a remote ANSI caller, so a test writes through the
// output pipeline and reads what the caller got at the line's far end and
// what the sysop sees on the local screen.

#include <gtest/gtest.h>

#include <string>

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "kit/core/kit_state.h"
#include "kit/screen/ansi.h"
#include "pc/bios/speaker.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "pc/lines/loopback.h"
#include "pc/serial/line.h"
#include "runtime/exit.h"
#include "tests/support/support.h"

namespace kit::output_testing {

constexpr uint8_t COM2 = 1;
constexpr uint16_t RING_SIZE = 1024;

inline pc::LoopbackLine& Far() {
    auto* line = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(COM2));
    if (line == nullptr) ADD_FAILURE() << "COM2 has no loopback line";
    return *line;
}

// Lets the machine run: the line's changes reach the UART and its interrupt
// routine.
inline void RunMachine(int idleCalls = 8) {
    for (int i = 0; i < idleCalls; ++i)
        pc::Idle();
}

// Everything the caller has been sent so far: the machine runs until the
// port's ring is empty and the line has taken the last byte.
inline std::string Sent() {
    for (int i = 0; i < 64; ++i)
        pc::Idle();
    if (KitState.Port != nullptr) {
        for (int i = 0; i < 100000 && comm::TxPending(*KitState.Port) > 0; ++i)
            pc::Idle();
        for (int i = 0; i < 64; ++i)
            pc::Idle();
    }
    return Far().FarRead();
}

inline uint16_t CellOffset(uint16_t column, uint8_t row) {
    return static_cast<uint16_t>(((row - 1) * 80 + (column - 1)) * 2);
}

// A row of the local screen (1-based), trailing blanks removed.
inline std::string ScreenRow(uint8_t row) {
    std::string out;
    for (uint16_t column = 1; column <= 80; ++column)
        out += static_cast<char>(pc::ReadByte(pc::COLOUR_VIDEO_SEGMENT, CellOffset(column, row)));
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

inline uint8_t ScreenAttr(uint8_t column, uint8_t row) {
    return pc::ReadByte(pc::COLOUR_VIDEO_SEGMENT, static_cast<uint16_t>(CellOffset(column, row) + 1));
}

class OutputTest : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        savedExit_ = runtime::ExitProc;
        savedTable_ = comm::DriverTable;
        settings.com[COM2] = "loopback";
        Restart(RING_SIZE);
    }

    void TearDown() override {
        if (KitState.Port != nullptr) comm::DriverTable.ClosePort(KitState.Port);
        comm::PortRegistryExit();
        ResetKitState();
        runtime::ExitProc = savedExit_;
        comm::DriverTable = savedTable_;
        comm::PortRegistry = {};
        comm::UartDriver = {};
        SimulatedMachine::TearDown();
    }

    // Boots again, starts the serial layer and opens the caller's port with
    // an output ring of `outSize` bytes.
    void Restart(uint16_t outSize) {
        if (KitState.Port != nullptr) comm::DriverTable.ClosePort(KitState.Port);
        comm::PortRegistry = {};
        comm::UartDriver = {};
        Reboot();
        comm::InitPortRegistry();
        comm::InitUartDriver();
        ResetKitState();
        InitAnsi();
        KitState.LocalMode = false;
        KitState.AnsiCaller = true;
        KitState.CarrierCheck = true;
        comm::DriverTable.OpenPort(KitState.Port, COM2, RING_SIZE, outSize);
        ASSERT_NE(KitState.Port, nullptr) << "CommStatus " << comm::CommStatus;
        pc::speaker::ClearToneLog();
    }

private:
    runtime::ExitRoutine savedExit_ = nullptr;
    comm::DriverTableRecord savedTable_;
};

}  // namespace kit::output_testing
