#pragma once
// The sysop's terminal: video memory drawn on the controlling terminal and the
// terminal's keys turned into BIOS keys. Headless without a terminal or with
// PC_SCREEN=off; PC_SCREEN_DUMP writes the final screen to files either way.

#include "pc/settings.h"

namespace pc::terminal {

// Attaches the terminal device (or none, headless) and the screen dump.
void Install(const Settings& settings);

}  // namespace pc::terminal
