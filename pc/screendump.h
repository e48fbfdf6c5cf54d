#pragma once
// PC_SCREEN_DUMP=FILE: at exit FILE holds the screen's rows as UTF-8 text (one
// line per row of exactly 80 characters), FILE.attr the attribute bytes (two
// hex digits per cell, one line per row) and FILE.bin the visible rows of video
// memory as raw character and attribute pairs.

#include <string>

#include "pc/settings.h"

namespace pc::screendump {

void Install(const Settings& settings);
// Writes the three files for the screen as it is now.
bool WriteScreenDump(const std::string& path);

}  // namespace pc::screendump
