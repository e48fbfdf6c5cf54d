#pragma once
// PC_SCREEN_DUMP=FILE: when the machine shuts down, the screen as it is then
// goes to three files, one line or record per row of the current mode (25, 43
// or 50 rows of page 0):
//   FILE       the characters as UTF-8 glyphs of code page 437 (0 shows as a
//              space), exactly 80 characters and a line feed per row;
//   FILE.attr  the attribute bytes as two upper-case hex digits per cell, 160
//              digits and a line feed per row;
//   FILE.bin   video memory as it is, character and attribute pairs, 160
//              bytes per row with no header (the raw binary screen format
//              picture tools render).

#include <string>

#include "pc/core/settings.h"

namespace pc::screendump {

void Install(const Settings& settings);
// Writes the three files for the screen as it is now; false (with the reason
// on standard error) when any of them could not be written.
bool WriteScreenDump(const std::string& path);

}  // namespace pc::screendump
