#pragma once
// The sysop's terminal: video memory drawn on the controlling terminal and the
// terminal's keys turned into BIOS keys. Headless without a terminal or with
// PC_SCREEN=off; PC_SCREEN_DUMP writes the final screen to files either way.

#include <string>

#include "pc/core/settings.h"

namespace pc::terminal {

// Attaches the terminal device (or none, headless) and the screen dump.
void Install(const Settings& settings);

// True while the terminal device is attached and drawing.
bool Active();

// A child program is about to run on the sysop's terminal (an interactive
// shell): the screen is drawn a last time and the terminal is put back in
// its own modes and screen. ResumeAfterChild takes it again and redraws
// everything. Nothing happens without an active terminal.
void SuspendForChild();
void ResumeAfterChild();

// One line for the sysop on standard error, without its line end: what went
// wrong and what to change. While the terminal is drawn the line is held and
// written when the terminal is put back at the machine's shut-down, below
// the program's last screen, so the screen neither hides nor garbles it;
// otherwise it is written at once.
void ReportOnStandardError(const std::string& line);

// Puts the host terminal back (cooked mode, the sysop's own screen, cursor
// shown) if it is in the screen mode. Async-signal-safe and idempotent: the
// run time's fault trap calls it before it runs the exit chain, so a fault
// report on standard output reaches a usable terminal.
void RestoreHostTerminal();

// The terminal to draw on, the device's and an interactive child's, opened
// for reading and writing: standard output's when it is a terminal, else the
// controlling terminal when standard error is one (the caller is then on
// standard input and output). With
// callerOnStandardStreams (a stdio line) standard input and output are never
// used: only a controlling terminal that is neither of them. -1 when there is
// none, and when the process is in the background of its terminal (it would
// be stopped for touching the modes, and the screen is not its own).
int OpenHostTerminal(bool callerOnStandardStreams);

// The sequences that enter and leave the screen mode, for tests.
extern const char ENTER_SEQUENCE[];
extern const char LEAVE_SEQUENCE[];

}  // namespace pc::terminal
