#pragma once
// What the whole-process benchmarks share: the host clock and CPU time of this
// process and of children, and a far end on a real TCP socket on loopback
// that reads everything as fast as it comes (a child process, so its CPU is
// not counted as ours), answers a telnet peer's offers so the link goes
// binary, and reports how many bytes it took.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench_link {

inline double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

inline double CpuOf(const rusage& ru) {
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

inline double CpuSelf() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return CpuOf(ru);
}

inline double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Voluntary and involuntary context switches of this process so far: each
// voluntary one is a sleep that ended, that is, a wake-up.
inline long WakeUps() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw;
}

// A loopback port that was free a moment ago (bound to 0 and let go).
inline uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

inline int Listener(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

inline int Dial(uint16_t port) {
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

// Reads `fd` to its end, agreeing to every telnet offer the far end makes
// (WILL x answered DO x, DO x answered WILL x) so a telnet link runs binary.
// Gives the bytes read.
inline uint64_t Drain(int fd, bool telnet) {
    static char buf[1 << 16];
    uint64_t total = 0;
    int stage = 0;  // 0 data, 1 after IAC, 2 after a verb
    unsigned char verb = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        if (!telnet) continue;
        for (ssize_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(buf[i]);
            if (stage == 0) {
                if (b == 255) stage = 1;
            } else if (stage == 1) {
                stage = b >= 251 ? 2 : 0;
                verb = b;
            } else {
                stage = 0;
                const unsigned char answer[3] = {255, static_cast<unsigned char>(verb == 251 ? 253 : verb == 253 ? 251 : 0), b};
                if (answer[1] != 0 && write(fd, answer, 3) != 3) return total;
            }
        }
    }
    return total;
}

// A far end in a child process. Started as a listener (the port dials it) or
// as a dialler (it calls the port's listen line, retrying until the line is
// up). Wait() gives what it read and when it saw the end.
class FarEnd {
public:
    static FarEnd Listening(bool telnet) {
        FarEnd f;
        f.port_ = 0;
        const int listener = Listener(f.port_);
        f.Start([listener, telnet] {
            const int fd = accept(listener, nullptr, nullptr);
            return fd < 0 ? uint64_t{0} : Drain(fd, telnet);
        });
        close(listener);
        return f;
    }
    static FarEnd Dialling(uint16_t port, bool telnet) {
        FarEnd f;
        f.port_ = port;
        f.Start([port, telnet] {
            for (int tries = 0; tries < 2000; ++tries) {
                const int fd = Dial(port);
                if (fd >= 0) return Drain(fd, telnet);
                const timespec step{0, 5000000};
                nanosleep(&step, nullptr);
            }
            return uint64_t{0};
        });
        return f;
    }

    uint16_t Port() const { return port_; }

    // Blocks until the child has read to the end; the bytes, and the host
    // time at which the end came.
    uint64_t Wait(double& endedAt) {
        uint64_t count = 0;
        double when = 0;
        if (read(report_, &count, sizeof count) != sizeof count) count = 0;
        if (read(report_, &when, sizeof when) != sizeof when) when = Now();
        endedAt = when;
        close(report_);
        int status = 0;
        waitpid(pid_, &status, 0);
        return count;
    }

private:
    template <typename Body> void Start(Body body) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(pipeFds[0]);
            const uint64_t count = body();
            const double when = Now();
            if (write(pipeFds[1], &count, sizeof count) < 0 || write(pipeFds[1], &when, sizeof when) < 0) _exit(1);
            _exit(0);
        }
        close(pipeFds[1]);
        report_ = pipeFds[0];
    }

    pid_t pid_ = -1;
    int report_ = -1;
    uint16_t port_ = 0;
};

}  // namespace bench_link
