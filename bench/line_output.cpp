// A 4 MiB ANSI display file shown to a caller on a real TCP socket on
// loopback, through the whole door path: the display-file routine, the output
// pipeline (local ANSI screen included, headless), the serial driver, the
// virtual UART or the resident FOSSIL, the line and its host writes, on the
// host clock. Beside each figure, the same file sent by `cat FILE | socat`
// to the same kind of far end in the same run, and the ratio.
//
// Each row: the line form (connect: or listen:, raw or telnet) and the driver
// (UART, or PC_FOSSIL=on with the FOSSIL driver). MB/s counts 10^6 bytes of
// the file a second, from the start of the display to the far end having
// read everything; CPU is this process's CPU time over the same span, as a
// share of one core. The bar is 10 MB/s.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/ansi_screens.h"
#include "bench/caller_port.h"
#include "bench/host_link.h"
#include "kit/output/display.h"

namespace {

using bench_link::CpuSelf;
using bench_link::FarEnd;
using bench_link::Now;

// The file's size; a first argument in MiB changes it for a quick look.
std::size_t g_fileBytes = 4u << 20;
constexpr double BAR_MBPS = 10.0;
constexpr const char* SOCAT = "/usr/bin/socat";

struct Figure {
    double seconds = 0;
    double cpu = 0;
    uint64_t bytes = 0;
    bool ok = false;
};

// What goes through the port: the display-file routine as the door runs it,
// the same routine with nobody on the line (the toolkit's own share), or the
// file's bytes handed to the serial driver one at a time (the driver's and
// the virtual PC's share).
enum class Path { Display, LocalOnly, Driver };

// The door's side: boot with the line, open the caller's port as the
// start-up does, send the file, let the line drain and close.
Figure ShowFile(const std::string& path, bool fossil, bool telnet, bool dial, Path how = Path::Display) {
    Figure f;
    FarEnd far = dial ? FarEnd::Dialling(bench_link::FreePort(), telnet) : FarEnd::Listening(telnet);
    const std::string line = (dial ? "listen:127.0.0.1:" : "connect:127.0.0.1:") + std::to_string(far.Port()) +
                             (telnet ? ",telnet" : ",raw");
    comm::SerialPort* open = bench_caller::OpenCallerPort(line, fossil, false);
    if (open == nullptr) return f;
    comm::SerialPort& port = *open;
    std::string bytes;
    if (how == Path::Driver) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const double cpu0 = CpuSelf(), t0 = Now();
    switch (how) {
    case Path::Display: kit::DisplayFile(base::Text(path), false); break;
    case Path::LocalOnly:
        kit::KitState.LocalMode = true;
        kit::DisplayFile(base::Text(path), false);
        kit::KitState.LocalMode = false;
        break;
    case Path::Driver:
        for (const char c : bytes) {
            while (!comm::DriverTable.OutputReady(port))
                pc::Idle();
            comm::DriverTable.TxPut(port, static_cast<uint8_t>(c));
        }
        break;
    }
    const double cpu1 = CpuSelf(), t1 = Now();
    bench_caller::DrainCallerPort();
    bench_caller::CloseCallerPort();
    const double cpu2 = CpuSelf();
    double ended = 0;
    f.bytes = far.Wait(ended);
    if (how == Path::LocalOnly) {
        // Nothing went out: the figure is the routine's own time.
        f.seconds = t1 - t0;
        f.cpu = cpu1 - cpu0;
        f.ok = true;
        return f;
    }
    f.seconds = ended - t0;
    f.cpu = cpu2 - cpu0;
    f.ok = f.bytes >= g_fileBytes;
    return f;
}

// `cat FILE | socat -u - TCP:...` to the same kind of far end.
Figure Socat(const std::string& path, bool telnet) {
    Figure f;
    FarEnd far = FarEnd::Listening(telnet);
    const std::string command = "cat '" + path + "' | " + SOCAT + " -u - TCP:127.0.0.1:" + std::to_string(far.Port());
    const double t0 = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    double ended = 0;
    f.bytes = far.Wait(ended);
    f.seconds = ended - t0;
    f.cpu = bench_link::CpuOf(ru);
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && f.bytes >= g_fileBytes;
    return f;
}

double Mbps(const Figure& f) {
    return f.seconds > 0 ? static_cast<double>(g_fileBytes) / f.seconds / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_fileBytes = static_cast<std::size_t>(std::atof(argv[1]) * (1 << 20));
    if (access(SOCAT, X_OK) != 0) {
        std::printf("bench_line_output: socat is not installed (scripts/setup installs it): skipped\n");
        return 0;
    }
    char dir[] = "/tmp/zarnex-line-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/SCREEN.ANS";
    std::ofstream(path, std::ios::binary) << bench_ansi::AnsiScreens(g_fileBytes, "\r\n");

    std::printf("%.1f MiB ANSI display file", static_cast<double>(g_fileBytes) / (1 << 20));
    std::printf(" to a TCP caller on loopback, the host clock\n");
    std::printf("%-16s %-7s %9s %6s %12s %7s %s\n", "line", "driver", "MB/s", "CPU%", "socat MB/s", "ratio",
                "bar 10 MB/s");
    struct Row {
        const char* name;
        bool dial, telnet, fossil;
    };
    const Row rows[] = {
        {"connect raw", false, false, false}, {"connect telnet", false, true, false},
        {"listen raw", true, false, false},   {"listen telnet", true, true, false},
        {"connect raw", false, false, true},  {"connect telnet", false, true, true},
        {"listen raw", true, false, true},    {"listen telnet", true, true, true},
    };
    int failures = 0;
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Row& row : rows) {
        const std::string label = std::string(row.name) + " " + (row.fossil ? "fossil" : "uart");
        if (!only.empty() && label != only) continue;
        const Figure ours = ShowFile(path, row.fossil, row.telnet, row.dial);
        const Figure ref = Socat(path, row.telnet);
        const double mbps = Mbps(ours), refMbps = Mbps(ref);
        std::printf("%-16s %-7s %9.2f %6.1f %12.1f %7.4f %s\n", row.name, row.fossil ? "fossil" : "uart", mbps,
                    ours.seconds > 0 ? 100.0 * ours.cpu / ours.seconds : 0.0, refMbps,
                    refMbps > 0 ? mbps / refMbps : 0.0,
                    !ours.ok ? "FAILED (bytes lost)" : mbps >= BAR_MBPS ? "holds" : "misses");
        if (!ours.ok || !ref.ok) ++failures;
    }
    // Where the time goes: the toolkit's display routine with nobody on the
    // line, and the serial driver alone with the same bytes.
    if (only.empty()) {
        std::printf("\nshares of the path, connect raw:\n");
        std::printf("%-40s %9s %6s\n", "", "MB/s", "CPU%");
        const Figure local = ShowFile(path, false, false, false, Path::LocalOnly);
        std::printf("%-40s %9.2f %6.1f\n", "display routine, local screen only", Mbps(local),
                    local.seconds > 0 ? 100.0 * local.cpu / local.seconds : 0.0);
        for (const bool fossil : {false, true}) {
            const Figure driver = ShowFile(path, fossil, false, false, Path::Driver);
            std::printf("%-40s %9.2f %6.1f%s\n", fossil ? "FOSSIL driver TxPut, byte by byte" : "UART driver TxPut, byte by byte",
                        Mbps(driver), driver.seconds > 0 ? 100.0 * driver.cpu / driver.seconds : 0.0,
                        driver.ok ? "" : " FAILED (bytes lost)");
            if (!driver.ok) ++failures;
        }
    }
    std::remove(path.c_str());
    rmdir(dir);
    return failures == 0 ? 0 : 1;
}
