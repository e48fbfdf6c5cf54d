// Discarding output reaches past the ring: the UART's transmit FIFO is reset
// and, with it, what the line still holds for a far end that reads slowly. A
// Z-modem receiver that asks to go back then gets the new data, not the
// kilobytes queued before its request. The line is a real socket pair whose
// far end reads only after the discard.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "comm/port_io.h"
#include "pc/lines/stream.h"
#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

constexpr uint16_t RING_SIZE = 2048;
// Idle calls with a full ring before the test takes the port as full for good.
constexpr int STALLED_IDLES = 100;

class UartPurge : public UartDriverTest {
protected:
    void SetUp() override {
        UartDriverTest::SetUp();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        far_ = pair[1];
        const int small = 4096;
        setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(far_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        settings.com[0] = "fd:" + std::to_string(pair[0]);
        Restart();
        port_ = Open(COM1, RING_SIZE, RING_SIZE);
        ASSERT_NE(port_, nullptr);
        DriverTable.SetModemLines(*port_, true, true);
    }
    void TearDown() override {
        UartDriverTest::TearDown();
        close(far_);
    }

    std::size_t LineHolds() { return dynamic_cast<pc::StreamLine&>(*pc::ComLine(COM1)).TxPending(); }

    // A pattern into the ring until ring, FIFO, line and socket are all full.
    std::string Fill() {
        std::string sent;
        for (int stalled = 0; stalled < STALLED_IDLES;) {
            if (TxRoom(*port_) > 0) {
                const auto byte = static_cast<uint8_t>('a' + sent.size() % 26);
                DriverTable.TxPut(*port_, byte);
                sent += static_cast<char>(byte);
                stalled = 0;
            } else {
                ++stalled;
                pc::Idle();
            }
        }
        return sent;
    }

    // What the far end gets until it has seen `end`.
    std::string ReadUntil(const std::string& end) {
        std::string got;
        for (int i = 0; i < 100000; ++i) {
            char buf[4096];
            ssize_t n;
            while ((n = recv(far_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                got.append(buf, static_cast<std::size_t>(n));
            if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0) break;
            pc::Idle();
        }
        return got;
    }

    SerialPort* port_ = nullptr;
    int far_ = -1;
};

TEST_F(UartPurge, DiscardedOutputNeverReachesTheFarEnd) {
    // With FIFOs on, as the toolkit runs the port.
    SetFifo(COM1_BASE, true, 8);
    const std::string sent = Fill();
    const std::size_t held = LineHolds();
    ASSERT_GT(held, 1000u) << "the line holds a good part of what was sent";
    TxDiscard(*port_);
    EXPECT_EQ(port_->OutCount, 0);
    EXPECT_EQ(LineHolds(), 0u);
    TxPutString(*port_, "END");
    const std::string got = ReadUntil("END");
    ASSERT_GE(got.size(), 3u);
    const std::string before = got.substr(0, got.size() - 3);
    EXPECT_EQ(sent.compare(0, before.size(), before), 0) << "a clean start of the stream came first";
    EXPECT_LE(before.size() + held + RING_SIZE - 1, sent.size())
        << "none of the ring's or the line's bytes arrived";

}

TEST_F(UartPurge, WithoutFifosOnlyTheRingGoes) {
    // A chip running without FIFOs has no reset to give: the ring is emptied
    // and what the line took stays on its way.
    SetFifo(COM1_BASE, false, 0);
    Fill();
    const std::size_t held = LineHolds();
    ASSERT_GT(held, 1000u);
    TxDiscard(*port_);
    EXPECT_EQ(port_->OutCount, 0);
    EXPECT_EQ(LineHolds(), held);
}

}  // namespace
}  // namespace comm::uart_testing
