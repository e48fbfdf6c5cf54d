// TEMPORARY: stand-ins for routines other parts of the toolkit are writing
// right now (the output pipeline, the call watchdog), so the start-up and the
// exit procedure link and run before those land. Each group compiles only
// while its real file is absent, and every stand-in is weak, so a tree that
// has both links the real one. This file goes once both have landed.

#include "kit/core/kit_state.h"

#if !__has_include("kit/output/output.cpp")
#include "comm/driver.h"
#include "kit/output/output.h"
#include "kit/screen/ansi.h"
#include "kit/screen/screen_utils.h"
#include "pc/console.h"
#include "pc/machine.h"

namespace kit {

namespace {

constexpr uint8_t BEL = 7;

// The local half and then the port byte by byte; no codes are translated.
void PendingWrite(Text text) {
    if (KitState.QuietMode) {
        Text kept;
        for (std::size_t i = 1; i <= text.Length(); ++i)
            if (text.At(i) != BEL) kept += static_cast<char>(text.At(i));
        text = kept;
    }
    AnsiWrite(text);
    if (KitState.LocalMode || KitState.Port == nullptr) return;
    for (std::size_t i = 1; i <= text.Length(); ++i) {
        while (!comm::DriverTable.OutputReady(*KitState.Port))
            pc::Idle();
        comm::DriverTable.TxPut(*KitState.Port, text.At(i));
    }
}

}  // namespace

__attribute__((weak)) void WriteText(const Text& text) {
    PendingWrite(text);
}
__attribute__((weak)) void WriteLine(const Text& text) {
    PendingWrite(text + "\r\n");
}
__attribute__((weak)) void NewLine() {
    PendingWrite("\r\n");
}
__attribute__((weak)) void ClearScreen() {
    PendingWrite("\x1b[2J");
}
__attribute__((weak)) void SetColour(uint8_t foreground, uint8_t background) {
    if (KitState.AnsiCaller)
        PendingWrite(AnsiForegroundCode(foreground) + AnsiBackgroundCode(background, true) + "m");
}
__attribute__((weak)) void ConsoleWrite(const Text& text) {
    pc::console::Write(text.View());
}
__attribute__((weak)) void ConsoleWriteLine(const Text& text) {
    pc::console::WriteLine(text.View());
}

}  // namespace kit
#endif

#if !__has_include("kit/console/watchdog.cpp")
#include "kit/console/watchdog.h"
#include "pc/dos.h"

namespace kit {

__attribute__((weak)) int16_t MinutesLeft() {
    const pc::dos::Time now = pc::dos::GetTime();
    int hour = now.hour;
    if (KitState.StartHour == 23 && hour == 0) hour = 24;
    return static_cast<int16_t>(KitState.TimeLimit -
                                ((hour - KitState.StartHour) * 60 + now.minute - KitState.StartMinute));
}
__attribute__((weak)) void InitWatchdog() {
    KitState.TimeWarningGiven = false;
}

}  // namespace kit
#endif
