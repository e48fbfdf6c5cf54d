/*
 * Calls a TCP peer over a non-blocking socket. Open resolves the host and starts the first connect
 * that does not fail at once; PumpForm then polls it and either hands the connected descriptor to
 * the stream through Attach or goes on to the next address. fd_ holds only the call in progress,
 * so Waiting turns false once the call is handed over or abandoned.
 */
#include "pc/lines/connect.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/core/trace.h"

namespace pc {

std::unique_ptr<ConnectLine> ConnectLine::Open(const std::string& host, const std::string& port, bool telnet,
                                               std::string& error) {
    AddrInfoList list = ResolveTcp(host, port, false, error);
    if (!list) return nullptr;
    std::unique_ptr<ConnectLine> line(new ConnectLine(std::move(list), host + ":" + port, telnet));
    if (!line->TryNext()) {
        error = line->lastError_;
        return nullptr;
    }
    return line;
}

ConnectLine::ConnectLine(AddrInfoList list, std::string target, bool telnet)
    : StreamLine("connect " + target + (telnet ? "" : " raw"), telnet), list_(std::move(list)),
      next_(list_.get()), target_(std::move(target)), started_(std::chrono::steady_clock::now()),
      deadline_(started_ + std::chrono::seconds(LINE_CONNECT_TIMEOUT_S)) {}

std::string ConnectLine::WaitMessage() const {
    if (std::chrono::steady_clock::now() - started_ < std::chrono::milliseconds(LINE_CONNECT_NOTICE_MS))
        return {};
    return "calling " + target_;
}

bool ConnectLine::TryNext() {
    while (next_) {
        addrinfo* ai = next_;
        // Moved on before the attempt, so a later call from PumpForm does not try a failed address
        // again.
        next_ = ai->ai_next;
        fd_ = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd_ < 0) {
            lastError_ = "cannot connect to " + target_ + ": " + std::strerror(errno);
            continue;
        }
        if (connect(fd_, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) return true;
        lastError_ = "cannot connect to " + target_ + ": " + std::strerror(errno);
        close(fd_);
        fd_ = -1;
    }
    return false;
}

void ConnectLine::PumpForm() {
    if (!Waiting()) return;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) {
        // The deadline is set once for all addresses: if the first fails after 20 of the 30
        // seconds, the second has 10 left. Running out ends the call even if addresses remain.
        if (std::chrono::steady_clock::now() < deadline_) return;
        lastError_ = "cannot connect to " + target_ + ": no answer in " +
                     std::to_string(LINE_CONNECT_TIMEOUT_S) + " s";
        Abandon();
        Fail(lastError_);
        return;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Poll reports only that the connect has finished; SO_ERROR says how, with 0 for success.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
        Trace(TraceCategory::Line, "connect %s: answered", target_.c_str());
        const int fd = fd_;
        // Cleared before Attach, so that Waiting is false and CloseForm does not close a
        // descriptor the stream now holds.
        fd_ = -1;
        Attach(fd, fd, Hold::Own);
        return;
    }
    lastError_ = "cannot connect to " + target_ + ": " + std::strerror(error);
    Abandon();
    if (!TryNext()) Fail(lastError_);
}

void ConnectLine::AddFormPollFds(std::vector<pollfd>& fds) {
    if (Waiting()) fds.push_back({fd_, POLLOUT, 0});
}

void ConnectLine::CloseForm() {
    if (Waiting()) Abandon();
}

void ConnectLine::Abandon() {
    close(fd_);
    fd_ = -1;
}

} // namespace pc
