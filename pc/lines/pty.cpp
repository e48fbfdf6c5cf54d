#include "pc/lines/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/core/trace.h"

namespace pc {

std::unique_ptr<PtyLine> PtyLine::Open(std::string& error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return nullptr;
    }
    const char* name = ptsname(master);
    const std::string slave = name ? name : "";
    // Opening and closing the slave once makes the master report "no slave"
    // (EIO) until a program opens it; a slave never opened looks like an idle
    // one. The modes set now stay with the terminal for the programs to come.
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + slave + ": " + std::strerror(errno);
        close(master);
        return nullptr;
    }
    termios modes{};
    tcgetattr(fd, &modes);
    cfmakeraw(&modes);
    tcsetattr(fd, TCSANOW, &modes);
    close(fd);
    return std::unique_ptr<PtyLine>(new PtyLine(master, slave));
}

PtyLine::PtyLine(int master, std::string slave)
    : StreamLine("pty " + slave, false), slave_(std::move(slave)) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, slave_.c_str(), IN_OPEN) < 0) {
        close(watch_);
        watch_ = -1;
    }
    Attach(master, master, Hold::Own);
}

void PtyLine::PumpForm() {
    if (watch_ < 0 || slaveOpen_) return;
    // The events only wake the idle wait; the master's read tells whether a
    // program is really there.
    char events[512];
    while (read(watch_, events, sizeof events) > 0) {
    }
}

void PtyLine::AddFormPollFds(std::vector<pollfd>& fds) {
    if (watch_ >= 0 && !slaveOpen_ && Connected()) fds.push_back({watch_, POLLIN, 0});
}

void PtyLine::CloseForm() {
    if (watch_ >= 0) close(watch_);
    watch_ = -1;
}

void PtyLine::SlaveOpened() {
    if (slaveOpen_) return;
    slaveOpen_ = true;
    everOpened_ = true;
    NoteChange();
    Trace(TraceCategory::Line, "pty %s: a program opened it", slave_.c_str());
}

void PtyLine::Deliver(const uint8_t* bytes, std::size_t count) {
    SlaveOpened();
    StreamLine::Deliver(bytes, count);
}

void PtyLine::ReadIdle() {
    SlaveOpened();
}

void PtyLine::ReadEnded(int error) {
    if (error != EIO) {
        StreamLine::ReadEnded(error);
        return;
    }
    // Every program closed the slave: carrier down until the next one comes.
    // While it is down the master stays out of the idle wait (it reports a
    // hang-up all the time) and each pump's read looks for a new program.
    if (slaveOpen_) Trace(TraceCategory::Line, "pty %s: closed by its program", slave_.c_str());
    if (slaveOpen_) NoteChange();
    slaveOpen_ = false;
    DiscardOutput();
}

} // namespace pc
