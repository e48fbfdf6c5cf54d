#include "pc/terminal/tty_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/terminal/terminal.h"

namespace pc::terminal {

// Alternate screen on, autowrap off: a cell written in the last column must
// never scroll the screen.
const char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[?7l";
// Plain attributes, the cursor shown in the terminal's own shape, autowrap
// on, the sysop's screen back.
const char LEAVE_SEQUENCE[] = "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?7h\x1b[?1049l";

namespace {

// Signals that end the process by default; the screen mode is undone before
// they do. A run time that traps them itself calls RestoreHostTerminal.
constexpr int FATAL_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGTERM};
constexpr int FATAL_COUNT = sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0];
// Enough for the restore and the re-raise, for a fault on an exhausted stack.
constexpr std::size_t ALT_STACK_BYTES = 64 * 1024;

struct TtyState {
    int fd = -1;
    termios saved{};
    termios raw{};
    // Set once everything RestoreHostTerminal reads is in place; cleared by
    // whoever restores first, so the restore happens exactly once.
    std::atomic<bool> active{false};
    bool handlerInstalled[FATAL_COUNT] = {};
    struct sigaction previous[FATAL_COUNT];
    bool ownAltStack = false;
    bool atexitRegistered = false;
};

TtyState g_tty;
alignas(16) char g_altStack[ALT_STACK_BYTES];

static_assert(std::atomic<bool>::is_always_lock_free, "the restore runs in signal handlers");

void WriteRaw(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

void OnFatalSignal(int sig) {
    const int savedErrno = errno;
    RestoreHostTerminal();
    // The handler was installed with SA_RESETHAND and SA_NODEFER: the signal
    // now takes its default action at once.
    raise(sig);
    errno = savedErrno;
}

void InstallFatalHandlers() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours{};
        ours.ss_sp = g_altStack;
        ours.ss_size = sizeof g_altStack;
        g_tty.ownAltStack = sigaltstack(&ours, nullptr) == 0;
    }
    for (int i = 0; i < FATAL_COUNT; ++i) {
        struct sigaction old {};
        g_tty.handlerInstalled[i] = false;
        if (sigaction(FATAL_SIGNALS[i], nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue; // someone else's
        struct sigaction ours {};
        ours.sa_handler = OnFatalSignal;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        if (sigaction(FATAL_SIGNALS[i], &ours, nullptr) == 0) {
            g_tty.previous[i] = old;
            g_tty.handlerInstalled[i] = true;
        }
    }
}

void RemoveFatalHandlers() {
    for (int i = 0; i < FATAL_COUNT; ++i) {
        if (!g_tty.handlerInstalled[i]) continue;
        g_tty.handlerInstalled[i] = false;
        struct sigaction current {};
        // Put the old disposition back only where ours is still in place.
        if (sigaction(FATAL_SIGNALS[i], nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == OnFatalSignal)
            sigaction(FATAL_SIGNALS[i], &g_tty.previous[i], nullptr);
    }
    if (g_tty.ownAltStack) {
        g_tty.ownAltStack = false;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_altStack &&
            !(current.ss_flags & SS_ONSTACK)) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
    }
}

// A terminal is the controlling terminal of one session at most.
bool IsOurControllingTerminal(int fd) {
    return isatty(fd) && tcgetsid(fd) == getsid(0);
}

void RestoreAtExit() {
    RestoreHostTerminal();
}

bool InForegroundOf(int fd) {
    // Only our controlling terminal can stop us for changing its modes.
    if (tcgetsid(fd) != getsid(0)) return true;
    return tcgetpgrp(fd) == getpgrp();
}

} // namespace

void RestoreHostTerminal() {
    if (!g_tty.active.exchange(false)) return;
    WriteRaw(g_tty.fd, LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
    // TCSANOW: never wait for a stalled terminal inside a signal handler.
    tcsetattr(g_tty.fd, TCSANOW, &g_tty.saved);
}

int OpenHostTerminal(bool callerOnStandardStreams) {
    int fd = -1;
    if (!callerOnStandardStreams && isatty(STDOUT_FILENO)) {
        // A descriptor of our own, so its flags never change standard output's.
        const char* name = ttyname(STDOUT_FILENO);
        if (name) fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    } else if (isatty(STDERR_FILENO)) {
        // Every standard stream redirected is a run by a script or a test: the
        // controlling terminal is then not ours to take.
        // Nor is it when the caller is on it.
        const bool callersOwn = callerOnStandardStreams && (IsOurControllingTerminal(STDIN_FILENO) ||
                                                            IsOurControllingTerminal(STDOUT_FILENO));
        if (!callersOwn) fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    if (!isatty(fd) || !InForegroundOf(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool EnterScreenMode(int fd) {
    LeaveScreenMode();
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return false;
    }
    termios raw = saved;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    // Output processing stays: a stray line on standard output still starts
    // at the left edge. The screen itself is drawn with explicit positions.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_tty.fd = fd;
    g_tty.saved = saved;
    g_tty.raw = raw;
    InstallFatalHandlers();
    if (!g_tty.atexitRegistered) {
        g_tty.atexitRegistered = true;
        std::atexit(RestoreAtExit);
    }
    g_tty.active.store(true);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        g_tty.active.store(false);
        RemoveFatalHandlers();
        close(fd);
        g_tty.fd = -1;
        return false;
    }
    WriteRaw(fd, ENTER_SEQUENCE, sizeof ENTER_SEQUENCE - 1);
    return true;
}

void LeaveScreenMode(const std::string& epilogue) {
    if (g_tty.fd < 0) return;
    RestoreHostTerminal();
    if (!epilogue.empty()) WriteRaw(g_tty.fd, epilogue.data(), epilogue.size());
    RemoveFatalHandlers();
    close(g_tty.fd);
    g_tty.fd = -1;
}

bool ScreenModeActive() {
    return g_tty.active.load();
}

void SuspendScreenMode() {
    RestoreHostTerminal();
}

bool ResumeScreenMode() {
    if (g_tty.fd < 0) return false;
    if (g_tty.active.load()) return true;
    // The modes put back at the end stay the ones found at the start,
    // whatever the child left behind.
    g_tty.active.store(true);
    if (tcsetattr(g_tty.fd, TCSANOW, &g_tty.raw) != 0) {
        g_tty.active.store(false);
        return false;
    }
    WriteRaw(g_tty.fd, ENTER_SEQUENCE, sizeof ENTER_SEQUENCE - 1);
    return true;
}

HostSize QueryHostSize(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
    return {ws.ws_row, ws.ws_col};
}

bool WriteAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n > 0) {
            data += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

long ReadAvailable(int fd, uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        return -1;
    }
}

int64_t HostMonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace pc::terminal
