// A port that purges its output (the UART's transmit-FIFO reset, the FOSSIL's
// purge function) reaches what its line still holds for the host, so a file
// sender told to go back sends no stale kilobytes first. The line is a real
// socket pair whose far end does not read until after the purge.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <functional>
#include <string>

#include "pc/lines/telnet.h"
#include "tests/pc/lines/helpers.h"
#include "tests/pc/lines/socket_fixture.h"

namespace {

using namespace pc::uart;
using namespace socket_line_testing;

// Polls of a full port before the test takes it as full for good.
constexpr int STALLED_POLLS = 200;
// Small kernel buffers: the line's own buffer fills soon after them.
constexpr int SMALL_KERNEL_BUFFER = 4096;

class LinePurge : public SocketLineMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        Start(SMALL_KERNEL_BUFFER, FCR_ENABLE);
    }

    // One byte into the port if it has room now.
    bool Put(uint8_t byte) {
        if (settings.fossil) return Fossil(pc::fossil::FN_SEND_NO_WAIT, byte).ax == 1;
        if (!(pc::In(COM1 + 5) & LSR_THRE)) return false;
        pc::Out(COM1, byte);
        return true;
    }
    void Purge() {
        if (settings.fossil) {
            Fossil(pc::fossil::FN_PURGE_OUTPUT);
        } else {
            pc::Out(COM1 + 2, FCR_ENABLE | FCR_CLEAR_TX);
        }
    }
    // Puts bytes of a pattern in until the port has stayed full for a while.
    std::string Fill() {
        std::string sent;
        for (int stalled = 0; stalled < STALLED_POLLS;) {
            const auto byte = static_cast<uint8_t>('a' + sent.size() % 26);
            if (Put(byte)) {
                sent += static_cast<char>(byte);
                stalled = 0;
            } else {
                ++stalled;
                pc::Idle();
            }
        }
        return sent;
    }
    static std::size_t LineHolds() { return Line().TxPending(); }

    // Everything the far end gets until it has seen `end`.
    std::string ReadUntil(const std::string& end) {
        std::string got;
        line_testing::PumpUntil(*pc::ComLine(0), [&] {
            char buf[4096];
            ssize_t n;
            while ((n = recv(far_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                got.append(buf, static_cast<std::size_t>(n));
            pc::Idle();
            return got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0;
        });
        return got;
    }
};

TEST_P(LinePurge, ReachesWhatTheLineHoldsUnsent) {
    using namespace pc::telnet;
    const std::string sent = Fill();
    // On a telnet link the line's answer to an offer waits behind the data
    // and must survive the purge.
    const std::string doTtype = line_testing::Bytes({TELNET_IAC, TELNET_DO, TELOPT_TTYPE});
    const std::string wontTtype = line_testing::Bytes({TELNET_IAC, TELNET_WONT, TELOPT_TTYPE});
    if (GetParam().telnet) {
        line_testing::WriteAll(far_, doTtype);
        for (int i = 0; i < 20; ++i)
            pc::Idle();
    }
    const std::size_t held = LineHolds() - (GetParam().telnet ? wontTtype.size() : 0);
    ASSERT_GT(held, 1000u) << "the line holds a good part of what was sent";
    Purge();
    EXPECT_EQ(LineHolds(), GetParam().telnet ? wontTtype.size() : 0u);
    for (const char c : std::string("END"))
        ASSERT_TRUE(Put(static_cast<uint8_t>(c)));
    std::string got = ReadUntil("END");
    if (GetParam().telnet) {
        const std::string offers = line_testing::Bytes({TELNET_IAC, TELNET_WILL, TELOPT_ECHO, TELNET_IAC, TELNET_WILL,
                                                        TELOPT_SGA, TELNET_IAC, TELNET_WILL, TELOPT_BINARY, TELNET_IAC,
                                                        TELNET_DO, TELOPT_BINARY});
        ASSERT_EQ(got.compare(0, offers.size(), offers), 0);
        const auto answer = got.rfind(wontTtype);
        ASSERT_NE(answer, std::string::npos) << "the answer went with the data";
        EXPECT_EQ(answer + wontTtype.size() + 3, got.size()) << "and nothing of the data after it";
        got = got.substr(offers.size(), answer - offers.size()) + "END";
    }
    ASSERT_GE(got.size(), 3u);
    const std::string before = got.substr(0, got.size() - 3);
    EXPECT_EQ(sent.compare(0, before.size(), before), 0) << "what came before the purge is a clean start of the stream";
    EXPECT_LE(before.size() + held, sent.size()) << "none of the " << held << " bytes the line held arrived";
}

// What the host takes at once was on the wire already: a purge with a far
// end that keeps up drops nothing the line held only to send in bulk.
TEST_P(LinePurge, KeepsWhatTheHostTakesAtOnce) {
    for (const char c : std::string("last words"))
        ASSERT_TRUE(Put(static_cast<uint8_t>(c)));
    Purge();
    for (const char c : std::string("END"))
        ASSERT_TRUE(Put(static_cast<uint8_t>(c)));
    std::string got = ReadUntil("END");
    if (GetParam().telnet) got = got.substr(12);  // the offers first
    EXPECT_EQ(got, "last wordsEND");
}

// A far end that has fallen behind (the host refused a write) gets no
// socket's worth of ours to read after a purge: the line keeps what it has
// not read within a bound and holds the rest where the purge reaches it.
// Once the far end keeps up, the line writes in bulk again.
TEST_P(LinePurge, AFarEndThatIsBehindHasLittleOfOursUnread) {
    // What the far end may have unread of ours, the host's overhead counted.
    constexpr std::size_t UNREAD_BOUND = 2048;
    Fill();
    ASSERT_TRUE(Line().PacingToFarEnd()) << "the host refused a write";
    // The far end reads the socket's worth it had, as a slow one does in
    // the end, and falls behind again.
    char buf[65536];
    while (recv(far_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    const auto unread = [&] {
        Fill();
        int n = 0;
        EXPECT_EQ(ioctl(far_, FIONREAD, &n), 0);
        EXPECT_GT(LineHolds(), 1000u) << "the rest waits in the line";
        return static_cast<std::size_t>(n);
    };
    EXPECT_LE(unread(), UNREAD_BOUND) << "waiting in the socket";
    // Once the far end has read it, the next piece follows within a few
    // looks, as the idle machine wakes for them.
    while (recv(far_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    const int64_t read = Clock().MonotonicUs();
    int waiting = 0;
    while (waiting == 0 && Clock().MonotonicUs() - read < 1000000) {
        pc::Idle();
        ioctl(far_, FIONREAD, &waiting);
    }
    EXPECT_LE(Clock().MonotonicUs() - read, 3000) << "simulated µs before the line went on";
    EXPECT_LE(unread(), UNREAD_BOUND) << "waiting in the socket again";
    Purge();
    for (const char c : std::string("END"))
        ASSERT_TRUE(Put(static_cast<uint8_t>(c)));
    const std::string got = ReadUntil("END");
    EXPECT_LE(got.size() - 3, UNREAD_BOUND) << "stale bytes the far end still had to read";
    // The far end reads again as it gets: the line goes back to bulk.
    line_testing::PumpUntil(*pc::ComLine(0), [&] {
        while (Put('x')) {
        }
        while (recv(far_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        pc::Idle();
        return !Line().PacingToFarEnd();
    });
    EXPECT_FALSE(Line().PacingToFarEnd());
}

INSTANTIATE_TEST_SUITE_P(Drivers, LinePurge, testing::Values(PortDriver{"uart", false}, PortDriver{"fossil", true},
                                                         PortDriver{"uart_telnet", false, true}),
                         DriverName);

}  // namespace
