#pragma once
// A simulated machine whose COM1 is an fd: line over a real socket pair, the
// test holding the far end, driven through the UART's registers or the
// resident FOSSIL (a test parameter), for the tests of what the line does
// with the host.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/fossil/fossil.h"
#include "pc/lines/stream.h"
#include "pc/serial/line.h"
#include "pc/serial/uart_registers.h"
#include "tests/support/support.h"

namespace socket_line_testing {

constexpr uint16_t COM1 = 0x3F8;
// Where FOSSIL block calls put their buffer.
constexpr uint16_t BUFFER_SEGMENT = 0x2000;

struct PortDriver {
    const char* name;
    bool fossil;
    bool telnet = false;
};
inline void PrintTo(const PortDriver& driver, std::ostream* out) { *out << driver.name; }
inline std::string DriverName(const testing::TestParamInfo<PortDriver>& info) { return info.param.name; }

class SocketLineMachine : public testing_support::SimulatedMachine, public testing::WithParamInterface<PortDriver> {
protected:
    // Boots with the socket's kernel buffers at `kernelBuffer` bytes each
    // way (0: the system's), the FOSSIL port initialised or the UART's
    // FIFOs on (`fcr`).
    void Start(int kernelBuffer, uint8_t fcr) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        far_ = pair[1];
        if (kernelBuffer > 0) {
            setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &kernelBuffer, sizeof kernelBuffer);
            setsockopt(far_, SOL_SOCKET, SO_RCVBUF, &kernelBuffer, sizeof kernelBuffer);
        }
        settings.com[0] = "fd:" + std::to_string(pair[0]) + (GetParam().telnet ? ",telnet" : "");
        settings.fossil = GetParam().fossil;
        Reboot();
        if (settings.fossil) {
            Fossil(pc::fossil::FN_INIT);
        } else {
            pc::Out(COM1 + 2, fcr);
        }
    }
    void TearDown() override {
        SimulatedMachine::TearDown();
        if (far_ >= 0) close(far_);
    }

    // Interrupt 14h for port 0, with a buffer at BUFFER_SEGMENT:0 of `cx`.
    static pc::Regs Fossil(uint8_t function, uint8_t al = 0, uint16_t cx = 0) {
        pc::Regs r;
        r.ax = static_cast<uint16_t>(function << 8 | al);
        r.cx = cx;
        r.es = BUFFER_SEGMENT;
        r.di = 0;
        pc::Interrupt(pc::fossil::FOSSIL_VECTOR, r);
        return r;
    }
    static pc::StreamLine& Line() { return dynamic_cast<pc::StreamLine&>(*pc::ComLine(0)); }

    int far_ = -1;
};

}  // namespace socket_line_testing
