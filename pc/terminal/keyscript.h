#pragma once
// PC_KEYS: keys typed on the local keyboard without a terminal, for tests and
// demos. Plain characters stand for themselves (UTF-8 in the setting, typed
// as their code page 437 byte); {Enter} {Esc} {Tab} {Bksp} {F1} … {F12} {Up}
// {Down} {Left} {Right} {Home} {End} {PgUp} {PgDn} {Ins} {Del} name keys, each
// with Shift-, Ctrl- or Alt- in front if wanted ({Shift-Up}, {Alt-C},
// {Ctrl-F12}); {wait:MS} pauses MS milliseconds of the machine's clock; {{ is
// a literal brace. A key enters the BIOS buffer once the program has taken
// the one before and the buffer is empty; a pause starts at that moment too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/settings.h"
#include "pc/terminal/keys.h"

namespace pc::keyscript {

void Install(const Settings& settings);

struct ScriptStep {
    terminal::KeyPress key;
    int64_t pauseMs = -1; // >= 0: a pause, not a key
    friend bool operator==(const ScriptStep&, const ScriptStep&) = default;
};

// Longest pause a script may ask for: an hour.
constexpr int64_t MAX_PAUSE_MS = 3600000;

// The steps of a script, or nothing and the reason ("unknown key {Foo} at
// character 7"; characters count from 1).
std::optional<std::vector<ScriptStep>> ParseKeyScript(std::string_view script, std::string& error);

} // namespace pc::keyscript
