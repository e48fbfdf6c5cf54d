// The door waiting at its prompt (the real door process on a copy of the
// sample node, the host clock, headless), blinking "SMASH A KEY!" and
// waiting for a key: once in local mode with nobody on the line, once with
// a caller on a socket pair who reads what the door sends and types nothing.
// Over a span of real time after the prompt is up, the figures are the
// door's CPU time as a share of one core (from the scheduler's own count in
// /proc) and its wake-ups a second (voluntary context switches: each one a
// sleep that ended). The bars are 0.3 % of a core and 30 wake-ups a second.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/door_process.h"

namespace {

constexpr double SPAN_S = 10.0;
constexpr double BAR_CPU_PERCENT = 0.3;
constexpr double BAR_WAKE_UPS = 30.0;
constexpr double PROMPT_LIMIT_S = 30.0;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process's CPU time in seconds (the scheduler's count, in ns) and its
// voluntary context switches so far.
struct Usage {
    double cpu = 0;
    long wakeUps = 0;
};
Usage UsageOf(pid_t pid) {
    Usage u;
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    if (sched >> ns) u.cpu = static_cast<double>(ns) / 1e9;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeUps = std::stol(line.substr(24));
    return u;
}

struct Figure {
    double cpuPercent = -1, wakeUpsPerS = -1;
};

// Reads and drops what the caller gets, until `stop`; true once the prompt
// came.
bool Listen(int fd, double until, bool untilPrompt) {
    std::string got;
    while (Now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        if (untilPrompt) {
            got.append(buf, static_cast<std::size_t>(n));
            if (got.find("SMASH A KEY!") != std::string::npos) return true;
        }
    }
    return !untilPrompt;
}

Figure AtThePrompt(bool caller) {
    Figure f;
    bench_door::Node node;
    int pair[2] = {-1, -1};
    std::vector<std::string> env = {"VELMORA=" + node.path, "PC_SCREEN=off"};
    std::vector<std::string> args = {ZARNEX_BINARY_DIR "/lastcall", "-N1"};
    if (caller) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return f;
        fcntl(pair[0], F_SETFD, FD_CLOEXEC);
        env.push_back("PC_COM2=fd:" + std::to_string(pair[1]));
    } else {
        args.push_back("-L");
    }
    const pid_t door = bench_door::Spawn(args, env, node.path);
    if (caller) close(pair[1]);
    bool up = false;
    if (caller) {
        up = Listen(pair[0], Now() + PROMPT_LIMIT_S, true);
    } else {
        // Nothing to watch for headless: the start takes a fraction of this.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        up = waitpid(door, nullptr, WNOHANG) == 0;
    }
    if (up) {
        const Usage a = UsageOf(door);
        const double t0 = Now();
        if (caller) {
            Listen(pair[0], t0 + SPAN_S, false);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(SPAN_S));
        }
        const Usage b = UsageOf(door);
        const double span = Now() - t0;
        f.cpuPercent = 100.0 * (b.cpu - a.cpu) / span;
        f.wakeUpsPerS = static_cast<double>(b.wakeUps - a.wakeUps) / span;
    }
    kill(door, SIGTERM);
    waitpid(door, nullptr, 0);
    if (caller) close(pair[0]);
    return f;
}

}  // namespace

int main() {
    std::printf("The door at its blinking prompt, headless, the host clock, %.0f s of real time\n", SPAN_S);
    std::printf("%-28s %8s %12s %s\n", "case", "CPU%", "wakeups/s", "bars 0.3 %, 30/s");
    int failures = 0;
    for (const bool caller : {false, true}) {
        const Figure f = AtThePrompt(caller);
        const char* name = caller ? "a caller on a socket pair" : "local mode, nobody on the line";
        if (f.cpuPercent < 0) {
            std::printf("%-28s the door did not reach its prompt\n", name);
            ++failures;
            continue;
        }
        const bool holds = f.cpuPercent <= BAR_CPU_PERCENT && f.wakeUpsPerS <= BAR_WAKE_UPS;
        std::printf("%-28s %8.3f %12.1f %s\n", name, f.cpuPercent, f.wakeUpsPerS, holds ? "holds" : "misses");
    }
    return failures == 0 ? 0 : 1;
}
