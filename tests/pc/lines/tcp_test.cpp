// The listen and connect lines against raw peers on loopback: telnet on the
// wire, back-pressure both ways, carrier, hang-up, and a peer that sends
// garbage.

#include <gtest/gtest.h>

#include <random>

#include "pc/lines/connect.h"
#include "pc/lines/listen.h"
#include "pc/lines/telnet.h"
#include "tests/pc/lines/helpers.h"

namespace {

using namespace line_testing;
using namespace pc::telnet;

const std::string OFFERS =
    Bytes({TELNET_IAC, TELNET_WILL, TELOPT_ECHO, TELNET_IAC, TELNET_WILL, TELOPT_SGA, TELNET_IAC, TELNET_WILL,
           TELOPT_BINARY, TELNET_IAC, TELNET_DO, TELOPT_BINARY});
const std::string AGREE =
    Bytes({TELNET_IAC, TELNET_DO, TELOPT_ECHO, TELNET_IAC, TELNET_DO, TELOPT_SGA, TELNET_IAC, TELNET_DO,
           TELOPT_BINARY, TELNET_IAC, TELNET_WILL, TELOPT_BINARY});

// A listen line on a free loopback port with one caller connected to it.
struct Call {
    std::unique_ptr<pc::ListenLine> line;
    int peer = -1;
    explicit Call(bool telnet, int peerReceiveBuffer = 0) {
        std::string error;
        line = pc::ListenLine::Open("127.0.0.1", "0", telnet, error);
        EXPECT_TRUE(line) << error;
        if (!line) return;
        peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small window makes the kernel's buffers fill quickly.
        if (peerReceiveBuffer)
            setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &peerReceiveBuffer, sizeof peerReceiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(line->Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_TRUE(PumpUntil(*line, [&] { return line->Connected(); }));
    }
    ~Call() {
        if (peer >= 0) close(peer);
    }
};

TEST(ListenLine, WaitsForOneCallerThenSpeaksTelnet) {
    std::string error;
    auto line = pc::ListenLine::Open("127.0.0.1", "0", true, error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(line->Waiting());
    EXPECT_EQ(line->WaitMessage(), "waiting for a caller on 127.0.0.1:" + std::to_string(line->Port()));
    EXPECT_EQ(line->Describe(), "listen 127.0.0.1:" + std::to_string(line->Port()));
    EXPECT_FALSE(line->Inputs().dcd);
    EXPECT_TRUE(line->Inputs().cts);

    const int peer = ConnectLoopback(line->Port());
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil(*line, [&] { return line->Connected(); }));
    EXPECT_FALSE(line->Waiting());
    EXPECT_EQ((line->Inputs()), (pc::ModemInputs{true, true, false, true}));
    EXPECT_NE(line->Describe().find(", caller 127.0.0.1:"), std::string::npos) << line->Describe();
    EXPECT_EQ(ReadFar(*line, peer, OFFERS.size()), OFFERS);

    // A second caller is refused while the first one is on.
    EXPECT_EQ(ConnectLoopback(line->Port()), -1);

    WriteAll(peer, AGREE + Bytes({'h', 'i', TELNET_IAC, TELNET_IAC, '\r', 0}));
    // The caller is in binary mode now, so its CR NUL is data.
    EXPECT_EQ(ReceiveCount(*line, 5), Bytes({'h', 'i', 0xFF, '\r', 0}));
    ASSERT_TRUE(PumpUntil(*line, [&] { return line->Telnet()->Settled(); }));

    ASSERT_TRUE(SendAll(*line, Bytes({'a', 0xFF, '\r', 'b'})));
    EXPECT_EQ(ReadFar(*line, peer, 5), Bytes({'a', TELNET_IAC, TELNET_IAC, '\r', 'b'}));
    close(peer);
}

TEST(ListenLine, RawPassesEveryByte) {
    Call call(false);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    ASSERT_TRUE(SendAll(*call.line, all));
    EXPECT_EQ(ReadFar(*call.line, call.peer, all.size()), all) << "no offers, no doubling";
    WriteAll(call.peer, all);
    EXPECT_EQ(ReceiveCount(*call.line, all.size()), all) << "IAC sequences are data on a raw line";
}

TEST(ListenLine, PeerRefusingBinaryStillGetsEveryByte) {
    Call call(true);
    ReadFar(*call.line, call.peer, OFFERS.size());
    WriteAll(call.peer, Bytes({TELNET_IAC, TELNET_DONT, TELOPT_BINARY, TELNET_IAC, TELNET_WONT, TELOPT_BINARY,
                               'x', '\r', 0, 'y', '\r', '\n'}));
    EXPECT_EQ(ReceiveCount(*call.line, 5), "x\ry\r\n");
    ASSERT_TRUE(SendAll(*call.line, Bytes({'a', '\r', 'b', '\r', '\n', 0xFF})));
    EXPECT_EQ(ReadFar(*call.line, call.peer, 8),
              Bytes({'a', '\r', 0, 'b', '\r', '\n', TELNET_IAC, TELNET_IAC}));
}

// The caller stops reading: the port is held back (CanSend false) and once the
// caller reads again every byte arrives, in order.
TEST(ListenLine, SlowCallerHoldsThePortBackWithoutLoss) {
    Call call(false, 4096);
    std::string sent;
    std::size_t most = 0;
    // Fill until the line has been held back for a hundred pumps in a row.
    for (int held = 0; held < 100 && sent.size() < (64u << 20);) {
        while (call.line->CanSend()) {
            const char c = static_cast<char>(sent.size() * 7 % 251);
            call.line->Send(static_cast<uint8_t>(c));
            sent += c;
        }
        most = std::max(most, call.line->TxPending());
        const std::size_t before = call.line->TxPending();
        call.line->Pump();
        if (call.line->TxPending() == before) {
            ++held;
            poll(nullptr, 0, 1);
        } else {
            held = 0;
        }
    }
    ASSERT_LT(sent.size(), 64u << 20) << "the port was never held back";
    EXPECT_FALSE(call.line->CanSend());
    EXPECT_LE(most, pc::LINE_TX_WATERMARK + 1);
    EXPECT_EQ(ReadFar(*call.line, call.peer, sent.size()) == sent, true) << "bytes lost or reordered";
}

// The port stops reading: the line takes no more than its buffer from the
// socket, so the caller's writes are pushed back, and nothing is lost.
TEST(ListenLine, FastCallerIsPushedBackWithoutLoss) {
    Call call(false);
    fcntl(call.peer, F_SETFL, O_NONBLOCK);
    std::string written;
    // Write until the kernel has refused more for a hundred pumps in a row,
    // pumping the line each time but never taking from it.
    for (int blocked = 0; blocked < 100 && written.size() < (64u << 20);) {
        char chunk[65536];
        for (std::size_t i = 0; i < sizeof chunk; ++i)
            chunk[i] = static_cast<char>((written.size() + i) * 13 % 253);
        const ssize_t n = write(call.peer, chunk, sizeof chunk);
        if (n > 0) {
            written.append(chunk, static_cast<std::size_t>(n));
            blocked = 0;
        } else {
            ++blocked;
            poll(nullptr, 0, 1);
        }
        call.line->Pump();
        EXPECT_LE(call.line->RxPending(), pc::LINE_RX_BUFFER);
    }
    ASSERT_LT(written.size(), 64u << 20) << "the caller was never pushed back";
    EXPECT_EQ(call.line->RxPending(), pc::LINE_RX_BUFFER);
    // With no room the socket is out of the idle wait, which would spin on
    // it otherwise.
    std::vector<pollfd> fds;
    call.line->AddPollFds(fds);
    for (const pollfd& p : fds)
        EXPECT_EQ(p.events & POLLIN, 0);
    EXPECT_EQ(ReceiveCount(*call.line, written.size()) == written, true) << "bytes lost or reordered";
}

TEST(ListenLine, CallerLeavingDropsCarrierAfterItsLastBytes) {
    Call call(false);
    WriteAll(call.peer, "bye");
    close(call.peer);
    call.peer = -1;
    ASSERT_TRUE(PumpUntil(*call.line, [&] { return !call.line->Connected(); }));
    EXPECT_EQ(Drain(*call.line), "bye");
    const pc::ModemInputs in = call.line->Inputs();
    EXPECT_FALSE(in.dcd);
    EXPECT_FALSE(in.dsr);
    EXPECT_TRUE(in.cts);
    // Sending to nobody neither blocks nor fails.
    EXPECT_TRUE(call.line->CanSend());
    call.line->Send('x');
    EXPECT_EQ(call.line->TxPending(), 0u);
}

TEST(ListenLine, DtrDropHangsUpAndNobodyElseGetsIn) {
    Call call(false);
    call.line->SetDtr(false); // low from the start is no hang-up
    call.line->Pump();
    EXPECT_TRUE(call.line->Connected());
    call.line->SetDtr(true);
    call.line->SetDtr(false);
    EXPECT_TRUE(call.line->HungUp());
    EXPECT_FALSE(call.line->Inputs().dcd);
    EXPECT_TRUE(FarSeesEnd(*call.line, call.peer));
    EXPECT_EQ(ConnectLoopback(call.line->Port()), -1);
}

TEST(ListenLine, DtrDropBeforeAnyCallerStopsListening) {
    std::string error;
    auto line = pc::ListenLine::Open("127.0.0.1", "0", true, error);
    ASSERT_TRUE(line) << error;
    line->SetDtr(true);
    line->SetDtr(false);
    EXPECT_FALSE(line->Waiting());
    EXPECT_EQ(ConnectLoopback(line->Port()), -1);
}

TEST(ListenLine, PortInUseIsRefused) {
    std::string error;
    auto first = pc::ListenLine::Open("127.0.0.1", "0", true, error);
    ASSERT_TRUE(first) << error;
    auto second = pc::ListenLine::Open("127.0.0.1", std::to_string(first->Port()), true, error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error,
              "cannot listen on 127.0.0.1:" + std::to_string(first->Port()) + ": Address already in use");
}

// A peer that keeps asking for options and never reads cannot make the line
// buffer its answers without bound: the line stops reading it instead.
TEST(ListenLine, NegotiationFloodIsHeldBack) {
    Call call(true, 4096);
    fcntl(call.peer, F_SETFL, O_NONBLOCK);
    std::string flood;
    for (int i = 0; i < 4096; ++i)
        flood += Bytes({TELNET_IAC, TELNET_DO, TELOPT_TTYPE});
    std::size_t written = 0, most = 0;
    int blocked = 0;
    ASSERT_TRUE(PumpUntil(*call.line, [&] {
        const ssize_t n = write(call.peer, flood.data(), flood.size());
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            blocked = 0;
        } else {
            ++blocked;
        }
        most = std::max(most, call.line->TxPending());
        return blocked > 50 || written > (256u << 20);
    }));
    EXPECT_LT(written, 256u << 20) << "the flood was never held back";
    EXPECT_LE(most, pc::LINE_TX_LIMIT + pc::LINE_RX_BUFFER * 3);
}

// Garbage from a raw peer: random data bytes (FFh doubled) mixed with
// commands, negotiations, stray SEs, and subnegotiations ended properly, cut
// short by a command, or holding FFh. Nothing crashes and every data byte
// arrives in order.
TEST(ListenLine, MalformedTelnetLosesNoDataByte) {
    Call call(true);
    std::mt19937 random(0x1954);
    auto byte = [&] { return static_cast<int>(random() % 256); };
    // Never an option about binary mode, which would change the CR rules
    // under the data.
    auto option = [&] {
        int o;
        do
            o = byte();
        while (o == TELOPT_BINARY);
        return o;
    };
    std::string wire = Bytes({TELNET_IAC, TELNET_WILL, TELOPT_BINARY}), data;
    for (int i = 0; i < 30000; ++i) {
        switch (random() % 8) {
        case 0: wire += Bytes({TELNET_IAC, static_cast<int>(TELNET_WILL + random() % 4), option()}); break;
        case 1: {
            int c;
            do
                c = byte();
            while (c == TELNET_IAC || c == TELNET_SB || c >= TELNET_WILL);
            wire += Bytes({TELNET_IAC, c});
            break;
        }
        case 2: {
            wire += Bytes({TELNET_IAC, TELNET_SB, option()});
            for (int n = static_cast<int>(random() % 20); n > 0; --n) {
                const int b = byte();
                wire += b == TELNET_IAC ? Bytes({b, b}) : Bytes({b});
            }
            wire += random() % 2 ? Bytes({TELNET_IAC, TELNET_SE}) : Bytes({TELNET_IAC, TELNET_NOP});
            break;
        }
        default:
            for (int n = static_cast<int>(random() % 16); n > 0; --n) {
                const int b = byte();
                data += static_cast<char>(b);
                wire += b == TELNET_IAC ? Bytes({b, b}) : Bytes({b});
            }
        }
    }
    // Write as the line reads, and read what it answers, so neither side
    // stalls on the other.
    fcntl(call.peer, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    std::string received;
    ASSERT_TRUE(PumpUntil(*call.line, [&] {
        if (written < wire.size()) {
            const ssize_t n =
                write(call.peer, wire.data() + written, std::min<std::size_t>(wire.size() - written, 1000));
            if (n > 0) written += static_cast<std::size_t>(n);
        }
        char sink[4096];
        while (read(call.peer, sink, sizeof sink) > 0) {
        }
        received += Drain(*call.line);
        return received.size() >= data.size() && written == wire.size();
    }));
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "data bytes lost or changed";
    EXPECT_TRUE(call.line->Connected());
}

TEST(ConnectLine, CallsOutAndSpeaksTelnet) {
    std::string error;
    auto server = pc::ListenLine::Open("127.0.0.1", "0", false, error);
    ASSERT_TRUE(server) << error;
    auto line = pc::ConnectLine::Open("127.0.0.1", std::to_string(server->Port()), true, error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->Describe(), "connect 127.0.0.1:" + std::to_string(server->Port()));
    ASSERT_TRUE(PumpUntil(*line, [&] {
        server->Pump();
        return line->Connected() && server->Connected();
    }));
    EXPECT_FALSE(line->Waiting());
    EXPECT_TRUE(line->Inputs().dcd);
    EXPECT_EQ(ReceiveCount(*server, OFFERS.size()), OFFERS);
}

TEST(ConnectLine, RefusedCallFails) {
    RefusingPort refusing;
    std::string error;
    auto line = pc::ConnectLine::Open("127.0.0.1", std::to_string(refusing.port), true, error);
    // Loopback refuses at once or after a pump, depending on the kernel.
    if (line) {
        ASSERT_TRUE(PumpUntil(*line, [&] { return !line->Failure().empty(); }));
        error = line->Failure();
        EXPECT_FALSE(line->Waiting());
    }
    EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(refusing.port) + ": Connection refused");
}

// A caller who vanished without a word must not hold the node for ever:
// the line's socket probes a silent connection, as set, on both forms.
TEST(TcpLines, KeepAliveProbesAsSet) {
    const KeepAlive expected{1, 45, pc::KEEPALIVE_INTERVAL_S, pc::KEEPALIVE_PROBES};
    pc::SetKeepAlive(45);
    Call call(true);
    const int listened = SocketConnectedTo(LocalPort(call.peer));
    ASSERT_GE(listened, 0);
    EXPECT_EQ(KeepAliveOf(listened), expected) << "listen";

    std::string error;
    auto server = pc::ListenLine::Open("127.0.0.1", "0", false, error);
    ASSERT_TRUE(server) << error;
    auto line = pc::ConnectLine::Open("127.0.0.1", std::to_string(server->Port()), false, error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(PumpUntil(*line, [&] {
        server->Pump();
        return line->Connected() && server->Connected();
    }));
    const int called = SocketConnectedTo(server->Port());
    ASSERT_GE(called, 0);
    EXPECT_EQ(KeepAliveOf(called), expected) << "connect";

    pc::SetKeepAlive(0);
    Call quiet(true);
    const int unprobed = SocketConnectedTo(LocalPort(quiet.peer));
    ASSERT_GE(unprobed, 0);
    EXPECT_EQ(KeepAliveOf(unprobed).on, 0) << "off";
    pc::SetKeepAlive(pc::Settings::DEFAULT_KEEPALIVE_S);
}

} // namespace
