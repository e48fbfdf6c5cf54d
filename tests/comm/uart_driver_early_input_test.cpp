// Bytes a caller sends before the door opens its port (a key typed as the
// call comes in) wait in the line through the open sequence: its FIFO
// toggles give back what the receiver took, and only what the sequence
// itself reads to clear the chip is gone, a byte or two as on a real wire.

#include <gtest/gtest.h>

#include <string>

#include "comm/port_io.h"
#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

class UartEarlyInput : public UartDriverTest {};

TEST_F(UartEarlyInput, BytesSentBeforeTheOpenWaitInTheLine) {
    std::string sent;
    for (int i = 0; i < 40; ++i)
        sent += static_cast<char>('A' + i % 26);
    Far().FarWrite(sent);
    Run(3);
    // The open as the start-up does it: identify, FIFOs on, open, the lines.
    UartType(COM1_BASE);
    if (!FifoEnabled(COM1_BASE)) SetFifo(COM1_BASE, true, 8);
    SerialPort* port = Open(COM1, 5000, 5000);
    ASSERT_NE(port, nullptr);
    SetDtrLine(*port, true);
    SetRtsLine(*port, true);
    EnableHardwareFlow(*port, 4000, 500, 0x0A);
    Run(50);
    std::string got;
    while (port->InCount != 0) {
        uint8_t c = 0;
        DriverTable.RxTake(*port, c);
        got += static_cast<char>(c);
    }
    ASSERT_LE(got.size(), sent.size());
    EXPECT_GE(got.size() + 2, sent.size()) << "got only " << got;
    EXPECT_EQ(sent.substr(sent.size() - got.size()), got) << "the rest, in order";
    DriverTable.ClosePort(port);
}

}  // namespace
}  // namespace comm::uart_testing
