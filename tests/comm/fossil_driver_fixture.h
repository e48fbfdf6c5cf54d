#pragma once
// A simulated machine with the resident FOSSIL loaded over loopback lines on
// COM1 and COM2, the serial layer started in the program's order (registry,
// FOSSIL driver, UART driver) and then the FOSSIL driver chosen as the
// toolkit does. A spy in front of the resident driver records every
// interrupt 14h call and can answer in its place.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/alloc.h"
#include "comm/driver.h"
#include "comm/fossil_driver.h"
#include "comm/port.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/lines/loopback.h"
#include "pc/serial/line.h"
#include "runtime/exit.h"
#include "tests/support/support.h"

namespace comm::fossil_testing {

constexpr uint8_t PORT0 = 0;
constexpr uint8_t PORT1 = 1;
constexpr uint8_t PORT_WITHOUT_LINE = 2;

struct Int14Call {
    pc::Regs in;
    pc::Regs out;
    uint8_t Function() const { return in.AH(); }
};

// Sits in front of whatever interrupt 14h pointed at.
class Int14Spy {
public:
    Int14Spy() {
        previous_ = pc::GetVector(FOSSIL_INTERRUPT);
        pc::SetVector(FOSSIL_INTERRUPT, pc::RegisterHandler([this](pc::Regs& r) { Handle(r); }, "int14-spy"));
    }
    ~Int14Spy() { pc::SetVector(FOSSIL_INTERRUPT, previous_); }
    Int14Spy(const Int14Spy&) = delete;
    Int14Spy& operator=(const Int14Spy&) = delete;

    // Returns true when it answered in the resident driver's place.
    std::function<bool(pc::Regs&)> answer;
    std::vector<Int14Call> calls;

    std::vector<uint8_t> Functions() const {
        std::vector<uint8_t> out;
        for (const Int14Call& c : calls)
            out.push_back(c.Function());
        return out;
    }
    // The calls of one function.
    std::vector<Int14Call> Of(uint8_t function) const {
        std::vector<Int14Call> out;
        for (const Int14Call& c : calls)
            if (c.Function() == function) out.push_back(c);
        return out;
    }

private:
    void Handle(pc::Regs& r) {
        Int14Call call{r, {}};
        if (!answer || !answer(r)) pc::CallFar(previous_, r);
        call.out = r;
        calls.push_back(call);
    }
    pc::FarPtr previous_;
};

class FossilDriverTest : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        savedExit_ = runtime::ExitProc;
        savedTable_ = DriverTable;
        settings.fossil = true;
        settings.com[0] = "loopback";
        settings.com[1] = "loopback";
        Restart();
    }

    void TearDown() override {
        PortRegistryExit();
        EXPECT_EQ(AllocatedBlocks(), blocksAtStart_) << "ring or record not released";
        runtime::ExitProc = savedExit_;
        DriverTable = savedTable_;
        PortRegistry = {};
        UartDriver = {};
        FossilDriver = {};
        FailAllocationAfter(0);
        SimulatedMachine::TearDown();
    }

    // Boots again with the settings as changed and starts the serial layer.
    void Restart() {
        PortRegistry = {};
        UartDriver = {};
        Reboot();
        InitPortRegistry();
        InitFossilDriver();
        InitUartDriver();
        InstallFossilDriver();
        CommStatus = ST_OK;
        blocksAtStart_ = AllocatedBlocks();
    }

    SerialPort* Open(uint8_t portNumber = PORT0) {
        SerialPort* port = nullptr;
        DriverTable.OpenPort(port, portNumber, 5000, 5000);
        EXPECT_EQ(CommStatus, ST_OK) << "open of FOSSIL port " << int(portNumber);
        EXPECT_NE(port, nullptr);
        return port;
    }

    pc::LoopbackLine& Far(int index = 0) {
        auto* line = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(index));
        if (line == nullptr) ADD_FAILURE() << "COM" << index + 1 << " has no loopback line";
        return *line;
    }
    // Far-end bytes, taken into the resident driver's buffer by a service
    // point.
    void Feed(const std::string& bytes, int index = 0) {
        Far(index).FarWrite(bytes);
        Run();
    }
    static void Run(int idleCalls = 4) {
        for (int i = 0; i < idleCalls; ++i)
            pc::Idle();
    }
    static std::string TakeAll(SerialPort& port) {
        std::string out;
        while (DriverTable.RxReady(port)) {
            uint8_t ch = 0;
            DriverTable.RxTake(port, ch);
            if (CommStatus != ST_OK) break;
            out += static_cast<char>(ch);
        }
        return out;
    }
    static void PutAll(SerialPort& port, const std::string& bytes) {
        for (char c : bytes) {
            DriverTable.TxPut(port, static_cast<uint8_t>(c));
            ASSERT_EQ(CommStatus, ST_OK);
        }
    }
    static int64_t NowUs() { return pc::MachineClock().MonotonicUs(); }

private:
    runtime::ExitRoutine savedExit_ = nullptr;
    DriverTableRecord savedTable_;
    std::size_t blocksAtStart_ = 0;
};

}  // namespace comm::fossil_testing
