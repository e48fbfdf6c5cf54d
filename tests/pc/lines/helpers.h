#pragma once
// Helpers for the host-line tests: pumping a line until something happens
// (with a real-time safety net that only ends a hanging test), reading what
// reached the port, and plain blocking sockets for the far end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pc/serial/line.h"

namespace line_testing {

// A hanging test ends after this; no test measures time with it.
constexpr int SAFETY_MS = 20000;

// Pumps `line` until `done` holds, waiting on the line's descriptors (and
// `extra`) between pumps. False when the safety net ran out.
inline bool PumpUntil(pc::Line& line, const std::function<bool()>& done, const std::vector<int>& extra = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SAFETY_MS);
    for (;;) {
        line.Pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::vector<pollfd> fds;
        line.AddPollFds(fds);
        for (int fd : extra)
            fds.push_back({fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 5);
    }
}

// Everything the line holds for the port now.
inline std::string Drain(pc::Line& line) {
    std::string out;
    uint8_t byte, errors;
    while (line.Receive(byte, errors))
        out += static_cast<char>(byte);
    return out;
}

// Pumps until `count` bytes have reached the port.
inline std::string ReceiveCount(pc::Line& line, std::size_t count) {
    std::string out;
    PumpUntil(line, [&] {
        out += Drain(line);
        return out.size() >= count;
    });
    return out;
}

// Sends everything, pumping while the line holds the port back.
inline bool SendAll(pc::Line& line, const std::string& bytes) {
    std::size_t sent = 0;
    return PumpUntil(line, [&] {
        while (sent < bytes.size() && line.CanSend())
            line.Send(static_cast<uint8_t>(bytes[sent++]));
        return sent == bytes.size();
    });
}

inline int ConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A loopback port nobody listens on: bound, so nothing else takes it while
// the socket lives, but not listening, so a call to it is refused.
struct RefusingPort {
    int fd = -1;
    uint16_t port = 0;
    RefusingPort() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~RefusingPort() { close(fd); }
};

inline void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// What arrives on `fd` until `count` bytes or end of file (or the safety net),
// pumping `line` meanwhile so it can write.
inline std::string ReadFar(pc::Line& line, int fd, std::size_t count) {
    std::string out;
    bool ended = false;
    PumpUntil(line,
              [&] {
                  char buf[4096];
                  for (;;) {
                      pollfd p{fd, POLLIN, 0};
                      if (poll(&p, 1, 0) <= 0) break;
                      const ssize_t n = read(fd, buf, sizeof buf);
                      if (n <= 0) {
                          ended = true;
                          break;
                      }
                      out.append(buf, static_cast<std::size_t>(n));
                  }
                  return ended || out.size() >= count;
              },
              {fd});
    return out;
}

// True when the far end of `fd` has closed (read gives end of file), pumping
// the line meanwhile.
inline bool FarSeesEnd(pc::Line& line, int fd) {
    bool ended = false;
    PumpUntil(line,
              [&] {
                  pollfd p{fd, POLLIN, 0};
                  if (poll(&p, 1, 0) <= 0) return false;
                  char buf[4096];
                  const ssize_t n = read(fd, buf, sizeof buf);
                  ended = n <= 0;
                  return ended;
              },
              {fd});
    return ended;
}

// A socket's keepalive options as the kernel has them.
struct KeepAlive {
    int on = 0, idle = 0, interval = 0, probes = 0;
    friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};
inline KeepAlive KeepAliveOf(int fd) {
    KeepAlive k;
    socklen_t length = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &k.on, &length);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle, &length);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval, &length);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k.probes, &length);
    return k;
}
inline std::ostream& operator<<(std::ostream& out, const KeepAlive& k) {
    return out << "on " << k.on << " idle " << k.idle << " interval " << k.interval << " probes " << k.probes;
}

// The local port of a bound socket.
inline uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// This process's descriptor whose TCP socket has its far end at loopback
// port `port` (a line's own socket, found from the other end), or -1.
inline int SocketConnectedTo(uint16_t port) {
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == port)
            return fd;
    }
    return -1;
}

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

} // namespace line_testing
