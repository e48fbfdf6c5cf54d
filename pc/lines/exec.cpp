#include "pc/lines/exec.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/core/machine.h"
#include "pc/core/trace.h"

extern char** environ;

namespace pc {

namespace {

// Between two looks for a child that ended: waitpid is a system call, and a
// child's end shows first as the end of its output anyway.
constexpr int64_t REAP_US = 100000;
constexpr int GRACE_STEP_MS = 10;

} // namespace

std::unique_ptr<ExecLine> ExecLine::Open(const std::string& command, std::string& error) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a hang-up reaches everything the shell
    // started; default signal handling and no blocked signals, whatever the
    // door has set for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pair[1]);
    if (rc != 0) {
        error = "cannot run /bin/sh: " + std::string(std::strerror(rc));
        close(pair[0]);
        return nullptr;
    }
    return std::unique_ptr<ExecLine>(new ExecLine(pair[0], pid, command));
}

ExecLine::ExecLine(int fd, pid_t pid, const std::string& command)
    : StreamLine("exec " + command, false), pid_(pid) {
    Trace(TraceCategory::Line, "exec %s: child %d", command.c_str(), static_cast<int>(pid));
    Attach(fd, fd, Hold::Own);
}

bool ExecLine::Reap() {
    if (pid_ == 0) return true;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return false;
    if (r == pid_) {
        status_ = status;
        Trace(TraceCategory::Line, "%s: child %d ended (status %04Xh)", Describe().c_str(),
              static_cast<int>(pid_), status);
    }
    // Reaped, or not ours to reap any more (ECHILD): either way it is gone.
    pid_ = 0;
    return true;
}

void ExecLine::PumpForm() {
    if (pid_ == 0 || MachineNowUs() < nextReapUs_) return;
    nextReapUs_ = MachineNowUs() + REAP_US;
    Reap();
}

int64_t ExecLine::FormDueUs() {
    // A child whose socket a grandchild still holds ends without a word on
    // the socket: an idle machine looks now and then.
    return pid_ != 0 ? nextReapUs_ : DUE_NEVER;
}

void ExecLine::ReadIdle() {
    // The child has ended and nothing it wrote is left: carrier drops. A
    // grandchild still holding the socket does not keep the call up.
    if (pid_ == 0 || Reap()) Lost(0);
}

void ExecLine::ReadEnded(int error) {
    // The end of its output is usually the child ending: look at once, so a
    // port that sees carrier drop finds the child gone too.
    Reap();
    StreamLine::ReadEnded(error);
}

void ExecLine::Signal(int signal) {
    if (pid_ == 0) return;
    // The group first (the shell and what it started), then the child itself
    // in case it left the group.
    kill(-pid_, signal);
    kill(pid_, signal);
}

void ExecLine::HangUp() {
    StreamLine::HangUp();
    Signal(SIGHUP);
    Reap();
}

void ExecLine::CloseForm() {
    if (pid_ == 0 || Reap()) return;
    Signal(SIGHUP);
    // The machine is going down: give the child a moment to end, then make
    // sure of it, so no zombie and no orphan outlives the door.
    for (int waited = 0; waited < LINE_EXEC_GRACE_MS && !Reap(); waited += GRACE_STEP_MS) {
        timespec step{0, GRACE_STEP_MS * 1000000L};
        nanosleep(&step, nullptr);
    }
    if (pid_ == 0) return;
    Signal(SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    pid_ = 0;
}

} // namespace pc
