#pragma once
// The host side of the sysop's terminal: switching it to raw mode on the
// alternate screen, and putting it back on every way out (the normal
// shut-down, atexit, and a fatal signal, through the async-signal-safe
// RestoreHostTerminal of pc/terminal/terminal.h). Finding it, and the
// sequences, are in the room's front door, pc/terminal/terminal.h.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::terminal {

// Raw input (no echo, no line editing, no signals from keys, 8-bit input,
// reads that never wait), the alternate screen and autowrap off. Takes over
// the descriptor; false (and the descriptor closed) when the modes cannot be
// set. Installs the fatal-signal restore for signals nobody handles yet and
// the atexit restore.
bool EnterScreenMode(int fd);
// Puts the terminal back and closes the descriptor. Safe to call twice.
// Leaves raw mode and the alternate screen; `epilogue` is then written on the
// terminal's own screen before the terminal is let go.
void LeaveScreenMode(const std::string& epilogue = {});
bool ScreenModeActive();
// Puts the terminal back but keeps the descriptor, for a child program that
// uses the terminal meanwhile; ResumeScreenMode sets the modes again. False
// when the terminal cannot be taken back.
void SuspendScreenMode();
bool ResumeScreenMode();

struct HostSize {
    int rows = 0; // 0 when the terminal does not say
    int columns = 0;
};
HostSize QueryHostSize(int fd);

// Writes everything, waiting while the terminal is slow; false when it went
// away.
bool WriteAll(int fd, const char* data, std::size_t count);
// Reads what the terminal has sent without waiting: the count, 0 for
// nothing, -1 when the terminal went away.
long ReadAvailable(int fd, uint8_t* buffer, std::size_t size);

// Host monotonic time, for what is measured against the sysop's own pace
// (frames, the ESC window) whatever clock the machine runs on.
int64_t HostMonotonicUs();

} // namespace pc::terminal
