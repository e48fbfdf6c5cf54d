// A paced line (PC_PACE=on) on the host clock: an ANSI display file shown to
// a caller on a real TCP socket on loopback, through the whole door path, at
// the line's character rate: the UART at 115200 bps 8N1 (11520 characters a
// second), the resident FOSSIL at the fastest rate its line byte names,
// 38400 bps (3840 a second). The figures: the characters a second the far
// end got, beside the line's rate as a ratio, and this process's CPU time
// over the same span as a share of one core, with its wake-ups a second. The
// bar is 5 % of a core.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/caller_port.h"
#include "bench/host_link.h"
#include "kit/output/display.h"

namespace {

using bench_link::CpuSelf;
using bench_link::FarEnd;
using bench_link::Now;

constexpr double SECONDS_OF_LINE = 3.0;
constexpr double BAR_CPU_PERCENT = 5.0;

struct Figure {
    double seconds = 0, cpu = 0, wakeUps = 0;
    uint64_t bytes = 0;
};

Figure Show(const std::string& path, bool fossil) {
    Figure f;
    FarEnd far = FarEnd::Listening(false);
    comm::SerialPort* port = bench_caller::OpenCallerPort("connect:127.0.0.1:" + std::to_string(far.Port()) + ",raw",
                                                          fossil, true);
    if (port == nullptr) return f;
    const double cpu0 = CpuSelf(), t0 = Now();
    const long wakes0 = bench_link::WakeUps();
    kit::DisplayFile(base::Text(path), false);
    bench_caller::DrainCallerPort();
    const long wakes1 = bench_link::WakeUps();
    bench_caller::CloseCallerPort();
    const double cpu1 = CpuSelf();
    double ended = 0;
    f.bytes = far.Wait(ended);
    f.seconds = ended - t0;
    f.cpu = cpu1 - cpu0;
    f.wakeUps = static_cast<double>(wakes1 - wakes0);
    return f;
}

}  // namespace

int main() {
    char dir[] = "/tmp/zarnex-paced-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::printf("Paced line (PC_PACE=on) to a TCP caller on loopback, the host clock, %.0f s of line time\n",
                SECONDS_OF_LINE);
    std::printf("%-7s %8s %10s %10s %7s %6s %10s %s\n", "driver", "bps", "chars/s", "line rate", "ratio", "CPU%",
                "wakeups/s", "bar 5 %");
    int failures = 0;
    for (const bool fossil : {false, true}) {
        const double rate = fossil ? 3840.0 : 11520.0;
        const std::size_t size = static_cast<std::size_t>(rate * SECONDS_OF_LINE);
        // Lines of text with CR LF ends; the file's line ends are sent as stored.
        std::string text;
        while (text.size() < size) text += "\x1b[1;33mThe lantern keeper's log\x1b[0m: calls, files, messages.\r\n";
        text.resize(size);
        const std::string path = std::string(dir) + "/PACED.ANS";
        std::ofstream(path, std::ios::binary) << text;
        const Figure f = Show(path, fossil);
        const double cps = f.seconds > 0 ? static_cast<double>(size) / f.seconds : 0;
        const double cpuPercent = f.seconds > 0 ? 100.0 * f.cpu / f.seconds : 0;
        std::printf("%-7s %8s %10.0f %10.0f %7.3f %6.2f %10.0f %s\n", fossil ? "fossil" : "uart",
                    fossil ? "38400" : "115200", cps, rate, cps / rate, cpuPercent,
                    f.seconds > 0 ? f.wakeUps / f.seconds : 0,
                    f.bytes < size ? "FAILED (bytes lost)" : cpuPercent <= BAR_CPU_PERCENT ? "holds" : "misses");
        if (f.bytes < size) ++failures;
        std::remove(path.c_str());
    }
    rmdir(dir);
    return failures == 0 ? 0 : 1;
}
