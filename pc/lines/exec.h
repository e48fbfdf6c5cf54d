#pragma once
// exec:COMMAND: a child program is the caller (rz, a test peer), run through
// /bin/sh -c with its standard input and output on a socket pair. Carrier is
// up while it runs (and until what it wrote before it ended has been read).
// DTR dropped hangs up: the socket closes and the child's process group gets
// SIGHUP. The child is always reaped; at the end one that ignores SIGHUP is
// killed after a grace period.

#include <sys/types.h>

#include <memory>
#include <string>

#include "pc/lines/stream.h"

namespace pc {

// How long a child may take to end after SIGHUP when the machine goes down.
constexpr int LINE_EXEC_GRACE_MS = 1000;

class ExecLine final : public StreamLine {
public:
    // Null with the reason when the child cannot be started.
    static std::unique_ptr<ExecLine> Open(const std::string& command, std::string& error);
    ~ExecLine() override { Close(); }

    // The child's process id; 0 once it has been reaped.
    pid_t ChildPid() const { return pid_; }
    // Its exit status as waitpid gave it, once reaped.
    int ExitStatus() const { return status_; }

private:
    ExecLine(int fd, pid_t pid, const std::string& command);
    void PumpForm() override;
    int64_t FormDueUs() override;
    void ReadIdle() override;
    void ReadEnded(int error) override;
    void HangUp() override;
    void CloseForm() override;
    bool Reap();
    void Signal(int signal);

    pid_t pid_;
    int status_ = 0;
    int64_t nextReapUs_ = 0;
};

} // namespace pc
