#pragma once
// A simulated machine with loopback lines on chosen COM ports and the serial
// layer started as the program starts it (registry, then the UART driver), so
// tests reach the driver through the driver table and watch the UART, the
// interrupt controllers and the far end of the line.

#include <gtest/gtest.h>

#include <string>

#include "comm/alloc.h"
#include "comm/driver.h"
#include "comm/port.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/lines/loopback.h"
#include "pc/serial/line.h"
#include "pc/serial/pic.h"
#include "pc/serial/uart.h"
#include "pc/serial/uart_registers.h"
#include "runtime/exit.h"
#include "tests/support/support.h"

namespace comm::uart_testing {

using pc::uart::Reg;

constexpr uint16_t COM1_BASE = 0x3F8;
constexpr uint16_t COM2_BASE = 0x2F8;
constexpr uint8_t COM1 = 0;
constexpr uint8_t COM2 = 1;
constexpr uint8_t COM3 = 2;

class UartDriverTest : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        savedExit_ = runtime::ExitProc;
        savedTable_ = DriverTable;
        settings.com[0] = "loopback";
        settings.com[1] = "loopback";
        Restart();
    }

    void TearDown() override {
        // Whatever a test left open is closed the way program end does it,
        // while the machine is still there, and nothing may be left behind.
        PortRegistryExit();
        EXPECT_EQ(AllocatedBlocks(), blocksAtStart_) << "ring or record not released";
        runtime::ExitProc = savedExit_;
        DriverTable = savedTable_;
        PortRegistry = {};
        UartDriver = {};
        FailAllocationAfter(0);
        SimulatedMachine::TearDown();
    }

    // Boots again with the settings as changed, and starts the serial layer.
    void Restart() {
        PortRegistry = {};
        UartDriver = {};
        Reboot();
        InitPortRegistry();
        InitUartDriver();
        CommStatus = ST_OK;
        blocksAtStart_ = AllocatedBlocks();
    }

    SerialPort* Open(uint8_t comPort = COM1, uint16_t inSize = 1024, uint16_t outSize = 1024) {
        SerialPort* port = nullptr;
        DriverTable.OpenPort(port, comPort, inSize, outSize);
        EXPECT_EQ(CommStatus, ST_OK) << "open of COM" << comPort + 1;
        EXPECT_NE(port, nullptr);
        return port;
    }

    // The far end of a COM port's loopback line.
    pc::LoopbackLine& Far(uint8_t comPort = COM1) {
        auto* line = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(comPort));
        if (line == nullptr) ADD_FAILURE() << "COM" << comPort + 1 << " has no loopback line";
        return *line;
    }

    // Lets the machine run: idle calls move bytes and deliver interrupts.
    static void Run(int idleCalls = 4) {
        for (int i = 0; i < idleCalls; ++i)
            pc::Idle();
    }

    // Register access from the test's side, for checking what the driver
    // programmed. Reads of the status, receive and identification registers
    // change the chip, so tests use them only where that is the point.
    static uint8_t Read(uint16_t base, Reg reg) {
        return pc::In(static_cast<uint16_t>(base + static_cast<int>(reg)));
    }
    static void Write(uint16_t base, Reg reg, uint8_t value) {
        pc::Out(static_cast<uint16_t>(base + static_cast<int>(reg)), value);
    }
    static uint16_t Divisor(uint16_t base) {
        pc::InterruptGuard guard;
        const uint8_t lcr = Read(base, Reg::LCR);
        Write(base, Reg::LCR, static_cast<uint8_t>(lcr | pc::uart::LCR_DLAB));
        const uint16_t divisor =
            static_cast<uint16_t>(Read(base, Reg::RBR_THR) | (Read(base, Reg::IER) << 8));
        Write(base, Reg::LCR, lcr);
        return divisor;
    }
    static void SetDivisor(uint16_t base, uint16_t divisor, uint8_t lcr = pc::uart::LCR_8N1) {
        pc::InterruptGuard guard;
        Write(base, Reg::LCR, pc::uart::LCR_DLAB);
        Write(base, Reg::RBR_THR, static_cast<uint8_t>(divisor));
        Write(base, Reg::IER, static_cast<uint8_t>(divisor >> 8));
        Write(base, Reg::LCR, lcr);
    }
    // The controllers' in-service registers (OCW3), master and slave.
    static uint8_t InService(uint16_t commandPort) {
        pc::Out(commandPort, pc::pic::OCW3_READ_ISR);
        return pc::In(commandPort);
    }

    // Takes every byte the port's input ring holds.
    static std::string TakeAll(SerialPort& port) {
        std::string out;
        while (DriverTable.RxReady(port)) {
            uint8_t ch = 0;
            DriverTable.RxTake(port, ch);
            out += static_cast<char>(ch);
        }
        return out;
    }
    static void PutAll(SerialPort& port, const std::string& bytes) {
        for (char c : bytes) {
            DriverTable.TxPut(port, static_cast<uint8_t>(c));
            EXPECT_EQ(CommStatus, ST_OK);
        }
    }

private:
    runtime::ExitRoutine savedExit_ = nullptr;
    DriverTableRecord savedTable_;
    std::size_t blocksAtStart_ = 0;
};

}  // namespace comm::uart_testing
