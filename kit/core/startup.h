#pragma once
// Start-up: the exit procedure, the local screen's state, the command line
// in two passes around loading the host files, and the caller's port.

#include <cstdint>

#include "base/text.h"
#include "kit/core/host_records.h"

namespace kit {

// The command line the toolkit reads (parameters 1..n as the program got
// them); the program entry sets it before KitStartUp.
void SetCommandLine(int argc, char** argv);
// The parameters as the toolkit sees them: their number, and parameter n
// (0 is the program's own name; past the last an empty text).
uint8_t ParamCount();
base::Text ParamStr(uint8_t n);

void KitStartUp();
void ParseCommandLine();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void CommandLineError(const base::Text& text, uint8_t code);
void ReadNodeSwitch(const base::Text& parameter);
void OpenCallerPort();

// What the start-up writes for a missing host configuration: colour strings
// 1-4 and the two chat colours as complete foreground sequences. The second
// form fills a record of one's own (the host stand-in making a new one).
void FillDefaultColours();
void FillDefaultColours(HostConfigRecord& config);

// The texts of the two fatal command-line reports and the switch help, for
// the reports themselves and their tests.
constexpr const char* ABNORMAL_TERMINATION = "ZARNEX 2.67: Abnormal termination.";
constexpr const char* BAD_ARGUMENT_TEXT = "Unknown or incorrect argument on command line.";
constexpr const char* BAD_NODE_TEXT = "Invalid or missing value in -N:x. \"x\" should be 0..9";
constexpr const char* SWITCH_HELP_HINT = "Use /? or -? for help with command line switches...";
constexpr int SWITCH_HELP_LINES = 14;
extern const char* const SWITCH_HELP[SWITCH_HELP_LINES];

}  // namespace kit
