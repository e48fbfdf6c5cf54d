// The Z-modem sender against lrzsz's sz, each sending the same 16 MiB file of
// random bytes to lrzsz's rz over a socket pair, unpaced: ours from the
// virtual PC's COM1 on an exec: line (the UART driver with the door's
// 5000-byte rings, the virtual 16550A with its FIFO, the host clock), sz with
// its standard input and output on the pair. Each iteration runs both and
// checks that rz received the file whole.
//
// Figures, per iteration averaged: bytes per second of each sender
// (ours_bps, sz_bps) and host CPU time per byte of each sender's process
// (ours_cpu_ns_per_byte, sz_cpu_ns_per_byte); bps_ratio (ours over sz, which
// is sz's time over ours) and cpu_ratio (ours over sz). rz's own CPU per byte
// is shown for both runs. Each run's time ends when rz has ended. Without
// lrzsz the program says so and exits with 0.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "bench/zmodem_bench.h"
#include "comm/driver.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "pc/boot.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/lines/exec.h"
#include "pc/serial/line.h"
#include "transfer/protocol.h"
#include "transfer/zmodem.h"

namespace {

using namespace zmodem_bench;

constexpr std::size_t FILE_BYTES = 16u << 20;
// How often the wait for rz's end looks.
constexpr int64_t RZ_LOOK_US = 200;

double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double CpuOf(const rusage& ru) {
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

double CpuSelf() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return CpuOf(ru);
}

double CpuChildren() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return CpuOf(ru);
}

struct Run {
    double seconds = 0;
    double senderCpu = 0;
    double receiverCpu = 0;
    bool whole = false;
};

// Our sender from the virtual PC's COM1 to rz on an exec: line.
Run SendOurs(const Folders& f) {
    std::remove((f.ours + "/payload.bin").c_str());
    pc::Settings settings;
    settings.com[0] = "exec:cd '" + f.ours + "' && exec " + RZ + " -q -y";
    SenderPort sender(settings);
    comm::SerialPort* port = sender.port;
    Run run;
    if (port == nullptr) return run;
    transfer::ZmodemState* z = nullptr;
    transfer::ZmodemInit(z, *port, 0);
    if (z == nullptr) return run;
    transfer::SetFileMask(*z->Protocol, base::Text(f.source + "/payload.bin"));

    const double cpuSelf0 = CpuSelf(), cpuChildren0 = CpuChildren(), t0 = Now();
    transfer::ZmodemSendBatch(*z);
    const uint16_t status = comm::CommStatus;
    // Until rz has ended, as for sz below. The wait is our own: the line
    // looks for its child's end only now and then (its socket may close just
    // before the child can be reaped), which is no part of the sender's time.
    auto* line = dynamic_cast<pc::ExecLine*>(pc::ComLine(0));
    const pid_t rz = line != nullptr ? line->ChildPid() : 0;
    int rzStatus = 0;
    while (rz != 0 && waitpid(rz, &rzStatus, WNOHANG) == 0)
        pc::IdleUntil(pc::MachineNowUs() + RZ_LOOK_US);
    run.seconds = Now() - t0;
    run.senderCpu = CpuSelf() - cpuSelf0;
    run.receiverCpu = CpuChildren() - cpuChildren0;

    transfer::ZmodemDone(z);
    run.whole = status == comm::ST_OK && ReadAll(f.ours + "/payload.bin") == f.data;
    return run;
}

// lrzsz's sz to rz over a socket pair.
Run SendSz(const Folders& f) {
    std::remove((f.theirs + "/payload.bin").c_str());
    Run run;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return run;
    const double t0 = Now();
    const pid_t rz = Spawn(RZ, {"-q", "-y"}, pair[1], f.theirs);
    const pid_t sz = Spawn(SZ, {"-q", f.source + "/payload.bin"}, pair[0], f.source);
    close(pair[0]);
    close(pair[1]);
    int szStatus = 0, rzStatus = 0;
    rusage szUsage{}, rzUsage{};
    wait4(sz, &szStatus, 0, &szUsage);
    wait4(rz, &rzStatus, 0, &rzUsage);
    run.seconds = Now() - t0;
    run.senderCpu = CpuOf(szUsage);
    run.receiverCpu = CpuOf(rzUsage);
    run.whole =
        WIFEXITED(szStatus) && WEXITSTATUS(szStatus) == 0 && ReadAll(f.theirs + "/payload.bin") == f.data;
    return run;
}

void BM_ZmodemSendVersusSz(benchmark::State& state) {
    Folders folders("zmodem-bench", FILE_BYTES, 4);
    Run ours, theirs;
    int runs = 0;
    for (auto _ : state) {
        const Run a = SendOurs(folders);
        const Run b = SendSz(folders);
        if (!a.whole || !b.whole) {
            state.SkipWithError(!a.whole ? "rz did not receive our file whole"
                                         : "rz did not receive sz's file whole");
            return;
        }
        ours.seconds += a.seconds;
        ours.senderCpu += a.senderCpu;
        ours.receiverCpu += a.receiverCpu;
        theirs.seconds += b.seconds;
        theirs.senderCpu += b.senderCpu;
        theirs.receiverCpu += b.receiverCpu;
        ++runs;
    }
    const double bytes = static_cast<double>(FILE_BYTES) * runs;
    const double oursBps = bytes / ours.seconds;
    const double szBps = bytes / theirs.seconds;
    state.counters["ours_bps"] = oursBps;
    state.counters["sz_bps"] = szBps;
    state.counters["bps_ratio"] = oursBps / szBps;
    state.counters["ours_cpu_ns_per_byte"] = ours.senderCpu * 1e9 / bytes;
    state.counters["sz_cpu_ns_per_byte"] = theirs.senderCpu * 1e9 / bytes;
    state.counters["cpu_ratio"] = ours.senderCpu / theirs.senderCpu;
    state.counters["rz_cpu_ns_per_byte_ours"] = ours.receiverCpu * 1e9 / bytes;
    state.counters["rz_cpu_ns_per_byte_sz"] = theirs.receiverCpu * 1e9 / bytes;
}

}  // namespace

BENCHMARK(BM_ZmodemSendVersusSz)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (access(RZ, X_OK) != 0 || access(SZ, X_OK) != 0) {
        std::printf("bench_zmodem_send: lrzsz's rz and sz are not installed (scripts/setup installs them): "
                    "skipped\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
