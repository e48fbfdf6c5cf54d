// The terminal device on a real pseudo-terminal: a child process boots the
// machine with the pty as its controlling terminal, the test reads what it
// draws from the master side and types keys into it, and checks the tty's
// modes are back after every way out. Skips where no pty can be opened.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/boot.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/memory.h"
#include "pc/terminal/terminal.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED_FOR_ADDRESSES = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED_FOR_ADDRESSES = true;
#else
constexpr bool SANITIZED_FOR_ADDRESSES = false;
#endif
#else
constexpr bool SANITIZED_FOR_ADDRESSES = false;
#endif

// A safety net against a hung child, not a measurement.
constexpr int CHILD_LIMIT_SECONDS = 20;

struct Pty {
    int master = -1;
    int slave = -1;  // kept open here, so the modes can be read after the child is gone
    std::string slaveName;
    termios original{};
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

bool OpenPty(Pty& p, unsigned short rows, unsigned short columns) {
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) return false;
    const char* name = ptsname(p.master);
    if (!name) return false;
    p.slaveName = name;
    p.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slave < 0 || tcgetattr(p.slave, &p.original) != 0) return false;
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = columns;
    return ioctl(p.master, TIOCSWINSZ, &ws) == 0;
}

struct ChildResult {
    int status = 0;
    std::string screen;  // what the child wrote to its terminal
    std::string report;  // what it wrote to the report pipe
};

// Runs body in a child whose session's controlling terminal, standard input
// and standard output are the pty. Once the child has switched the terminal
// to its screen mode, `keys` are typed into it.
ChildResult RunOnPty(Pty& pty, const std::function<int(int reportFd)>& body, const std::string& keys = "") {
    ChildResult result;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int tty = open(pty.slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
        if (tty < 0) _exit(120);
        ioctl(tty, TIOCSCTTY, 0);
        dup2(tty, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        close(tty);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        alarm(CHILD_LIMIT_SECONDS);
        close(report[0]);
        pc::SetMachineClock(nullptr);
        _exit(body(report[1]));
    }
    close(report[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(CHILD_LIMIT_SECONDS + 5);
    bool typed = keys.empty();
    bool exited = false;
    while (!exited) {
        pollfd p{pty.master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) result.screen.append(buf, static_cast<std::size_t>(n));
        }
        if (!typed && result.screen.find(pc::terminal::ENTER_SEQUENCE) != std::string::npos) {
            EXPECT_EQ(write(pty.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
            typed = true;
        }
        if (waitpid(pid, &result.status, WNOHANG) == pid) exited = true;
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &result.status, 0);
            ADD_FAILURE() << "child did not finish";
            exited = true;
        }
    }
    // What the child wrote last may still be in the pty.
    for (;;) {
        pollfd p{pty.master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        char buf[4096];
        const ssize_t n = read(pty.master, buf, sizeof buf);
        if (n <= 0) break;
        result.screen.append(buf, static_cast<std::size_t>(n));
    }
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0)
        result.report.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    return result;
}

std::string Visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        out += c == 0x1B ? std::string("\\e") : std::string(1, static_cast<char>(c));
    return out;
}

void ExpectRestored(const Pty& pty, const ChildResult& r) {
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_EQ(now.c_lflag, pty.original.c_lflag) << "local modes (echo, line editing, signals)";
    EXPECT_EQ(now.c_iflag, pty.original.c_iflag) << "input modes";
    EXPECT_EQ(now.c_cc[VMIN], pty.original.c_cc[VMIN]);
    const std::string leave = pc::terminal::LEAVE_SEQUENCE;
    const auto at = r.screen.rfind(leave);
    ASSERT_NE(at, std::string::npos) << "the sysop's screen is put back";
    // After it only the program's last screen, written again on the
    // terminal's own screen: text and colours, no more mode changes.
    EXPECT_EQ(r.screen.find("\x1b[?", at + leave.size()), std::string::npos) << Visible(r.screen.substr(at));
}

// What was drawn on the alternate screen, before the terminal was put back.
std::string Drawn(const std::string& screen) {
    return screen.substr(0, screen.rfind(pc::terminal::LEAVE_SEQUENCE));
}

// The terminal's characters after the bytes it was sent: cursor positions,
// clears and glyphs, which is all the renderer sends besides colours and
// cursor modes (skipped here).
struct TerminalGrid {
    std::vector<std::u32string> rows;
    int cursorRow = 0;
    int cursorColumn = 0;
    std::string Row(int r) const {
        std::string out;
        for (char32_t c : rows[static_cast<std::size_t>(r)])
            out += c < 0x80 ? static_cast<char>(c) : '?';
        return out;
    }
};

TerminalGrid Replay(const std::string& bytes, int rows, int columns) {
    TerminalGrid g;
    g.rows.assign(static_cast<std::size_t>(rows), std::u32string(static_cast<std::size_t>(columns), U' '));
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[j])))
                ++j;
            const std::string params = bytes.substr(i + 2, j - i - 2);
            if (j < bytes.size() && bytes[j] == 'H') {
                int row = 1, column = 1;
                std::sscanf(params.c_str(), "%d;%d", &row, &column);
                g.cursorRow = row - 1;
                g.cursorColumn = column - 1;
            } else if (j < bytes.size() && bytes[j] == 'J' && params == "2") {
                for (std::u32string& line : g.rows)
                    line.assign(static_cast<std::size_t>(columns), U' ');
            }
            i = j + 1;
            continue;
        }
        std::size_t at = i;
        const std::optional<char32_t> c = base::DecodeUtf8(bytes, at);
        i = c ? at : i + 1;
        if (!c || *c < 0x20) continue;
        if (g.cursorRow >= 0 && g.cursorRow < rows && g.cursorColumn >= 0 && g.cursorColumn < columns)
            g.rows[static_cast<std::size_t>(g.cursorRow)][static_cast<std::size_t>(g.cursorColumn)] = *c;
        // Autowrap is off: the last column keeps the cursor.
        if (g.cursorColumn < columns - 1) ++g.cursorColumn;
    }
    return g;
}

#define OPEN_PTY_OR_SKIP(pty, rows, columns)                                                                 \
    if (!OpenPty(pty, rows, columns)) GTEST_SKIP() << "no pseudo-terminal here"

void PutCell(int row, int column, uint8_t ch, uint8_t attr) {
    const uint16_t at = static_cast<uint16_t>((row * 80 + column) * 2);
    pc::WriteByte(pc::COLOUR_VIDEO_SEGMENT, at, ch);
    pc::WriteByte(pc::COLOUR_VIDEO_SEGMENT, static_cast<uint16_t>(at + 1), attr);
}

int DrawAScreen(int) {
    pc::Boot(pc::Settings{});
    if (!pc::terminal::Active()) return 10;
    PutCell(0, 0, 'H', 0x1E);
    PutCell(0, 1, 'i', 0x1E);
    PutCell(1, 0, 0xC9, 0x07);
    PutCell(0, 70, 'Q', 0x07);
    PutCell(20, 0, 'Z', 0x07);
    pc::Shutdown();
    return 0;
}

TEST(TerminalPty, DrawsVideoMemoryAndPutsTheTerminalBack) {
    struct Row {
        unsigned short rows, columns;
        bool farCellsShown;
    };
    for (const Row size : {Row{25, 80, true}, Row{10, 40, false}}) {
        SCOPED_TRACE(::testing::Message() << "terminal " << size.rows << "x" << size.columns);
        Pty pty;
        OPEN_PTY_OR_SKIP(pty, size.rows, size.columns);
        const ChildResult r = RunOnPty(pty, DrawAScreen);
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
        EXPECT_EQ(r.screen.rfind(pc::terminal::ENTER_SEQUENCE, 0), 0u) << Visible(r.screen.substr(0, 40));
        EXPECT_NE(r.screen.find("\x1b[0;93;44mHi"), std::string::npos);
        EXPECT_NE(r.screen.find("╔"), std::string::npos);
        EXPECT_EQ(Drawn(r.screen).find('Q') != std::string::npos, size.farCellsShown);
        EXPECT_EQ(Drawn(r.screen).find('Z') != std::string::npos, size.farCellsShown);
        // The last screen stays on the terminal's own screen, as far as it fits.
        const std::string kept = r.screen.substr(Drawn(r.screen).size());
        EXPECT_NE(kept.find("Hi"), std::string::npos) << Visible(kept);
        EXPECT_EQ(kept.find('Q') != std::string::npos, size.farCellsShown) << Visible(kept);
        EXPECT_EQ(kept.find('Z') != std::string::npos, size.farCellsShown) << Visible(kept);
        // Every position sent lies on the terminal.
        static const std::regex CUP("\x1b\\[(\\d+);(\\d+)H");
        for (auto it = std::sregex_iterator(r.screen.begin(), r.screen.end(), CUP);
             it != std::sregex_iterator(); ++it) {
            EXPECT_LE(std::stoi((*it)[1]), size.rows);
            EXPECT_LE(std::stoi((*it)[2]), size.columns);
        }
        ExpectRestored(pty, r);
    }
}

// A line for standard error while the screen is drawn would be drawn over
// or scrolled away: it waits for the terminal to be put back and comes
// below the program's last screen. Once the terminal is gone, lines go out
// at once.
TEST(TerminalPty, StandardErrorReportsComeAfterTheLastScreen) {
    Pty pty;
    OPEN_PTY_OR_SKIP(pty, 25, 80);
    const ChildResult r = RunOnPty(pty, [](int) {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        pc::Boot(pc::Settings{});
        if (!pc::terminal::Active()) return 10;
        PutCell(0, 0, 'H', 0x07);
        PutCell(0, 1, 'i', 0x07);
        pc::terminal::ReportOnStandardError("first: what to fix");
        pc::terminal::ReportOnStandardError("second");
        pc::Shutdown();
        pc::terminal::ReportOnStandardError("after the machine");
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
    const std::size_t left = Drawn(r.screen).size();
    EXPECT_EQ(Drawn(r.screen).find("first"), std::string::npos) << "not while the screen is drawn";
    const std::string after = r.screen.substr(left);
    const std::size_t kept = after.find("Hi");
    const std::size_t first = after.find("first: what to fix\r\n");
    const std::size_t second = after.find("second\r\n");
    const std::size_t last = after.find("after the machine\r\n");
    ASSERT_NE(kept, std::string::npos) << Visible(after);
    ASSERT_NE(first, std::string::npos) << Visible(after);
    EXPECT_LT(kept, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, last);
    EXPECT_NE(last, std::string::npos);
    ExpectRestored(pty, r);
}

// Most terminals have 24 rows, one fewer than the PC screen. The view
// follows the cursor to the bottom row, keeps the rows above the text window
// (where the status bar is) on top, and the last row says what is needed.
TEST(TerminalPty, AnEightyByTwentyFourTerminalFollowsTheCursorAndKeepsTheBar) {
    Pty pty;
    OPEN_PTY_OR_SKIP(pty, 24, 80);
    const ChildResult r = RunOnPty(pty, [](int) {
        pc::Boot(pc::Settings{});
        if (!pc::terminal::Active()) return 10;
        const char* bar = "BAR ROW";
        const char* last = "LAST ROW";
        for (int i = 0; bar[i]; ++i)
            PutCell(0, i, static_cast<uint8_t>(bar[i]), 0x70);
        for (int i = 0; last[i]; ++i)
            PutCell(24, i, static_cast<uint8_t>(last[i]), 0x07);
        PutCell(2, 0, 'T', 0x07);  // the first row below the bar
        // The status bar's window: rows 3-25, the cursor on the last.
        pc::console::SetWindow(1, 3, 80, 25);
        pc::console::GotoXY(9, 23);
        pc::Shutdown();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
    const TerminalGrid grid = Replay(Drawn(r.screen), 24, 80);
    EXPECT_EQ(grid.Row(0).substr(0, 7), "BAR ROW");
    EXPECT_EQ(grid.Row(1).substr(0, 8), "        ") << "the bar's second row";
    EXPECT_EQ(grid.Row(22).substr(0, 8), "LAST ROW");
    EXPECT_EQ(grid.Row(23),
              "This screen needs 80x25; the terminal is 80x24. The view follows the cursor.    ");
    for (int row = 0; row < 24; ++row)
        EXPECT_NE(grid.Row(row)[0], 'Q') << "screen row 3 scrolled out of view, not on row " << row + 1;
    EXPECT_EQ(grid.cursorRow, 22);
    EXPECT_EQ(grid.cursorColumn, 8);
    ExpectRestored(pty, r);
}

TEST(TerminalPty, TypedKeysArriveAsBiosKeysWithShiftFlags) {
    Pty pty;
    OPEN_PTY_OR_SKIP(pty, 25, 80);
    const auto body = [](int report) {
        pc::Boot(pc::Settings{});
        if (!pc::terminal::Active()) return 10;
        for (int i = 0; i < 5; ++i) {
            const uint16_t key = pc::bios::ReadKey();
            dprintf(report, "%04X/%02X\n", key, pc::bios::ShiftFlags());
        }
        pc::Shutdown();
        return 0;
    };
    // a, Shift-Up, é, b, and a lone Esc given by the window running out.
    const ChildResult r = RunOnPty(pty, body,
                                   "a\x1b[1;2A\xc3\xa9"
                                   "b\x1b");
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
    EXPECT_EQ(r.report, "1E61/00\n4800/02\n0082/00\n3062/00\n011B/00\n");
    ExpectRestored(pty, r);
}

TEST(TerminalPty, FatalSignalPutsTheTerminalBack) {
    for (const int sig : {SIGSEGV, SIGTERM}) {
        SCOPED_TRACE(::testing::Message() << "signal " << sig);
        // The address sanitizer keeps SIGSEGV for itself, so the terminal's
        // own restore never sees it there.
        if (sig == SIGSEGV && SANITIZED_FOR_ADDRESSES) continue;
        Pty pty;
        OPEN_PTY_OR_SKIP(pty, 25, 80);
        static int s_sig;
        s_sig = sig;
        const ChildResult r = RunOnPty(pty, [](int) {
            pc::Boot(pc::Settings{});
            if (!pc::terminal::Active()) return 10;
            raise(s_sig);
            return 11;
        });
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
        EXPECT_EQ(WTERMSIG(r.status), sig);
        ExpectRestored(pty, r);
    }
}

void FaultTrap(int, siginfo_t*, void*) {
    pc::terminal::RestoreHostTerminal();
    _exit(7);
}

TEST(TerminalPty, RunTimeFaultTrapRestoresThroughTheExportedCall) {
    Pty pty;
    OPEN_PTY_OR_SKIP(pty, 25, 80);
    const ChildResult r = RunOnPty(pty, [](int) {
        // A trap of the program's own, in place before the machine boots:
        // the terminal leaves it alone.
        struct sigaction sa {};
        sa.sa_sigaction = FaultTrap;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, nullptr);
        pc::Boot(pc::Settings{});
        if (!pc::terminal::Active()) return 10;
        raise(SIGSEGV);
        return 11;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 7);
    ExpectRestored(pty, r);
}

TEST(TerminalPty, ChildProgramGetsTheTerminalInItsOwnModes) {
    Pty pty;
    OPEN_PTY_OR_SKIP(pty, 25, 80);
    const ChildResult r = RunOnPty(pty, [](int report) {
        pc::Boot(pc::Settings{});
        if (!pc::terminal::Active()) return 10;
        PutCell(0, 0, 'W', 0x07);
        termios t{};
        pc::terminal::SuspendForChild();
        tcgetattr(STDIN_FILENO, &t);
        dprintf(report, "child:%s\n", (t.c_lflag & ICANON) && (t.c_lflag & ECHO) ? "cooked" : "raw");
        pc::terminal::ResumeAfterChild();
        tcgetattr(STDIN_FILENO, &t);
        dprintf(report, "back:%s active:%d\n", (t.c_lflag & ICANON) ? "cooked" : "raw",
                pc::terminal::Active());
        pc::Shutdown();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
    EXPECT_EQ(r.report, "child:cooked\nback:raw active:1\n");
    // Left for the child, then taken again and drawn in full, 'W' included.
    const std::string leave = pc::terminal::LEAVE_SEQUENCE;
    const std::string enter = pc::terminal::ENTER_SEQUENCE;
    const std::size_t left = r.screen.find(leave);
    ASSERT_NE(left, std::string::npos);
    const std::size_t back = r.screen.find(enter, left);
    ASSERT_NE(back, std::string::npos);
    const std::string redraw = r.screen.substr(back);
    EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(redraw.find('W'), std::string::npos);
    ExpectRestored(pty, r);
}

TEST(TerminalPty, WhichTerminalIsTheSysops) {
    // In a session whose controlling terminal is the pty, with standard input
    // and output on the pty or on pipes, and standard error on the pty.
    struct Row {
        const char* name;
        bool streamsOnPipes;
        bool callerOnStdio;
        bool found;
    };
    const Row rows[] = {
        {"standard output is the terminal", false, false, true},
        {"stdio caller on the terminal itself", false, true, false},
        {"stdio caller on pipes, sysop on the controlling terminal", true, true, true},
        {"output redirected, terminal on standard error", true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pty pty;
        OPEN_PTY_OR_SKIP(pty, 25, 80);
        static Row s_row;
        s_row = row;
        const ChildResult r = RunOnPty(pty, [](int) {
            int p[2];
            if (s_row.streamsOnPipes) {
                dup2(STDOUT_FILENO, STDERR_FILENO);
                if (pipe(p) != 0) return 20;
                dup2(p[0], STDIN_FILENO);
                dup2(p[1], STDOUT_FILENO);
            } else {
                dup2(STDOUT_FILENO, STDERR_FILENO);
            }
            const int fd = pc::terminal::OpenHostTerminal(s_row.callerOnStdio);
            if (fd >= 0) close(fd);
            return fd >= 0 ? 1 : 0;
        });
        ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
        EXPECT_EQ(WEXITSTATUS(r.status), row.found ? 1 : 0);
    }
}

TEST(TerminalPty, HeadlessWithScreenOffOrWithoutATerminal) {
    Pty pty;
    OPEN_PTY_OR_SKIP(pty, 25, 80);
    const ChildResult off = RunOnPty(pty, [](int) {
        pc::Settings s;
        s.screen = pc::ScreenMode::Off;
        pc::Boot(s);
        const bool active = pc::terminal::Active();
        pc::Shutdown();
        return active ? 1 : 0;
    });
    ASSERT_TRUE(WIFEXITED(off.status));
    EXPECT_EQ(WEXITSTATUS(off.status), 0) << "PC_SCREEN=off with a terminal";
    EXPECT_EQ(off.screen.find(pc::terminal::ENTER_SEQUENCE), std::string::npos);

    // No controlling terminal and every standard stream redirected.
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        alarm(CHILD_LIMIT_SECONDS);
        pc::SetMachineClock(nullptr);
        pc::Boot(pc::Settings{});
        const bool active = pc::terminal::Active();
        pc::Shutdown();
        _exit(active ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no terminal";
}

}  // namespace
