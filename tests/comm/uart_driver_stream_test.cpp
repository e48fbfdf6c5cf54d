// A mebibyte out through the driver and the virtual UART to a far end that
// reads slowly and echoes, and back again, with RTS/CTS on as the toolkit
// sets it (5000-byte rings, stop 4000, start 500): nothing lost or doubled,
// and both rings' flow levels at work.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>

#include "comm/port_io.h"
#include "pc/lines/stream.h"
#include "tests/comm/slow_tcp_echo.h"
#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

using testing_peers::SlowTcpEcho;

constexpr uint16_t RING_SIZE = 5000;
constexpr uint16_t STOP_LEVEL = 4000;
constexpr uint16_t START_LEVEL = 500;
constexpr uint16_t RTS_CTS = 0x0A;

// An echoing far end on a loopback line with a small window: it takes one
// byte every other service point, sends bytes back only while the port's
// RTS is up, and holds the port back with CTS while its own backlog is long.
class SlowEcho final : public pc::Device {
public:
    explicit SlowEcho(pc::LoopbackLine& line) : line_(line) { pc::AttachDevice(this); }
    ~SlowEcho() override { pc::DetachDevice(this); }

    void Pump() override {
        if (++pumps_ % 2 == 0) {
            const std::string in = line_.FarRead(1);
            backlog_.insert(backlog_.end(), in.begin(), in.end());
        }
        if (backlog_.size() > BACKLOG_STOP && line_.Inputs().cts) {
            line_.FarSetCts(false);
            ++ctsDrops;
        } else if (backlog_.size() < BACKLOG_START && !line_.Inputs().cts) {
            line_.FarSetCts(true);
        }
        const bool rts = line_.Rts();
        if (rts != lastRts_) {
            if (!rts)
                ++rtsDrops;
            else
                ++rtsRaises;
            lastRts_ = rts;
        }
        if (rts && !backlog_.empty() && line_.ToPortPending() == 0) {
            line_.FarWrite(std::string(1, backlog_.front()));
            backlog_.pop_front();
        }
    }

    int ctsDrops = 0;
    int rtsDrops = 0;
    int rtsRaises = 0;

private:
    static constexpr std::size_t BACKLOG_STOP = 200;
    static constexpr std::size_t BACKLOG_START = 50;
    pc::LoopbackLine& line_;
    std::deque<char> backlog_;
    uint64_t pumps_ = 0;
    bool lastRts_ = true;
};

class UartStream : public UartDriverTest {
protected:
    // A block write through the port layer, never more than the ring takes.
    static std::size_t PutBlock(SerialPort& port, const char* bytes, std::size_t len) {
        len = std::min<std::size_t>(len, TxRoom(port));
        if (len == 0) return 0;
        uint16_t written = 0;
        TxPutBlock(port, reinterpret_cast<const uint8_t*>(bytes), static_cast<uint16_t>(len), written);
        EXPECT_EQ(CommStatus, ST_OK);
        return written;
    }
};

TEST_F(UartStream, AMebibyteEchoedBackUnchangedThroughBothFlowControls) {
    constexpr std::size_t N = 1 << 20;
    std::string data(N, '\0');
    std::mt19937 rng(7);
    for (char& c : data)
        c = static_cast<char>(rng() & 0xFF);

    Far().SetWindow(64);
    SerialPort* port = Open(COM1, RING_SIZE, RING_SIZE);
    ASSERT_NE(port, nullptr);
    DriverTable.SetModemLines(*port, true, true);
    DriverTable.ConfigureHardwareFlow(*port, true, STOP_LEVEL, START_LEVEL, RTS_CTS);
    ASSERT_EQ(CommStatus, ST_OK);
    SlowEcho echo(Far());

    std::string back;
    back.reserve(N);
    std::size_t sent = 0;
    bool reading = false;
    uint16_t peak = 0;
    uint16_t errors = 0;
    int idleInARow = 0;
    for (long round = 0; back.size() < N && idleInARow < 100000; ++round) {
        const std::size_t before = back.size() + sent;
        // Alternate byte-at-a-time writes with block writes.
        if (sent < N && (round / 64) % 2 == 0) {
            while (sent < N && DriverTable.OutputReady(*port)) {
                DriverTable.TxPut(*port, static_cast<uint8_t>(data[sent]));
                if (CommStatus != ST_OK) ++errors;
                ++sent;
            }
        } else if (sent < N) {
            sent += PutBlock(*port, data.data() + sent, std::min<std::size_t>(N - sent, 700));
        }
        // Read in bursts: let the ring fill until the remote is held, then
        // empty it.
        peak = std::max(peak, port->InCount);
        if (port->HwRxHeld) reading = true;
        if (reading || sent == N) {
            while (DriverTable.RxReady(*port)) {
                uint8_t ch = 0;
                DriverTable.RxTake(*port, ch);
                if (CommStatus != ST_OK) ++errors;
                back += static_cast<char>(ch);
            }
            reading = false;
        }
        pc::Idle();
        idleInARow = back.size() + sent == before ? idleInARow + 1 : 0;
    }

    EXPECT_EQ(errors, 0);
    ASSERT_EQ(back.size(), N) << "stalled with " << sent << " sent";
    EXPECT_TRUE(std::memcmp(back.data(), data.data(), N) == 0) << "bytes lost, doubled or changed";
    // The input ring reached its stop level and the remote was held there,
    // again and again, and let go below the start level each time.
    EXPECT_GE(peak, STOP_LEVEL);
    EXPECT_LE(peak, RING_SIZE);
    EXPECT_GT(echo.rtsDrops, 100);
    EXPECT_EQ(echo.rtsRaises, echo.rtsDrops);
    // The far end's CTS held the port's output back too.
    EXPECT_GT(echo.ctsDrops, 100);
    EXPECT_EQ(port->InOverflows, 0);
}

// The same over a real TCP connection: the line stops handing bytes to the
// port while RTS is low, so TCP pushes the slow peer back and the ring never
// overflows, however much is in flight.
TEST_F(UartStream, AMebibyteEchoedBackUnchangedOverTcp) {
    constexpr std::size_t N = 1 << 20;
    std::string data(N, '\0');
    std::mt19937 rng(11);
    for (char& c : data)
        c = static_cast<char>(rng() & 0xFF);

    SlowTcpEcho peer;
    settings.com[0] = "connect:127.0.0.1:" + std::to_string(peer.Port()) + ",raw";
    Restart();
    SerialPort* port = Open(COM1, RING_SIZE, RING_SIZE);
    ASSERT_NE(port, nullptr);
    DriverTable.SetModemLines(*port, true, true);
    DriverTable.ConfigureHardwareFlow(*port, true, STOP_LEVEL, START_LEVEL, RTS_CTS);
    ASSERT_EQ(CommStatus, ST_OK);

    std::string back;
    back.reserve(N);
    std::size_t sent = 0;
    uint16_t peak = 0;
    uint16_t errors = 0;
    // A safety net for a hanging test only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (long round = 0; back.size() < N && std::chrono::steady_clock::now() < deadline; ++round) {
        if ((round / 64) % 2 == 0) {
            while (sent < N && DriverTable.OutputReady(*port)) {
                DriverTable.TxPut(*port, static_cast<uint8_t>(data[sent]));
                if (CommStatus != ST_OK) ++errors;
                ++sent;
            }
        } else {
            sent += PutBlock(*port, data.data() + sent, std::min<std::size_t>(N - sent, 700));
        }
        peak = std::max(peak, port->InCount);
        // Read only once the ring has held the remote at its stop level, or
        // for the tail too short to fill it.
        if (port->HwRxHeld || N - back.size() <= STOP_LEVEL) {
            while (DriverTable.RxReady(*port)) {
                uint8_t ch = 0;
                DriverTable.RxTake(*port, ch);
                if (CommStatus != ST_OK) ++errors;
                back += static_cast<char>(ch);
            }
        }
        pc::Idle();
    }
    const uint16_t overflows = port->InOverflows;
    // Each release below the start level lets the interrupt routine refill
    // the ring up to the stop level, where it lowers RTS and the line holds
    // the peer back: the line counts those holds.
    const auto* line = dynamic_cast<const pc::StreamLine*>(pc::ComLine(0));
    ASSERT_NE(line, nullptr);
    const uint32_t holds = line->RtsHolds();
    DriverTable.ClosePort(port);  // drops DTR: the call ends and the peer with it

    EXPECT_EQ(errors, 0);
    ASSERT_EQ(back.size(), N) << "stalled with " << sent << " sent";
    EXPECT_TRUE(std::memcmp(back.data(), data.data(), N) == 0) << "bytes lost, doubled or changed";
    EXPECT_GE(peak, STOP_LEVEL);
    EXPECT_LE(peak, RING_SIZE);
    EXPECT_EQ(overflows, 0) << "the ring overflowed: RTS did not hold the peer back";
    EXPECT_GT(holds, 100u);
}

}  // namespace
}  // namespace comm::uart_testing
