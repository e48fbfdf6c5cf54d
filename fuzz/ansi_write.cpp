// Random bytes into the ANSI emulator on a headless machine. The first byte
// picks the options, the window and the line count; the rest is written one
// byte at a time or in texts whose lengths the input decides, so sequences
// split anywhere.
// After every input the cursor must be inside the window and the parser's
// record within its bounds; the sanitizers catch any read or write outside
// video memory or the record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "kit/screen/ansi.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "pc/boot.h"
#include "pc/core/clock.h"

namespace {

constexpr uint8_t PICK_NO_MODE_CHANGE = 0x01;
constexpr uint8_t PICK_STANDARD_ERASE = 0x02;
constexpr uint8_t PICK_REVERSE_CLEARS_BLINK = 0x04;
constexpr uint8_t PICK_STAY_IN_LAST_COLUMN = 0x08;
constexpr uint8_t PICK_FIFTY_LINES = 0x10;
constexpr uint8_t PICK_WINDOW_MASK = 0x60;  // whole screen, below a status bar, a small box, one row
constexpr uint8_t PICK_BYTE_AT_A_TIME = 0x80;

void Check(bool ok) {
    if (!ok) std::abort();
}

void Start(uint8_t pick) {
    pc::speaker::ClearToneLog();
    pc::console::SetTextMode(3, (pick & PICK_FIFTY_LINES) != 0);
    switch ((pick & PICK_WINDOW_MASK) >> 5) {
    case 1: pc::console::SetWindow(1, 3, 80, pc::console::ScreenRows()); break;
    case 2: pc::console::SetWindow(20, 5, 39, 12); break;
    case 3: pc::console::SetWindow(1, 10, 80, 10); break;
    default: break;
    }
    kit::InitAnsi();
    kit::AnsiEmulator.AnsiNoModeChange = (pick & PICK_NO_MODE_CHANGE) != 0;
    kit::AnsiEmulator.AnsiStandardErase = (pick & PICK_STANDARD_ERASE) != 0;
    kit::AnsiEmulator.AnsiReverseClearsBlink = (pick & PICK_REVERSE_CLEARS_BLINK) != 0;
    kit::AnsiEmulator.AnsiStayInLastColumn = (pick & PICK_STAY_IN_LAST_COLUMN) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Simulated time in long steps: a beep's quarter second is a few idle
    // calls, not hundreds.
    auto clock = std::make_unique<pc::SimulatedClock>();
    clock->SetIdleStep(50000);
    pc::SetMachineClock(std::move(clock));
    pc::Settings settings;
    settings.screen = pc::ScreenMode::Off;
    pc::Boot(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    Start(pick);
    std::size_t i = 1;
    if (pick & PICK_BYTE_AT_A_TIME) {
        for (; i < size; ++i)
            kit::AnsiWriteChar(data[i]);
    } else {
        // Each text: a length byte (0 stands for 255), then that many bytes.
        while (i < size) {
            std::size_t n = data[i++];
            if (n == 0) n = base::Text::MAX_LENGTH;
            if (n > size - i) n = size - i;
            kit::AnsiWrite(base::Text(std::string_view(reinterpret_cast<const char*>(data + i), n)));
            i += n;
        }
    }
    const unsigned width = pc::console::WindowRight() - pc::console::WindowLeft() + 1u;
    const unsigned height = pc::console::WindowBottom() - pc::console::WindowTop() + 1u;
    Check(pc::console::WhereX() >= 1 && pc::console::WhereX() <= width);
    Check(pc::console::WhereY() >= 1 && pc::console::WhereY() <= height);
    const kit::AnsiEmulatorRecord& a = kit::AnsiEmulator;
    Check(a.PendingCount <= kit::ANSI_MAX_PENDING);
    Check(a.ParamIndex >= 1 && a.ParamIndex <= kit::ANSI_MAX_PARAMS);
    for (const uint8_t length : a.ParamLength)
        Check(length <= kit::ANSI_PARAM_DIGITS);
    return 0;
}
