// The distribution's telnet client calling a listen line on loopback. The
// client runs on a pseudo-terminal the test drives: what the test writes to
// the master is typed at the client, and what the client shows comes back on
// the master.

#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include "pc/lines/listen.h"
#include "pc/lines/telnet.h"
#include "tests/pc/lines/helpers.h"

namespace {

using namespace line_testing;
using namespace pc::telnet;

const char* const TELNET = "/usr/bin/telnet";
// The client's escape character, which it keeps for itself.
constexpr char ESCAPE = '\x1D';

std::string Hex(const std::string& s) {
    std::string out;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// The client on its pseudo-terminal, connected to the line.
class TelnetClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(TELNET, X_OK) != 0) GTEST_SKIP() << TELNET << " is missing: run scripts/setup";
        std::string error;
        line_ = pc::ListenLine::Open("127.0.0.1", "0", true, error);
        ASSERT_TRUE(line_) << error;
        const std::string port = std::to_string(line_->Port());
        winsize size{24, 80, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setenv("TERM", "vt100", 1);
            execl(TELNET, "telnet", "127.0.0.1", port.c_str(), nullptr);
            _exit(127);
        }
        fcntl(master_, F_SETFL, O_NONBLOCK);
        ASSERT_TRUE(Pump([&] { return line_->Connected(); })) << "the client never called";
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    // Pumps the line and collects what the client shows until `done`.
    bool Pump(const std::function<bool()>& done) {
        return PumpUntil(*line_,
                         [&] {
                             char buf[4096];
                             ssize_t n;
                             while ((n = read(master_, buf, sizeof buf)) > 0)
                                 shown_.append(buf, static_cast<std::size_t>(n));
                             received_ += Drain(*line_);
                             return done();
                         },
                         {master_});
    }

    void Settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        Pump([&] { return std::chrono::steady_clock::now() > until; });
    }
    // Runs one command at the client's prompt (it goes back to the
    // connection afterwards).
    bool Command(const std::string& command) {
        // The client takes commands once it is in the session.
        if (!Pump([&] {
                return line_->Telnet()->Settled() && shown_.find("Escape character") != std::string::npos;
            }))
            return false;
        Type(std::string(1, ESCAPE));
        if (!Shows("telnet> ")) return false;
        Type(command + "\r");
        return ShowsThenMark(command + "\r\n");
    }
    bool LeaveBinary() {
        if (!Command("toggle binary")) return false;
        const pc::telnet::Codec& codec = *line_->Telnet();
        // The client says so on its screen once the answers are in.
        return Pump([&] {
                   return codec.Ours(TELOPT_BINARY) == OptionState::No &&
                          codec.Peers(TELOPT_BINARY) == OptionState::No;
               }) &&
               ShowsThenMark("ascii mode") && ShowsThenMark("\r\n");
    }
    // Types at the client.
    void Type(const std::string& keys) { WriteAll(master_, keys); }

    // Waits until the client shows `text` after what was shown before.
    bool Shows(const std::string& text) {
        return Pump([&] { return shown_.find(text, mark_) != std::string::npos; });
    }
    // Waits for `text` after the mark and moves the mark just past it.
    bool ShowsThenMark(const std::string& text) {
        if (!Shows(text)) return false;
        mark_ = shown_.find(text, mark_) + text.size();
        return true;
    }

    bool Receives(std::size_t count) {
        return Pump([&] { return received_.size() >= count; });
    }

    std::unique_ptr<pc::ListenLine> line_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::string shown_;
    std::string received_;
    std::size_t mark_ = 0;
};

std::string AllBytes(int except = -1) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        if (i != except) all += static_cast<char>(i);
    return all;
}

TEST_F(TelnetClient, NegotiatesBinaryAndPassesEveryByteBothWays) {
    ASSERT_TRUE(Pump([&] { return line_->Telnet()->Settled(); })) << "negotiation never completed";
    const pc::telnet::Codec& codec = *line_->Telnet();
    EXPECT_EQ(codec.Ours(TELOPT_BINARY), OptionState::Yes);
    EXPECT_EQ(codec.Peers(TELOPT_BINARY), OptionState::Yes);
    EXPECT_EQ(codec.Ours(TELOPT_ECHO), OptionState::Yes);
    EXPECT_EQ(codec.Ours(TELOPT_SGA), OptionState::Yes);
    ASSERT_TRUE(ShowsThenMark("Escape character"));
    ASSERT_TRUE(ShowsThenMark("\r\n"));

    // FFh, CR LF, a bare CR and every other byte reach the client's screen
    // unchanged.
    std::string sent = "<";
    sent.append(AllBytes()).append("\r\n\r>");
    ASSERT_TRUE(SendAll(*line_, sent));
    ASSERT_TRUE(Shows("\r>"));
    EXPECT_EQ(Hex(shown_.substr(mark_)), Hex(sent));

    // Typed FFh travels as IAC IAC and Enter as a bare CR in binary mode.
    Type(AllBytes(ESCAPE) + "\r");
    ASSERT_TRUE(Receives(256));
    EXPECT_EQ(Hex(received_), Hex(AllBytes(ESCAPE) + "\r"));
}

// With binary mode turned off at the client, its Enter comes as CR NUL and
// reaches the port as CR; what the port sends (CR NUL on the wire for a bare
// CR, FFh doubled) still shows right.
TEST_F(TelnetClient, WithoutBinaryCrNulIsCr) {
    ASSERT_TRUE(LeaveBinary());
    Type("x\xFFy\r");
    ASSERT_TRUE(Receives(4));
    Type("z"); // anything still on its way after the CR arrives before this
    ASSERT_TRUE(Receives(5));
    EXPECT_EQ(Hex(received_), Hex("x\xFFy\rz")) << "the NUL after CR must not reach the port";

    ASSERT_TRUE(SendAll(*line_, "<A\rB\r\n\xFF>"));
    ASSERT_TRUE(Shows(">"));
    EXPECT_EQ(Hex(shown_.substr(mark_)), Hex("<A\rB\r\n\xFF>"));
}

// In the client's line mode (outside binary) Enter ends the line with CR LF,
// which the port gets as it is.
TEST_F(TelnetClient, LineModeEnterIsCrLf) {
    ASSERT_TRUE(LeaveBinary());
    ASSERT_TRUE(Command("mode line"));
    Type("abc\r");
    ASSERT_TRUE(Receives(5)) << Hex(received_);
    EXPECT_EQ(Hex(received_), Hex("abc\r\n"));
}

} // namespace
