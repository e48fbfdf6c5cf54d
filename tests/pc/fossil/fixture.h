#pragma once
// A simulated machine with the resident FOSSIL loaded over loopback lines on
// COM1 and COM2 (FOSSIL ports 0 and 1), and interrupt 14h calls by register.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "pc/fossil/fossil.h"
#include "pc/lines/loopback.h"
#include "pc/serial/line.h"
#include "tests/support/support.h"

namespace fossil_testing {

using namespace pc::fossil;

// Where the tests put the buffers of block and information calls.
constexpr uint16_t BUFFER_SEGMENT = 0x2000;
constexpr uint16_t BUFFER_OFFSET = 0x0100;

class FossilFixture : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        settings.fossil = true;
        settings.com[0] = "loopback";
        settings.com[1] = "loopback";
        Reboot();
    }

    // INT 14h with AH = function, AL = al and DX = port; the other registers
    // from `in`.
    static pc::Regs Call(uint8_t function, uint16_t port = 0, uint8_t al = 0, pc::Regs in = {}) {
        in.ax = static_cast<uint16_t>((function << 8) | al);
        in.dx = port;
        pc::Interrupt(FOSSIL_VECTOR, in);
        return in;
    }
    static pc::Regs Init(uint16_t port = 0) { return Call(FN_INIT, port); }
    static uint8_t LineStatus(uint16_t port = 0) { return Call(FN_STATUS, port).AH(); }
    static uint8_t ModemStatus(uint16_t port = 0) { return Call(FN_STATUS, port).AL(); }
    static bool SendNoWait(uint8_t byte, uint16_t port = 0) {
        return Call(FN_SEND_NO_WAIT, port, byte).ax == 1;
    }
    static void SendAll(const std::string& bytes, uint16_t port = 0) {
        for (char c : bytes)
            ASSERT_TRUE(SendNoWait(static_cast<uint8_t>(c), port));
    }
    // A call with a buffer at BUFFER_SEGMENT:BUFFER_OFFSET and CX = cx.
    static pc::Regs BufferCall(uint8_t function, uint16_t cx, uint16_t port = 0) {
        pc::Regs in;
        in.cx = cx;
        in.es = BUFFER_SEGMENT;
        in.di = BUFFER_OFFSET;
        return Call(function, port, 0, in);
    }
    static std::string ReadBuffer(uint16_t count) {
        std::string out(count, '\0');
        pc::ReadBlock({BUFFER_SEGMENT, BUFFER_OFFSET}, out.data(), count);
        return out;
    }
    static void WriteBuffer(const std::string& bytes) {
        pc::WriteBlock({BUFFER_SEGMENT, BUFFER_OFFSET}, bytes.data(), bytes.size());
    }
    static uint16_t BufferWord(uint16_t at) {
        return pc::ReadWord(BUFFER_SEGMENT, static_cast<uint16_t>(BUFFER_OFFSET + at));
    }
    static uint8_t BufferByte(uint16_t at) {
        return pc::ReadByte(BUFFER_SEGMENT, static_cast<uint16_t>(BUFFER_OFFSET + at));
    }
    // Takes every byte the port holds, through function 02h.
    static std::string ReceiveAll(uint16_t port = 0) {
        std::string out;
        while (LineStatus(port) & STATUS_DATA_READY)
            out += static_cast<char>(Call(FN_RECEIVE_WAIT, port).AL());
        return out;
    }

    pc::LoopbackLine& Far(int index = 0) {
        auto* line = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(index));
        if (!line) ADD_FAILURE() << "COM" << index + 1 << " has no loopback line";
        return *line;
    }
    static void Run(int idleCalls = 4) {
        for (int i = 0; i < idleCalls; ++i)
            pc::Idle();
    }
    static int64_t NowUs() { return pc::MachineClock().MonotonicUs(); }
};

// Does something once the machine's clock reaches a moment: the far end
// acting in the middle of a wait.
class AtTime final : public pc::Device {
public:
    AtTime(int64_t atUs, std::function<void()> action) : atUs_(atUs), action_(std::move(action)) {
        pc::AttachDevice(this);
    }
    ~AtTime() override { pc::DetachDevice(this); }
    AtTime(const AtTime&) = delete;
    AtTime& operator=(const AtTime&) = delete;
    void Pump() override {
        if (action_ && pc::MachineClock().MonotonicUs() >= atUs_) {
            auto action = std::move(action_);
            action_ = nullptr;
            action();
        }
    }

private:
    int64_t atUs_;
    std::function<void()> action_;
};

}  // namespace fossil_testing
