// The interpreter with no command is an interactive shell on the sysop's
// terminal: a child process boots the machine on a pseudo-terminal (its
// controlling terminal, standard input and output), runs the interpreter,
// and the test types into the shell as the sysop would. Skips where no
// pseudo-terminal can be opened.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>

#include "pc/boot.h"
#include "pc/core/machine.h"
#include "pc/dos/dos.h"
#include "pc/terminal/terminal.h"
#include "tests/pc/dos/exec_fixture.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/support.h"

namespace {

// A safety net against a hung child, not a measurement.
constexpr int CHILD_LIMIT_SECONDS = 20;

using testing_support::Pty;

// The environment the shell is started with.
std::vector<std::string> g_shellEnvironment = {"PROMPT=Type EXIT to return$_$p$g", "HOME=/"};

// The machine's side: boots on the terminal, runs the shell, reports.
int RunShell(int report) {
    pc::Boot(pc::Settings{});
    if (!pc::terminal::Active()) return 10;
    const pc::dos::Error e = dos_exec_testing::CallExec(pc::dos::GetEnv("COMSPEC"), "", g_shellEnvironment);
    dprintf(report, "error %u code %04X terminal %d\n", static_cast<unsigned>(e), pc::dos::ChildReturnCode(),
            pc::terminal::Active() ? 1 : 0);
    pc::Shutdown();
    return 0;
}

// Keys the sysop types once the shell has shown what they wait for.
struct Step {
    const char* awaited;
    const char* keys;
};

struct ShellRun {
    int status = 0;
    std::string screen;  // what the terminal showed
    std::string report;  // the machine's report of EXEC
};

// Runs the machine on the pseudo-terminal, with the shell on it, typing the
// steps in turn.
template <std::size_t N> ShellRun RunShellOnPty(Pty& pty, const Step (&steps)[N]) {
    ShellRun run;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int tty = open(pty.slaveName.c_str(), O_RDWR);  // the controlling terminal
        if (tty < 0) _exit(120);
        ioctl(tty, TIOCSCTTY, 0);
        dup2(tty, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        close(tty);
        close(report[0]);
        alarm(CHILD_LIMIT_SECONDS);
        _exit(RunShell(report[1]));
    }
    close(report[1]);
    std::size_t step = 0, searchFrom = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(CHILD_LIMIT_SECONDS + 5);
    for (bool exited = false; !exited;) {
        pollfd p{pty.master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) run.screen.append(buf, static_cast<std::size_t>(n));
        }
        if (step < N) {
            const auto at = run.screen.find(steps[step].awaited, searchFrom);
            if (at != std::string::npos) {
                const std::string keys = steps[step].keys;
                if (!keys.empty() &&
                    write(pty.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
                    ADD_FAILURE() << "typing " << keys;
                searchFrom = at + 1;
                ++step;
            }
        }
        if (waitpid(pid, &run.status, WNOHANG) == pid) exited = true;
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &run.status, 0);
            ADD_FAILURE() << "child did not finish; screen so far: " << run.screen;
            exited = true;
        }
    }
    // What the child wrote just before it ended is still to be read.
    for (pollfd p{pty.master, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
        char rest[4096];
        const ssize_t n = read(pty.master, rest, sizeof rest);
        if (n <= 0) break;
        run.screen.append(rest, static_cast<std::size_t>(n));
    }
    char buf[256];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0)
        run.report.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    return run;
}

void ExpectModesRestored(const Pty& pty) {
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_EQ(now.c_lflag, pty.original.c_lflag);
    EXPECT_EQ(now.c_iflag, pty.original.c_iflag);
}

TEST(DosExecTerminal, AnInteractiveShellHasTheTerminalUntilItExits) {
    Pty pty;
    if (!pty.Open()) GTEST_SKIP() << "no pseudo-terminal here";
    // The sysop answers the prompt: a sum, a Ctrl-C the program must
    // survive, and the way back; each once the shell is ready for it.
    const Step steps[] = {
        {"Type EXIT to return\r\n/", "echo $((6*7))\n"},
        {"42\r\n", "\x03"},
        {"^C", ""},
        {"Type EXIT to return", "exit 5\n"},
    };
    const ShellRun run = RunShellOnPty(pty, steps);
    const std::string& screen = run.screen;
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status << "\n"
                                                                       << screen;
    EXPECT_EQ(run.report, "error 0 code 0005 terminal 1\n");
    const std::string enter = pc::terminal::ENTER_SEQUENCE;
    const std::string leave = pc::terminal::LEAVE_SEQUENCE;
    // The door's screen, left for the shell, which shows the translated
    // prompt and runs what is typed, then the door's screen again.
    const auto suspended = screen.find(leave);
    const auto prompt = screen.find("Type EXIT to return\r\n/");
    const auto answer = screen.find("42", prompt == std::string::npos ? 0 : prompt);
    const auto resumed = screen.find(enter, answer == std::string::npos ? 0 : answer);
    ASSERT_EQ(screen.rfind(enter, 0), 0u);
    EXPECT_NE(suspended, std::string::npos);
    EXPECT_LT(suspended, prompt) << screen;
    EXPECT_NE(answer, std::string::npos) << screen;
    EXPECT_NE(resumed, std::string::npos) << screen;
    // Put back at the end, with only the program's last screen after it.
    const auto last = screen.rfind(leave);
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(last, resumed) << "the sysop's screen is back last";
    EXPECT_EQ(screen.find("\x1b[?", last + leave.size()), std::string::npos);
    ExpectModesRestored(pty);
}

// The sysop's bash, whose start-up files set a prompt of their own: the
// program's prompt is the one shown, and the sysop's ~/.bashrc still ran.
TEST(DosExecTerminal, BashShowsTheProgramsPromptAfterTheSysopsStartUpFile) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash here";
    Pty pty;
    if (!pty.Open()) GTEST_SKIP() << "no pseudo-terminal here";
    testing_support::TempDir home;
    home.Write(".bashrc", "PS1='sysop prompt> '\nFROM_BASHRC=yes\n");
    g_shellEnvironment = {"PROMPT=Type EXIT to return$_$p$g", "HOME=" + home.Path(), "SHELL=/bin/bash"};
    const Step steps[] = {
        {"Type EXIT to return\r\n/", "test -e /proc/$$/fd/3 && echo $FROM_BASHRC-open || echo $FROM_BASHRC-closed\n"},
        {"yes-closed", "exit 4\n"},
    };
    const ShellRun run = RunShellOnPty(pty, steps);
    g_shellEnvironment = {"PROMPT=Type EXIT to return$_$p$g", "HOME=/"};
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status << "\n"
                                                                       << run.screen;
    EXPECT_EQ(run.report, "error 0 code 0004 terminal 1\n") << run.screen;
    EXPECT_EQ(run.screen.find("sysop prompt>"), std::string::npos) << run.screen;
    ExpectModesRestored(pty);
}

TEST(DosExecTerminal, AShellKilledWhileItHeldTheTerminalLeavesTheProgramRunning) {
    Pty pty;
    if (!pty.Open()) GTEST_SKIP() << "no pseudo-terminal here";
    // Killed, a shell with job control cannot hand the terminal back.
    const Step steps[] = {{"Type EXIT to return\r\n/", "kill -KILL $$\n"}};
    const ShellRun run = RunShellOnPty(pty, steps);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
    EXPECT_EQ(run.report, "error 0 code 0209 terminal 1\n");
    ExpectModesRestored(pty);
}

}  // namespace
