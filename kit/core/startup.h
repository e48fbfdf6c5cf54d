#pragma once
// Start-up: the exit procedure, the local screen's state, the command line
// in two passes around loading the host files, and the caller's port.

#include <cstdint>

#include "base/text.h"

namespace kit {

// The command line the toolkit reads (parameters 1..n as the program got
// them); the program entry sets it before KitStartUp.
void SetCommandLine(int argc, char** argv);

void KitStartUp();
void ParseCommandLine();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void CommandLineError(const base::Text& text, uint8_t code);
void ReadNodeSwitch(const base::Text& parameter);
void OpenCallerPort();

}  // namespace kit
