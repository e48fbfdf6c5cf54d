// The door's start on a long caller log: the real door process on a copy of
// the sample node whose LASTCALL.DAT holds 10^4, 10^5 or 10^6 records, the
// caller on a socket pair, the host clock. The figure is the time from the
// start of the process to the first "SMASH A KEY!" the caller receives, so it
// holds both of the door's passes over the log; the newest record must be on
// the list, or the run is an error.
//
// References from the same run: the same start on the sample node's own
// 14-record log (sample_ms, and ratio_to_sample), and `cat` of the long log
// to /dev/null (cat_ms; the door reads the file twice, so cat_ratio compares
// the door's time beyond the sample's with two cats).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/door_process.h"
#include "kit/core/host_records.h"

namespace {

const std::string NEWEST = "Newest Of The Log";
constexpr double DOOR_LIMIT_S = 120;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample node with a log of its own.
struct Node : bench_door::Node {
    std::string Log() const { return path + "/LASTCALL.DAT"; }

    // The sample's calls over and over, the last one renamed, `records` in all.
    void WriteLog(std::size_t records) const {
        const std::string sample = ReadAll(ZARNEX_SOURCE_DIR "/samples/host/LASTCALL.DAT");
        const std::size_t kinds = sample.size() / kit::LAST_CALL_SIZE;
        std::string bytes;
        bytes.reserve(records * kit::LAST_CALL_SIZE);
        for (std::size_t i = 0; i + 1 < records; ++i)
            bytes.append(sample, (i % kinds) * kit::LAST_CALL_SIZE, kit::LAST_CALL_SIZE);
        kit::LastCallRecord newest;
        std::copy_n(sample.begin(), kit::LAST_CALL_SIZE, newest.bytes.begin());
        newest.SetUserName(NEWEST);
        bytes.append(reinterpret_cast<const char*>(newest.bytes.data()), newest.bytes.size());
        std::ofstream(Log(), std::ios::binary | std::ios::trunc) << bytes;
    }
};

using bench_door::Spawn;

struct Start {
    double seconds = -1;  // to the first prompt; -1 when it never came
    bool newestShown = false;
};

// Runs the door on the node, times it to the prompt, then presses a key.
Start TimeDoorStart(const Node& node) {
    Start start;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return start;
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    const double t0 = Now();
    const pid_t door =
        Spawn({ZARNEX_BINARY_DIR "/lastcall", "-N1"},
              {"VELMORA=" + node.path, "PC_SCREEN=off", "PC_COM1=", "PC_COM2=fd:" + std::to_string(pair[1])},
              node.path, -1);
    close(pair[1]);
    std::string got;
    while (Now() - t0 < DOOR_LIMIT_S) {
        pollfd p{pair[0], POLLIN, 100};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(pair[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (got.find("SMASH A KEY!") != std::string::npos) {
            start.seconds = Now() - t0;
            break;
        }
    }
    start.newestShown = got.find(NEWEST) != std::string::npos;
    if (start.seconds < 0)
        kill(door, SIGKILL);
    else if (write(pair[0], "x", 1) != 1)
        kill(door, SIGKILL);
    int status = 0;
    waitpid(door, &status, 0);
    close(pair[0]);
    return start;
}

double TimeCat(const std::string& path) {
    const double t0 = Now();
    const pid_t cat = Spawn({"/bin/cat", path}, {}, "/", -1);
    int status = 0;
    waitpid(cat, &status, 0);
    return Now() - t0;
}

void BM_DoorStartOnALongLog(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    Node sample, longLog;
    longLog.WriteLog(records);
    double door = 0, small = 0, cat = 0;
    int runs = 0;
    for (auto _ : state) {
        const Start a = TimeDoorStart(longLog);
        const Start b = TimeDoorStart(sample);
        const double c = TimeCat(longLog.Log());
        if (a.seconds < 0 || b.seconds < 0) {
            state.SkipWithError("the door never showed its prompt");
            return;
        }
        if (!a.newestShown) {
            state.SkipWithError("the newest record of the long log was not on the list");
            return;
        }
        door += a.seconds;
        small += b.seconds;
        cat += c;
        ++runs;
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["start_to_prompt_ms"] = 1e3 * door / runs;
    state.counters["sample_ms"] = 1e3 * small / runs;
    state.counters["ratio_to_sample"] = door / small;
    state.counters["cat_ms"] = 1e3 * cat / runs;
    state.counters["cat_ratio"] = (door - small) / (2 * cat);
}

}  // namespace

BENCHMARK(BM_DoorStartOnALongLog)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
