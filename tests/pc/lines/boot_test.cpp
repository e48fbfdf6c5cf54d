// Lines as the machine builds them at boot: bad settings stop the door before
// it starts, boot waits for a listen line's caller and a pty's program, the
// machine's service points pump the lines, and shutting down ends them.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "pc/lines/exec.h"
#include "pc/lines/listen.h"
#include "pc/lines/stream.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/serial/uart.h"
#include "tests/pc/lines/helpers.h"
#include "tests/support/support.h"

namespace {

using namespace line_testing;
using testing_support::BinaryPath;
using testing_support::RunProcess;

TEST(LineBoot, BadLineSettingsStopTheDoorWithOneLine) {
    RefusingPort refusing;
    int busyFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busyFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busyFd, 1), 0);
    socklen_t length = sizeof a;
    getsockname(busyFd, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string busy = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.port);

    struct Case {
        std::string name, value, message;
    };
    const Case cases[] = {
        {"PC_COM2", "nonsense",
         "bad setting PC_COM2=nonsense: unknown line form (expected listen:[ADDR:]PORT, connect:HOST:PORT, "
         "fd:N, stdio, "
         "pty, tty:/dev/..., exec:COMMAND or loopback)"},
        {"PC_COM1", "listen:" + busy,
         "bad setting PC_COM1=listen:" + busy + ": cannot listen on " + busy + ": Address already in use"},
        {"PC_COM1", "tty:/dev/zarnex-no-such-tty",
         "bad setting PC_COM1=tty:/dev/zarnex-no-such-tty: cannot open /dev/zarnex-no-such-tty: No such file "
         "or "
         "directory"},
        {"PC_COM3", "connect:" + refused,
         "bad setting PC_COM3=connect:" + refused + ": cannot connect to " + refused +
             ": Connection refused"},
        {"PC_COM4", "fd:987", "bad setting PC_COM4=fd:987: descriptor 987 is not open"},
    };
    for (const Case& c : cases) {
        const auto result = RunProcess({BinaryPath("lastcall")}, {{"PC_SCREEN", "off"}, {c.name, c.value}});
        EXPECT_EQ(result.exitCode, 2) << c.name << "=" << c.value;
        EXPECT_EQ(result.err, "lastcall: " + c.message + "\n") << c.name << "=" << c.value;
        EXPECT_EQ(result.out, "") << c.name << "=" << c.value;
    }
    close(busyFd);
}

// Standard error goes to a pipe while the object lives; Text() gives what
// arrived so far.
class StderrCapture {
public:
    StderrCapture() {
        EXPECT_EQ(pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
        saved_ = dup(STDERR_FILENO);
        dup2(pipe_[1], STDERR_FILENO);
    }
    ~StderrCapture() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(pipe_[0]);
        close(pipe_[1]);
    }
    // Safe from another thread while the owner is busy booting.
    std::string Text() {
        char buf[512];
        ssize_t n;
        std::string more;
        while ((n = read(pipe_[0], buf, sizeof buf)) > 0)
            more.append(buf, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += more;
        return text_;
    }

private:
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
    std::mutex mutex_;
    std::string text_;
};

// What follows `prefix` on the first line of `err`, once it is there (empty
// if it never comes). For the helpers that boot waits for.
std::string ShownAfter(StderrCapture& err, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SAFETY_MS);
    std::string text;
    while ((text = err.Text()).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        poll(nullptr, 0, 5);
    if (text.rfind(prefix, 0) != 0 || text.find('\n') == std::string::npos) return {};
    return text.substr(prefix.size(), text.find('\n') - prefix.size());
}

class LineBootMachine : public testing_support::SimulatedMachine {
protected:
    // Idles the machine until `done` holds (or the safety net runs out).
    bool IdleUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SAFETY_MS);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pc::Idle();
        }
        return true;
    }
    // What the port's UART has received, read as a driver would.
    static std::string DrainPort(int index) {
        uint16_t base = 0;
        uint8_t irq = 0;
        std::string out;
        if (!pc::uart::PortAddress(index, base, irq)) return out;
        while (pc::In(static_cast<uint16_t>(base + 5)) & 0x01) out += static_cast<char>(pc::In(base));
        return out;
    }
    std::string received_;
    bool Received(const std::string& expected) {
        return IdleUntil([&] {
                   received_ += DrainPort(0);
                   return received_.size() >= expected.size();
               }) &&
               received_ == expected;
    }
};

TEST_F(LineBootMachine, BootWaitsForTheCallerOfAListenLine) {
    StderrCapture err;
    const std::string prefix = "waiting for a caller on 127.0.0.1:";
    std::atomic<bool> sawEnd{false};
    std::string offers;
    // The caller dials the port boot shows, says hello, and waits for the
    // door to go away.
    std::thread caller([&] {
        const std::string port = ShownAfter(err, prefix);
        const int fd = port.empty() ? -1 : ConnectLoopback(static_cast<uint16_t>(std::stoi(port)));
        if (fd < 0) return;
        char buf[64];
        while (offers.size() < 12) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            offers.append(buf, static_cast<std::size_t>(n));
        }
        WriteAll(fd, "hello");
        while (read(fd, buf, sizeof buf) > 0) {
        }
        sawEnd = true;
        close(fd);
    });
    settings.com[0] = "listen:127.0.0.1:0";
    Reboot();
    ASSERT_NE(pc::ComLine(0), nullptr);
    EXPECT_TRUE(pc::ComLine(0)->Inputs().dcd) << "boot returns with the caller on";
    EXPECT_TRUE(Received("hello")) << "the service points pump the line; got: " << received_;
    pc::Shutdown();
    caller.join();
    EXPECT_EQ(offers.size(), 12u);
    EXPECT_TRUE(sawEnd) << "shutting down closes the connection";
    const auto* line = dynamic_cast<const pc::ListenLine*>(pc::ComLine(0));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(err.Text(), prefix + std::to_string(line->Port()) + "\n");
}

TEST_F(LineBootMachine, BootWaitsForAProgramOnAPty) {
    StderrCapture err;
    const std::string prefix = "waiting for a program on ";
    std::atomic<bool> done{false};
    // The program opens the slave as soon as its name is shown, says hi, and
    // keeps the terminal open until the test is through.
    std::thread program([&] {
        const std::string name = ShownAfter(err, prefix);
        if (name.empty()) return;
        const int fd = open(name.c_str(), O_RDWR | O_NOCTTY);
        WriteAll(fd, "hi");
        while (!done)
            poll(nullptr, 0, 5);
        close(fd);
    });
    settings.com[0] = "pty";
    Reboot();
    ASSERT_NE(pc::ComLine(0), nullptr);
    EXPECT_TRUE(pc::ComLine(0)->Inputs().dcd);
    EXPECT_TRUE(Received("hi")) << received_;
    done = true;
    program.join();
    EXPECT_EQ(err.Text().rfind(prefix + "/dev/pts/", 0), 0u) << err.Text();
}

TEST_F(LineBootMachine, ShutdownEndsAnExecChild) {
    settings.com[1] = "exec:printf hi; exec sleep 100";
    Reboot();
    auto* line = dynamic_cast<pc::ExecLine*>(pc::ComLine(1));
    ASSERT_NE(line, nullptr);
    const pid_t pid = line->ChildPid();
    EXPECT_TRUE(line->Inputs().dcd);
    std::string got;
    EXPECT_TRUE(IdleUntil([&] {
        got += DrainPort(1);
        return got == "hi";
    })) << got;
    pc::Shutdown();
    EXPECT_EQ(line->ChildPid(), 0);
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "reaped, no zombie";
}

} // namespace
