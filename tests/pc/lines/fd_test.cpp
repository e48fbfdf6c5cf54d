// Lines over descriptors the host program hands over: fd:N and stdio. What
// the line changes on a shared descriptor goes back, the host keeps its
// connection when the door ends, and a hang-up reaches the far end anyway.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include "pc/lines/fd.h"
#include "pc/lines/stdio.h"
#include "pc/lines/tcp_internal.h"
#include "pc/core/settings.h"
#include "pc/lines/telnet.h"
#include "tests/pc/lines/helpers.h"

namespace {

using namespace line_testing;

// A connection as a BBS host would hold it: `host` is the host's copy, `door`
// the descriptor it hands to the door, `caller` the far end.
struct HandedOver {
    int host = -1, door = -1, caller = -1;
    HandedOver() {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        host = pair[0];
        caller = pair[1];
        door = dup(host);
    }
    ~HandedOver() {
        close(host);
        close(caller);
        if (door >= 0 && fcntl(door, F_GETFD) >= 0) close(door);
    }
};

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

TEST(FdLine, CarriesBytesRawAndGivesTheDescriptorBack) {
    HandedOver c;
    const int hostFlags = fcntl(c.host, F_GETFL);
    std::string error;
    auto line = pc::FdLine::Open(c.door, false, error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->Describe(), "fd " + std::to_string(c.door));
    EXPECT_TRUE(line->Inputs().dcd);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    ASSERT_TRUE(SendAll(*line, all));
    EXPECT_EQ(ReadFar(*line, c.caller, all.size()), all);
    WriteAll(c.caller, all);
    EXPECT_EQ(ReceiveCount(*line, all.size()), all);

    EXPECT_NE(fcntl(c.host, F_GETFL) & O_NONBLOCK, 0)
        << "shared description is non-blocking while the line has it";
    line->Close();
    EXPECT_FALSE(IsOpen(c.door));
    EXPECT_EQ(fcntl(c.host, F_GETFL), hostFlags) << "flags put back for the host";
    // The host carries on with its caller.
    WriteAll(c.host, "back");
    char buf[8] = {};
    EXPECT_EQ(read(c.caller, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "back");
}

TEST(FdLine, RtsLowHoldsTheCallerBackWithoutLoss) {
    HandedOver c;
    std::string error;
    auto line = pc::FdLine::Open(c.door, false, error);
    ASSERT_TRUE(line) << error;
    WriteAll(c.caller, "ab");
    EXPECT_EQ(ReceiveCount(*line, 2), "ab") << "a port that never raised RTS receives";
    line->SetRts(true);
    line->SetRts(false);
    // More than the line buffers: the rest must stay in the socket.
    const std::string burst(64 * 1024, 'x');
    std::thread writer([&] { WriteAll(c.caller, burst); });
    for (int i = 0; i < 200; ++i) line->Pump();
    uint8_t byte, errors;
    EXPECT_FALSE(line->Receive(byte, errors)) << "nothing reaches the port while RTS is low";
    line->SetRts(true);
    EXPECT_EQ(ReceiveCount(*line, burst.size()), burst);
    writer.join();
}

TEST(FdLine, CloseStillSendsWhatThePortHandedOver) {
    HandedOver c;
    std::string error;
    auto line = pc::FdLine::Open(c.door, false, error);
    ASSERT_TRUE(line) << error;
    // More than one write of the socket takes when the caller reads late.
    const std::string last(256 * 1024, 'z');
    std::string got;
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char buf[4096];
        while (got.size() < last.size()) {
            // A safety net only: bytes that never come end the read.
            pollfd p{c.caller, POLLIN, 0};
            if (poll(&p, 1, SAFETY_MS) <= 0) break;
            const ssize_t n = read(c.caller, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    for (char ch : last) line->Send(static_cast<uint8_t>(ch));
    line->Close();
    caller.join();
    EXPECT_EQ(got.size(), last.size());
}

TEST(FdLine, HangUpReachesTheCallerThoughTheHostHoldsTheSocket) {
    HandedOver c;
    std::string error;
    auto line = pc::FdLine::Open(c.door, false, error);
    ASSERT_TRUE(line) << error;
    line->SetDtr(true);
    line->SetDtr(false);
    EXPECT_FALSE(line->Inputs().dcd);
    char buf[8];
    EXPECT_EQ(read(c.caller, buf, sizeof buf), 0) << "the caller sees the end";
}

TEST(FdLine, TelnetWhenAskedFor) {
    HandedOver c;
    std::string error;
    auto line = pc::FdLine::Open(c.door, true, error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(ReadFar(*line, c.caller, 12).substr(0, 3),
              Bytes({pc::telnet::TELNET_IAC, pc::telnet::TELNET_WILL, pc::telnet::TELOPT_ECHO}));
    ASSERT_TRUE(SendAll(*line, "\xFF"));
    EXPECT_EQ(ReadFar(*line, c.caller, 2), "\xFF\xFF");
}

// A TCP connection the host hands over probes while the door has it, and
// gets the host's own keepalive options back when the door lets go.
TEST(FdLine, InheritedTcpSocketProbesAndGetsItsOptionsBack) {
    uint16_t port = 0;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    port = LocalPort(listener);
    const int caller = ConnectLoopback(port);
    const int host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(host, 0);
    const KeepAlive hosts = KeepAliveOf(host);
    std::string error;
    auto line = pc::FdLine::Open(dup(host), false, error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(KeepAliveOf(host), (KeepAlive{1, static_cast<int>(pc::Settings::DEFAULT_KEEPALIVE_S),
                                            pc::KEEPALIVE_INTERVAL_S, pc::KEEPALIVE_PROBES}));
    line->Close();
    EXPECT_EQ(KeepAliveOf(host), hosts);
    close(host);
    close(caller);
    close(listener);

    // A socket pair is no TCP connection: nothing to probe, and no error.
    HandedOver c;
    line = pc::FdLine::Open(c.door, false, error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(line->Inputs().dcd);
}

TEST(FdLine, UnusableDescriptorsAreRefused) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const int closed = dup(pipeFds[0]);
    close(closed);
    struct Case {
        int fd;
        std::string error;
    };
    const Case cases[] = {
        {closed, "descriptor " + std::to_string(closed) + " is not open"},
        {pipeFds[0], "descriptor " + std::to_string(pipeFds[0]) + " is not open for reading and writing"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(pc::FdLine::Open(c.fd, false, error)) << "fd " << c.fd;
        EXPECT_EQ(error, c.error);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(FdLine, HandedOverTerminalIsRawWhileTheLineHasIt) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    const int door = dup(slave);
    std::string error;
    auto line = pc::FdLine::Open(door, false, error);
    ASSERT_TRUE(line) << error;
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    WriteAll(master, "a\r");
    EXPECT_EQ(ReceiveCount(*line, 2), "a\r") << "no line editing, no CR translation";
    line->Close();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(master);
    close(slave);
}

// Standard input and output are swapped for a socket for the test's length;
// nothing is checked until they are back.
TEST(StdioLine, CallerOnStandardIoAndNullAfterHangUp) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
    fflush(stdout);
    dup2(pair[0], STDIN_FILENO);
    dup2(pair[0], STDOUT_FILENO);

    std::string error, received, far;
    bool made = false, endSeen = false, nullAfter = false;
    {
        auto line = pc::StdioLine::Open(error);
        made = line != nullptr;
        if (line) {
            WriteAll(pair[1], "in\xFF");
            received = ReceiveCount(*line, 3);
            SendAll(*line, "out\xFF");
            far = ReadFar(*line, pair[1], 4);
            line->SetDtr(true);
            line->SetDtr(false);
            char buf[8];
            endSeen = read(pair[1], buf, sizeof buf) == 0;
            struct stat in {
            }, null{};
            fstat(STDOUT_FILENO, &in);
            stat("/dev/null", &null);
            nullAfter = in.st_rdev == null.st_rdev && S_ISCHR(in.st_mode);
        }
    }
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    close(pair[0]);
    close(pair[1]);

    ASSERT_TRUE(made) << error;
    EXPECT_EQ(received, "in\xFF");
    EXPECT_EQ(far, "out\xFF");
    EXPECT_TRUE(endSeen) << "hang-up reaches the caller";
    EXPECT_TRUE(nullAfter) << "standard output leads to /dev/null after the hang-up";
}

// Standard output may be a pipe: its reader leaving is a lost connection,
// not a SIGPIPE that ends the program.
TEST(StdioLine, OutputPipeWhoseReaderLeftIsALostCaller) {
    int in[2], out[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
    fflush(stdout);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[1]);
    close(out[0]); // the reader is gone before anything is written

    bool made = false, lost = false;
    {
        std::string error;
        auto line = pc::StdioLine::Open(error);
        made = line != nullptr;
        if (line) {
            line->Send('x');
            lost = PumpUntil(*line, [&] { return !line->Connected(); });
        }
    }
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    close(in[0]);
    close(in[1]);
    ASSERT_TRUE(made);
    EXPECT_TRUE(lost);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left behind";
}

} // namespace
