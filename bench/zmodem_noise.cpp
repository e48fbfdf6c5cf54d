// The Z-modem sender over a noisy serial link, against lrzsz's sz over the
// same link in the same run. The link is a relay process between the sender
// and lrzsz's rz that carries each direction at a line's character rate (a
// byte every 10 bit times, held back when its small buffer is full, as a
// modem's is) and flips one bit of a byte at a set rate, from a fixed seed,
// so both senders meet the same noise. The sockets on either side of the
// relay have the smallest buffers the host allows, so what a sender has
// handed over but the line has not yet carried is mostly its own.
//
// Ours runs from the virtual PC's COM1 (the UART driver, the virtual 16550A,
// the host clock) on an fd: line, with PC_PACE on and off; sz has the socket
// as its standard input and output. Each run checks that rz received the
// file whole.
//
// Figures: efficiency (file bytes over elapsed time times the character
// rate) of each sender and their ratio; the longest silence on the link (no
// byte carried either way) in seconds; the flips the link made; and the
// number of runs that failed to deliver the file (which must be 0 for ours).
// Without lrzsz the program says so and exits with 0.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/zmodem_bench.h"
#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "pc/boot.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/serial/line.h"
#include "transfer/protocol.h"
#include "transfer/zmodem.h"

namespace {

using namespace zmodem_bench;

constexpr std::size_t FILE_BYTES = 192u << 10;
constexpr int32_t BAUD = 115200;
constexpr double CPS = BAUD / 10.0;
// The door's own rings.
// What the link holds in each direction before it stops taking more.
constexpr std::size_t LINK_BUFFER = 16;
// A run that takes longer than this is ended and counted as failed.
constexpr double RUN_LIMIT_S = 240;

// A socket pair whose buffers are as small as the host makes them.
bool SmallPair(int pair[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        const int small = 1;
        setsockopt(pair[i], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(pair[i], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        fcntl(pair[i], F_SETFD, FD_CLOEXEC);
    }
    return true;
}

// What the relay measured, written to its pipe when it ends.
struct LinkStats {
    double longestSilence = 0;
    uint64_t carried[2] = {0, 0};
    uint64_t flips = 0;
    int maxBacklog = 0;  // the most the sender's side of the link held unread
};

// One direction of the link.
struct Lane {
    int in = -1, out = -1;
    bool open = true;
    bool blocked = false;  // the far end took no more: the wire waits for it
    std::deque<uint8_t> queue;
    double busyUntil = 0;  // when the byte on the wire has gone through
    std::mt19937 rng;
};

// The relay's loop: carries bytes both ways at the character rate, one bit
// flipped in `flipOneIn` bytes (0: never), until either end closes and what
// it holds is out.
[[noreturn]] void Relay(int senderFd, int receiverFd, uint32_t flipOneIn, uint32_t seed, int statsFd) {
    Lane lanes[2];
    lanes[0].in = senderFd, lanes[0].out = receiverFd, lanes[0].rng.seed(seed);
    lanes[1].in = receiverFd, lanes[1].out = senderFd, lanes[1].rng.seed(seed * 2654435761u + 1);
    for (int fd : {senderFd, receiverFd})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const double charTime = 1.0 / CPS;
    LinkStats stats;
    double lastCarried = -1;
    for (;;) {
        const double now = Now();
        // Whatever has gone through the wire reaches the far end.
        for (int i = 0; i < 2; ++i) {
            Lane& l = lanes[i];
            l.blocked = false;
            while (!l.queue.empty() && now >= l.busyUntil) {
                const uint8_t byte = l.queue.front();
                if (write(l.out, &byte, 1) != 1) {
                    // A full far end holds the wire; a far end that is gone
                    // takes nothing more.
                    l.blocked = errno == EAGAIN || errno == EINTR;
                    if (!l.blocked) {
                        l.queue.clear();
                        l.open = false;
                    }
                    break;
                }
                l.queue.pop_front();
                ++stats.carried[i];
                if (lastCarried >= 0) stats.longestSilence = std::max(stats.longestSilence, now - lastCarried);
                lastCarried = now;
                // The next byte follows on the wire at once.
                l.busyUntil += charTime;
            }
        }
        if ((!lanes[0].open || !lanes[1].open) && lanes[0].queue.empty() && lanes[1].queue.empty()) break;
        // Take more where there is room, and wait for the next byte's time.
        pollfd fds[4];
        int n = 0;
        double wait = 0.1;
        for (Lane& l : lanes) {
            if (l.open && l.queue.size() < LINK_BUFFER) fds[n++] = {l.in, POLLIN, 0};
            if (l.blocked) {
                fds[n++] = {l.out, POLLOUT, 0};
            } else if (!l.queue.empty()) {
                wait = std::min(wait, std::max(0.0, l.busyUntil - now));
            }
        }
        timespec ts{static_cast<time_t>(wait), static_cast<long>((wait - static_cast<time_t>(wait)) * 1e9)};
        ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr);
        int backlog = 0;
        if (lanes[0].open && ioctl(lanes[0].in, FIONREAD, &backlog) == 0)
            stats.maxBacklog = std::max(stats.maxBacklog, backlog);
        for (Lane& l : lanes) {
            if (!l.open || l.queue.size() >= LINK_BUFFER) continue;
            uint8_t buf[LINK_BUFFER];
            const ssize_t got = read(l.in, buf, LINK_BUFFER - l.queue.size());
            if (got > 0) {
                if (l.queue.empty()) l.busyUntil = std::max(l.busyUntil, Now()) + charTime;
                for (ssize_t i = 0; i < got; ++i) {
                    if (flipOneIn != 0 && l.rng() % flipOneIn == 0) {
                        buf[i] ^= static_cast<uint8_t>(1u << (l.rng() % 8));
                        ++stats.flips;
                    }
                    l.queue.push_back(buf[i]);
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                l.open = false;
            }
        }
    }
    if (write(statsFd, &stats, sizeof stats) != sizeof stats) _exit(1);
    _exit(0);
}

struct Link {
    pid_t relay = 0, rz = 0;
    int statsFd = -1;
    int senderFd = -1;  // the sender's end
};

// rz in `folder` behind the relay; the sender's end is returned.
Link StartLink(const std::string& folder, uint32_t flipOneIn, uint32_t seed) {
    Link link;
    int near[2], far[2], stats[2];
    if (!SmallPair(near) || !SmallPair(far) || pipe2(stats, O_CLOEXEC) != 0) return link;
    link.rz = Spawn(RZ, {"-q", "-y"}, far[1], folder);
    link.relay = fork();
    if (link.relay == 0) {
        close(near[0]);
        close(far[1]);
        close(stats[0]);
        Relay(near[1], far[0], flipOneIn, seed, stats[1]);
    }
    close(near[1]);
    close(far[0]);
    close(far[1]);
    close(stats[1]);
    link.statsFd = stats[0];
    link.senderFd = near[0];
    return link;
}

struct Run {
    double seconds = 0;
    bool whole = false;
    LinkStats link;
};

// Waits for rz (killing it past the limit), then takes the relay's figures.
void EndLink(Link& link, double t0, Run& run) {
    int status = 0;
    while (waitpid(link.rz, &status, WNOHANG) == 0) {
        if (Now() - t0 > RUN_LIMIT_S) {
            kill(link.rz, SIGKILL);
            waitpid(link.rz, &status, 0);
            break;
        }
        usleep(2000);
    }
    run.seconds = Now() - t0;
    if (link.senderFd >= 0) close(link.senderFd);
    if (read(link.statsFd, &run.link, sizeof run.link) != sizeof run.link) run.link = {};
    close(link.statsFd);
    waitpid(link.relay, &status, 0);
}

double g_runStart = 0;
bool PastLimit() {
    return Now() - g_runStart > RUN_LIMIT_S;
}

Run SendOurs(const Folders& f, bool pace, uint32_t flipOneIn, uint32_t seed) {
    std::remove((f.ours + "/payload.bin").c_str());
    Run run;
    Link link = StartLink(f.ours, flipOneIn, seed);
    if (link.relay <= 0) return run;
    pc::Settings settings;
    settings.pace = pace;
    // The line closes what it is given; our end stays ours to close.
    const int lineFd = dup(link.senderFd);
    settings.com[0] = "fd:" + std::to_string(lineFd);
    uint16_t status = 0xFFFF;
    double t0 = 0;
    {
        SenderPort sender(settings);
        comm::SerialPort* port = sender.port;
        transfer::ZmodemState* z = nullptr;
        t0 = Now();
        if (port != nullptr) {
            comm::DriverTable.SetLineParams(*port, BAUD, comm::PARITY_NONE, 8, 1);
            transfer::ZmodemInit(z, *port, 0);
        }
        if (z != nullptr) {
            transfer::SetFileMask(*z->Protocol, base::Text(f.source + "/payload.bin"));
            g_runStart = t0;
            comm::SetAbortCheck(*port, &PastLimit);
            transfer::ZmodemSendBatch(*z);
            status = comm::CommStatus;
            // What is still queued goes out before the line closes.
            comm::TxDrain(*port, 182);
            transfer::ZmodemDone(z);
        }
    }
    EndLink(link, t0, run);
    const std::string got = ReadAll(f.ours + "/payload.bin");
    run.whole = status == comm::ST_OK && got == f.data;
    if (!run.whole)
        std::fprintf(stderr, "ours, seed %u: status %u, %zu of %zu bytes (%s) after %.1f s\n", seed, status,
                     got.size(), f.data.size(), got == f.data ? "whole" : "not whole", run.seconds);
    return run;
}

Run SendSz(const Folders& f, uint32_t flipOneIn, uint32_t seed) {
    std::remove((f.theirs + "/payload.bin").c_str());
    Run run;
    Link link = StartLink(f.theirs, flipOneIn, seed);
    if (link.relay <= 0) return run;
    const double t0 = Now();
    const pid_t sz = Spawn(SZ, {"-q", f.source + "/payload.bin"}, link.senderFd, f.source);
    close(link.senderFd);
    link.senderFd = -1;
    EndLink(link, t0, run);
    int szStatus = 0;
    if (waitpid(sz, &szStatus, WNOHANG) == 0) {
        kill(sz, SIGKILL);
        waitpid(sz, &szStatus, 0);
    }
    const std::string got = ReadAll(f.theirs + "/payload.bin");
    run.whole = got == f.data;
    if (!run.whole)
        std::fprintf(stderr, "sz, seed %u: %zu of %zu bytes after %.1f s\n", seed, got.size(), f.data.size(),
                     run.seconds);
    return run;
}

struct Totals {
    double seconds = 0, longestSilence = 0;
    uint64_t flips = 0;
    int maxBacklog = 0;
    int runs = 0, failed = 0;
    void Add(const Run& r) {
        ++runs;
        if (!r.whole) {
            ++failed;
            return;
        }
        seconds += r.seconds;
        longestSilence = std::max(longestSilence, r.link.longestSilence);
        maxBacklog = std::max(maxBacklog, r.link.maxBacklog);
        flips += r.link.flips;
    }
    double Efficiency() const {
        const int good = runs - failed;
        return good == 0 ? 0 : static_cast<double>(FILE_BYTES) * good / (seconds * CPS);
    }
};

// Arguments: flips (one in N bytes), PC_PACE (0 or 1).
void BM_ZmodemOverANoisyLink(benchmark::State& state) {
    const auto flipOneIn = static_cast<uint32_t>(state.range(0));
    const bool pace = state.range(1) != 0;
    Folders folders("zmodem-noise", FILE_BYTES, 7);
    Totals ours, theirs;
    uint32_t seed = 1;
    for (auto _ : state) {
        ours.Add(SendOurs(folders, pace, flipOneIn, seed));
        theirs.Add(SendSz(folders, flipOneIn, seed));
        ++seed;
    }
    state.counters["ours_efficiency"] = ours.Efficiency();
    state.counters["sz_efficiency"] = theirs.Efficiency();
    state.counters["efficiency_ratio"] = theirs.Efficiency() > 0 ? ours.Efficiency() / theirs.Efficiency() : 0;
    state.counters["ours_longest_silence_s"] = ours.longestSilence;
    state.counters["sz_longest_silence_s"] = theirs.longestSilence;
    state.counters["ours_link_backlog_bytes"] = ours.maxBacklog;
    state.counters["sz_link_backlog_bytes"] = theirs.maxBacklog;
    state.counters["ours_failed_runs"] = ours.failed;
    state.counters["sz_failed_runs"] = theirs.failed;
    state.counters["flips_per_run"] = static_cast<double>(ours.flips + theirs.flips) /
                                      std::max(1, ours.runs - ours.failed + theirs.runs - theirs.failed);
}

}  // namespace

BENCHMARK(BM_ZmodemOverANoisyLink)
    ->ArgNames({"flip_one_in", "pace"})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    if (access(RZ, X_OK) != 0 || access(SZ, X_OK) != 0) {
        std::printf("bench_zmodem_noise: lrzsz's rz and sz are not installed (scripts/setup installs them): "
                    "skipped\n");
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
