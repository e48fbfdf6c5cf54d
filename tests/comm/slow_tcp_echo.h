#pragma once
// A real TCP peer on loopback for the stream tests of the serial drivers.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace comm::testing_peers {

// A real TCP peer on loopback: accepts one call, then reads a little at a
// time with pauses and writes back what it read, until the call ends or
// nothing comes for a long while.
class SlowTcpEcho {
public:
    SlowTcpEcho() {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        listen(listenFd_, 1);
        thread_ = std::thread([this] { Run(); });
    }
    ~SlowTcpEcho() {
        thread_.join();
        close(listenFd_);
    }
    uint16_t Port() const { return port_; }
    std::size_t echoed = 0;

private:
    // Ends a peer the test has stopped talking to; never a measurement.
    static constexpr int QUIET_LIMIT_MS = 20000;
    static constexpr std::size_t READ_SIZE = 256;

    void Run() {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, QUIET_LIMIT_MS) <= 0) return;
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        char buf[READ_SIZE];
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, QUIET_LIMIT_MS) <= 0) break;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ssize_t done = 0;
            while (done < n) {
                const ssize_t w = write(fd, buf + done, static_cast<std::size_t>(n - done));
                if (w <= 0) break;
                done += w;
            }
            echoed += static_cast<std::size_t>(done);
        }
        close(fd);
    }

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace comm::testing_peers
