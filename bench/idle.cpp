// CPU the virtual PC uses while the program waits: a key-polling loop on the
// host clock, headless, for a second of real time per iteration. The figure
// that matters is cpu_percent (host CPU time over real time).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/machine.h"

namespace {

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double RealSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_IdleKeyPoll(benchmark::State& state) {
    pc::SetMachineClock(nullptr);  // the host clock
    pc::Settings settings;
    settings.screen = pc::ScreenMode::Off;
    pc::Boot(settings);
    uint64_t polls = 0;
    double cpu = 0, real = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds(), r0 = RealSeconds();
        while (RealSeconds() - r0 < 1.0) {
            benchmark::DoNotOptimize(pc::bios::PeekKey());
            ++polls;
        }
        cpu += CpuSeconds() - c0;
        real += RealSeconds() - r0;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / real;
    state.counters["polls_per_s"] = polls / real;
    state.counters["host_waits_per_s"] = pc::GetIdleStats().hostWaits / real;
    pc::Shutdown();
}

}  // namespace

BENCHMARK(BM_IdleKeyPoll)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
