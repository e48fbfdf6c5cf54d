// Alt-J in a real call: the door runs on a pseudo-terminal standing in for
// the sysop's terminal, the caller on a socket pair. The sysop presses Alt-J,
// gets a shell on the terminal in the door's folder with the door's prompt,
// and leaves it with "exit"; meanwhile the caller types. Afterwards the
// door's screen, the terminal, the port and the caller's line are as before
// and none of the caller's keys typed meanwhile reach the door. Headless,
// the shell is refused and the door goes on. Skips where no pseudo-terminal
// can be opened.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/terminal/terminal.h"
#include "tests/door/process_support.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using door_testing::NodeFolder;
using door_testing::Printable;
using Clock = std::chrono::steady_clock;

// Safety nets against a hung door, never measurements.
constexpr auto STEP_LIMIT = std::chrono::seconds(30);

const std::string LEFT = "SysOp has left the building...";
const std::string BACK = "Thnx for waiting.";

bool Has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

using testing_support::Pty;

// The door on the pty, the caller on the other end of a socket pair; the
// test reads both and types into both.
class DoorOnPty {
public:
    DoorOnPty(const NodeFolder& node, Pty& pty) : node_(node), pty_(pty) {}
    ~DoorOnPty() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (caller_ >= 0) close(caller_);
    }

    bool Start() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
        caller_ = pair[0];
        fcntl(caller_, F_SETFD, FD_CLOEXEC);
        fcntl(caller_, F_SETFL, fcntl(caller_, F_GETFL) | O_NONBLOCK);
        const std::string program = testing_support::BinaryPath("lastcall");
        std::vector<std::string> env = {
            "VELMORA=" + node_.Path(),
            "PC_SCREEN=terminal",
            "PC_SCREEN_DUMP=" + node_.File("SCREEN"),
            "PC_CLOCK=host",
            // At the line's pace, as on a modem: what the caller typed meanwhile
            // is still arriving when the sysop is back.
            "PC_PACE=on",
            "PC_COM2=fd:" + std::to_string(pair[1]),
            "PATH=/usr/bin:/bin",
            "HOME=" + node_.Path(),
            "SHELL=/bin/sh",
            "TERM=xterm",
        };
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string errors = node_.File("stderr");
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int tty = open(pty_.slaveName.c_str(), O_RDWR);
            if (tty < 0) _exit(120);
            ioctl(tty, TIOCSCTTY, 0);
            dup2(tty, STDIN_FILENO);
            dup2(tty, STDOUT_FILENO);
            close(tty);
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
            if (chdir(node_.Path().c_str()) != 0) _exit(121);
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-N1"), nullptr};
            execve(program.c_str(), argv, envp.data());
            _exit(122);
        }
        close(pair[1]);
        return pid_ > 0;
    }

    // Reads both sides until `done` says so or the door ends; false on the
    // safety limit.
    template <typename Done> bool Until(Done done) {
        const auto limit = Clock::now() + STEP_LIMIT;
        while (!done()) {
            if (Ended() || Clock::now() > limit) return done();
            pollfd fds[2] = {{pty_.master, POLLIN, 0}, {caller_, POLLIN, 0}};
            poll(fds, 2, 20);
            Drain(pty_.master, screen);
            Drain(caller_, callerBytes);
        }
        return true;
    }
    void Sysop(const std::string& keys) { Write(pty_.master, keys); }
    void Caller(const std::string& keys) { Write(caller_, keys); }

    bool Ended() {
        if (pid_ <= 0) return true;
        if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
        pid_ = 0;
        Drain(pty_.master, screen);
        Drain(caller_, callerBytes);
        return true;
    }
    int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

    std::string screen;       // what the door and the shell showed on the terminal
    std::string callerBytes;  // what the caller received

private:
    static void Drain(int fd, std::string& into) {
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return;
            into.append(buf, static_cast<std::size_t>(n));
        }
    }
    static void Write(int fd, const std::string& bytes) {
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "typing " << Printable(bytes);
    }

    const NodeFolder& node_;
    Pty& pty_;
    pid_t pid_ = -1;
    int caller_ = -1;
    int status_ = 0;
};

TEST(ShellProcess, TheSysopsShellAndBackWithTheCallersKeysThrownAway) {
    Pty pty;
    if (!pty.Open()) GTEST_SKIP() << "no pseudo-terminal here";
    NodeFolder node;
    DoorOnPty door(node, pty);
    ASSERT_TRUE(door.Start());

    ASSERT_TRUE(door.Until([&] { return Has(door.callerBytes, "SMASH A KEY!"); }))
        << Printable(door.callerBytes);
    door.Sysop("\x1bj");  // Alt-J
    // The shell's prompt: the way back, then the door's folder and ">".
    const std::string folder = std::filesystem::canonical(node.Path()).string();
    const std::string prompt = "Type \"EXIT\" to return to ZARNEX Version 2.67\r\n" + folder + ">";
    ASSERT_TRUE(door.Until([&] { return Has(door.screen, prompt); })) << Printable(prompt) << "\n"
                                                                      << Printable(door.screen);
    const std::size_t promptAt = door.screen.find(prompt);
    EXPECT_TRUE(Has(door.callerBytes, LEFT));
    // The caller types while the sysop is away.
    door.Caller("hello? anyone there? " + std::string(200, '.'));
    door.Sysop("exit\n");
    ASSERT_TRUE(door.Until([&] { return Has(door.callerBytes, BACK); })) << Printable(door.callerBytes);

    // A second of the caller's silence: had a key typed during the shell
    // reached the door, it would have ended on it by now.
    const auto quiet = Clock::now() + std::chrono::seconds(1);
    door.Until([&] { return Clock::now() > quiet; });
    EXPECT_FALSE(door.Ended()) << "the door took a key the caller typed during the shell";
    // The port takes the caller's keys again: this one ends the door.
    door.Caller("q");
    ASSERT_TRUE(door.Until([&] { return door.Ended(); }));
    EXPECT_EQ(door.ExitCode(), 0) << testing_support::ReadFile(node.File("stderr"));

    // The caller got both texts and nothing between them.
    EXPECT_TRUE(Has(door.callerBytes, LEFT + BACK)) << Printable(door.callerBytes);
    // The terminal: the door's screen left for the shell and taken back,
    // drawn again in full after it, and the modes as they were at the end.
    const std::string leave = pc::terminal::LEAVE_SEQUENCE;
    const std::string enter = pc::terminal::ENTER_SEQUENCE;
    const std::size_t left = door.screen.rfind(leave, promptAt);
    const std::size_t back = door.screen.find(enter, promptAt);
    EXPECT_NE(left, std::string::npos);
    ASSERT_NE(back, std::string::npos) << "the door's screen did not come back";
    EXPECT_TRUE(Has(door.screen.substr(back), "LAST CALLERS"));
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_EQ(now.c_lflag, pty.original.c_lflag);
    EXPECT_EQ(now.c_iflag, pty.original.c_iflag);
    // The local screen: the door's, with the two texts one after the other
    // where its cursor was.
    EXPECT_TRUE(Has(door_testing::ScreenRow({{}, {}, node.File("SCREEN")}, 1), "S A L T M A R S H"));
    std::string rows;
    for (uint8_t row = 20; row <= 25; ++row)
        rows += door_testing::ScreenRow({{}, {}, node.File("SCREEN")}, row);
    EXPECT_TRUE(Has(rows, LEFT + BACK)) << rows;
}

TEST(ShellProcess, HeadlessTheShellIsRefusedAndTheDoorGoesOn) {
    NodeFolder node;
    door_testing::DoorOptions options;
    options.callerKey.clear();
    options.localKeys = "{Alt-J}{wait:500}x";
    const door_testing::DoorRun run = door_testing::RunDoor(node, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_TRUE(Has(run.callerBytes, LEFT + BACK)) << Printable(run.callerBytes);
}

}  // namespace
