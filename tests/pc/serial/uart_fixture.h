#pragma once
// A simulated machine with loopback lines on chosen COM ports, and register
// access by name, for driving the virtual UARTs the way a driver does.

#include <gtest/gtest.h>

#include <string>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/lines/loopback.h"
#include "pc/serial/line.h"
#include "pc/serial/uart.h"
#include "pc/serial/uart_registers.h"
#include "tests/support/support.h"

namespace uart_testing {

using pc::uart::Reg;

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t COM2 = 0x2F8;

class UartFixture : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        settings.com[0] = "loopback";
        Reboot();
    }

    // Boots again with another chip model or pacing.
    void Use(pc::UartModel model, bool pace = false) {
        settings.uart = model;
        settings.pace = pace;
        Reboot();
    }

    uint8_t Read(Reg reg, uint16_t base = COM1) { return pc::In(base + static_cast<uint16_t>(reg)); }
    void Write(Reg reg, uint8_t value, uint16_t base = COM1) {
        pc::Out(base + static_cast<uint16_t>(reg), value);
    }

    void SetDivisor(uint16_t divisor, uint8_t lcr = pc::uart::LCR_8N1, uint16_t base = COM1) {
        Write(Reg::LCR, pc::uart::LCR_DLAB, base);
        Write(Reg::RBR_THR, static_cast<uint8_t>(divisor), base);
        Write(Reg::IER, static_cast<uint8_t>(divisor >> 8), base);
        Write(Reg::LCR, lcr, base);
    }

    // The far end of COM port `index`'s loopback line.
    pc::LoopbackLine& Far(int index = 0) {
        auto* line = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(index));
        if (!line) ADD_FAILURE() << "COM" << index + 1 << " has no loopback line";
        return *line;
    }

    // Reads every byte the receiver holds.
    std::string Drain(uint16_t base = COM1) {
        std::string out;
        for (int i = 0; i < 64 && (Read(Reg::LSR, base) & pc::uart::LSR_DATA_READY); ++i)
            out += static_cast<char>(Read(Reg::RBR_THR, base));
        return out;
    }
};

} // namespace uart_testing
