// Throughput of the local ANSI emulator on a headless machine (the terminal
// off): bytes per second over 64 KiB of BBS-style screens, handed over in
// texts of up to 255 bytes as the output pipeline writes them, and one byte
// per write as display files reach it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/text.h"
#include "bench/ansi_screens.h"
#include "kit/screen/ansi.h"
#include "pc/bios/console.h"
#include "pc/boot.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"

namespace {

constexpr std::size_t SCREEN_BYTES = 64 * 1024;

void Boot() {
    pc::SetMachineClock(std::make_unique<pc::SimulatedClock>());
    pc::Settings settings;
    settings.screen = pc::ScreenMode::Off;
    pc::Boot(settings);
    kit::InitAnsi();
}

void BM_AnsiWriteTexts(benchmark::State& state) {
    Boot();
    const std::string screens = bench_ansi::AnsiScreens(SCREEN_BYTES);
    for (auto _ : state) {
        for (std::size_t i = 0; i < screens.size(); i += base::Text::MAX_LENGTH)
            kit::AnsiWrite(base::Text(std::string_view(screens).substr(i, base::Text::MAX_LENGTH)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screens.size()));
    pc::Shutdown();
}
BENCHMARK(BM_AnsiWriteTexts)->Unit(benchmark::kMicrosecond);

void BM_AnsiWriteOneByteAtATime(benchmark::State& state) {
    Boot();
    const std::string screens = bench_ansi::AnsiScreens(SCREEN_BYTES);
    for (auto _ : state) {
        for (const char c : screens)
            kit::AnsiWriteChar(static_cast<uint8_t>(c));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screens.size()));
    pc::Shutdown();
}
BENCHMARK(BM_AnsiWriteOneByteAtATime)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
