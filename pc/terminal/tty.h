#pragma once

#include <string>
// The host side of the sysop's terminal: finding it, switching it to raw mode
// on the alternate screen, and putting it back on every way out (the normal
// shut-down, atexit, and a fatal signal, through the async-signal-safe
// RestoreHostTerminal of pc/terminal/terminal.h).

#include <cstddef>
#include <cstdint>

namespace pc::terminal {

// The terminal to draw on, opened for reading and writing: standard output's
// when it is a terminal, else the controlling terminal when standard error is
// one (the caller is then on standard input and output). With
// callerOnStandardStreams (a stdio line) standard input and output are never
// used: only a controlling terminal that is neither of them. -1 when there is
// none, and when the process is in the background of its terminal (it would
// be stopped for touching the modes, and the screen is not its own).
int OpenHostTerminal(bool callerOnStandardStreams);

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

// The sequences that enter and leave the screen mode, for tests.
extern const char ENTER_SEQUENCE[];
extern const char LEAVE_SEQUENCE[];

} // namespace pc::terminal
