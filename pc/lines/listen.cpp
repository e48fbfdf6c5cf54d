/*
 * Turns a bound TCP port into a line with a single caller. Open binds and listens, the idle wait
 * then sleeps on the listening socket, and PumpForm swaps that socket for the accepted connection,
 * whose bytes StreamLine moves from there on. listenFd_ carries the state: once it is -1 no caller
 * is let in, and nothing sets it back.
 */
#include "pc/lines/listen.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/core/trace.h"
#include "pc/lines/tcp_internal.h"

namespace pc {

std::unique_ptr<ListenLine> ListenLine::Open(const std::string& host, const std::string& port, bool telnet,
                                             std::string& error) {
    AddrInfoList list = ResolveTcp(host, port, true, error);
    if (!list) return nullptr;
    const std::string shown = host.empty() ? "0.0.0.0:" + port : host + ":" + port;
    // The first address that both binds and listens wins. A failed one leaves its reason in error,
    // which counts only when null is returned.
    for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            error = std::string("cannot listen on ") + shown + ": " + std::strerror(errno);
            continue;
        }
        // A restarted door must not wait for the last call's TIME_WAIT; a
        // port with a live listener is still refused.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 1) != 0) {
            error = std::string("cannot listen on ") + shown + ": " + std::strerror(errno);
            close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        // Read back because port 0 lets the kernel choose: a request for 0 may come back as 40123,
        // which Port and the wait message then show.
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        uint16_t number = 0;
        if (bound.ss_family == AF_INET) number = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        if (bound.ss_family == AF_INET6) number = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        return std::unique_ptr<ListenLine>(
            new ListenLine(fd, FormatAddress(reinterpret_cast<sockaddr*>(&bound), length), number, telnet));
    }
    return nullptr;
}

ListenLine::ListenLine(int fd, std::string address, uint16_t port, bool telnet)
    : StreamLine("listen " + address + (telnet ? "" : " raw"), telnet), listenFd_(fd),
      address_(std::move(address)), port_(port) {
    base_ = Describe();
}

void ListenLine::PumpForm() {
    // Without the listener there is nothing to accept, so later pumps end here.
    if (listenFd_ < 0 || HungUp()) return;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd =
        accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return; // nobody yet (or a caller who gave up before we looked)
    // One caller per line: whoever comes next is refused by the kernel.
    StopListening();
    const std::string caller = FormatAddress(reinterpret_cast<sockaddr*>(&peer), length);
    SetDescription(base_ + ", caller " + caller);
    Trace(TraceCategory::Line, "%s: caller %s", base_.c_str(), caller.c_str());
    // Comes after SetDescription so that the trace in Attach names the caller. One descriptor
    // serves both directions, and Hold::Own makes Detach close it.
    Attach(fd, fd, Hold::Own);
}

void ListenLine::AddFormPollFds(std::vector<pollfd>& fds) {
    if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
}

void ListenLine::CloseForm() {
    StopListening();
}

void ListenLine::HangUp() {
    StopListening();
    StreamLine::HangUp();
}

// Reached from PumpForm, HangUp and CloseForm, so it may run twice; the -1 keeps a second run from
// closing a descriptor that has since got the same number.
void ListenLine::StopListening() {
    if (listenFd_ < 0) return;
    close(listenFd_);
    listenFd_ = -1;
}

} // namespace pc
