// Throughput of the local ANSI emulator on a headless machine (the terminal
// off): bytes per second over 64 KiB of BBS-style screens, handed over in
// texts of up to 255 bytes as the output pipeline writes them, and one byte
// per write as display files reach it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/text.h"
#include "kit/screen/ansi.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/machine.h"

namespace {

constexpr std::size_t SCREEN_BYTES = 64 * 1024;

// Screens the way ANSI artists draw them: a clear, then rows placed with
// cursor positioning, colour changes every few characters, shading and box
// glyphs, an erase to the end of each line, and some relative moves.
std::string AnsiScreens() {
    std::string s;
    char seq[32];
    unsigned colour = 0;
    while (s.size() < SCREEN_BYTES) {
        s += "\x1b[0;37;40m\x1b[2J";
        for (int row = 1; row <= 24; ++row) {
            std::snprintf(seq, sizeof seq, "\x1b[%d;1H", row);
            s += seq;
            for (int run = 0; run < 9; ++run) {
                colour = colour * 1103515245u + 12345u;
                const unsigned fg = colour >> 16 & 7, bg = colour >> 20 & 7, bold = colour >> 24 & 1;
                std::snprintf(seq, sizeof seq, "\x1b[%u;%u;%um", bold, 30 + fg, 40 + bg);
                s += seq;
                s += "\xdb\xb2\xb1\xb0 \xc4\xcd\xba";
            }
            s += "\x1b[2C\x1b[1D\x1b[0K";
        }
    }
    s.resize(SCREEN_BYTES);
    return s;
}

void Boot() {
    pc::SetMachineClock(std::make_unique<pc::SimulatedClock>());
    pc::Settings settings;
    settings.screen = pc::ScreenMode::Off;
    pc::Boot(settings);
    kit::InitAnsi();
}

void BM_AnsiWriteTexts(benchmark::State& state) {
    Boot();
    const std::string screens = AnsiScreens();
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
    const std::string screens = AnsiScreens();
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
