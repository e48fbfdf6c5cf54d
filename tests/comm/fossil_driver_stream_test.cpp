// A quarter mebibyte out through the FOSSIL driver and the resident FOSSIL to
// a real TCP peer on loopback that reads slowly and echoes, and back again,
// with the toolkit's hardware flow control: nothing lost, doubled or changed,
// and the FOSSIL's RTS holding the peer back through TCP while the program
// does not read.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "comm/port_io.h"
#include "fossil_driver_fixture.h"
#include "slow_tcp_echo.h"
#include "pc/lines/stream.h"

namespace comm::fossil_testing {
namespace {

using testing_peers::SlowTcpEcho;

constexpr uint16_t RTS_CTS = 0x0A;
// Where the resident FOSSIL holds the far end (three quarters of its 1024).
constexpr uint16_t HELD_LEVEL = 768;

TEST_F(FossilDriverTest, EchoedBackUnchangedOverTcpWithRtsHoldingThePeer) {
    constexpr std::size_t N = 1 << 18;
    std::string data(N, '\0');
    std::mt19937 rng(5);
    for (char& c : data)
        c = static_cast<char>(rng() & 0xFF);

    SlowTcpEcho peer;
    settings.com[0] = "connect:127.0.0.1:" + std::to_string(peer.Port()) + ",raw";
    Restart();
    SerialPort* port = Open();
    ASSERT_NE(port, nullptr);
    SetPortOption(*port, OPT_FOSSIL_ADDITIONS);
    SetDtrLine(*port, true);
    SetRtsLine(*port, true);
    EnableHardwareFlow(*port, 4000, 500, RTS_CTS);
    ASSERT_EQ(CommStatus, ST_OK);

    std::string back;
    back.reserve(N);
    std::size_t sent = 0;
    uint16_t errors = 0;
    // A safety net for a hanging test only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (long round = 0; back.size() < N && std::chrono::steady_clock::now() < deadline; ++round) {
        if ((round / 16) % 2 == 0) {
            while (sent < N && DriverTable.OutputReady(*port)) {
                DriverTable.TxPut(*port, static_cast<uint8_t>(data[sent]));
                if (CommStatus != ST_OK) ++errors;
                ++sent;
            }
        } else if (sent < N) {
            const uint16_t len = static_cast<uint16_t>(std::min<std::size_t>(N - sent, 300));
            uint16_t written = 0;
            if (DriverTable.OutputReady(*port)) {
                TxPutBlock(*port, reinterpret_cast<const uint8_t*>(data.data() + sent), len, written);
                if (CommStatus != ST_OK && !StatusIs(CommStatus, ST_BUFFER_FULL)) ++errors;
            }
            sent += written;
        }
        // Read only once the FOSSIL holds the peer, or for the tail.
        if (RxPending(*port) >= HELD_LEVEL || N - back.size() < HELD_LEVEL) {
            while (DriverTable.RxReady(*port)) {
                uint8_t ch = 0;
                DriverTable.RxTake(*port, ch);
                if (CommStatus != ST_OK) ++errors;
                back += static_cast<char>(ch);
            }
        }
        pc::Idle();
    }
    const auto* line = dynamic_cast<const pc::StreamLine*>(pc::ComLine(0));
    ASSERT_NE(line, nullptr);
    const uint32_t holds = line->RtsHolds();
    SetDtrLine(*port, false);  // the call ends and the peer with it
    DriverTable.ClosePort(port);

    EXPECT_EQ(errors, 0);
    ASSERT_EQ(back.size(), N) << "stalled with " << sent << " sent";
    EXPECT_TRUE(std::memcmp(back.data(), data.data(), N) == 0) << "bytes lost, doubled or changed";
    EXPECT_GT(holds, 10u) << "RTS never held the peer back";
}

}  // namespace
}  // namespace comm::fossil_testing
