#pragma once
// The local ANSI emulator. Everything the caller is sent is also shown on the
// node's screen, which has no ANSI driver of its own, so the toolkit reads the
// sequences BBS screens use (cursor moves and positioning, erase in display
// and line, graphic rendition, save and restore, the video-mode command) and
// turns them into console operations. A sequence it does not understand is
// shown as the characters it is made of.
//
// The parser drives an executor: the local console in a real run, a recorder
// or a model screen in a test. The state lives in one record and survives
// from one write to the next, so a sequence may arrive split over any number
// of writes (display files come one character at a time).

#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace kit {

constexpr std::size_t ANSI_MAX_PENDING = 10;  // raw bytes kept for replay
constexpr std::size_t ANSI_MAX_PARAMS = 5;
constexpr std::size_t ANSI_PARAM_DIGITS = 5;  // digits kept of one parameter

enum class AnsiParseState : uint8_t { Normal, Escape, Bracket, Separator, Digits };

// What the parser drives. Coordinates are 1-based and relative to the text
// window, as the console keeps them; a go-to outside the window is ignored by
// the executor.
struct AnsiExecutor {
    void (*WriteChar)(uint8_t c);  // CR, LF and BS move the cursor; every other byte is a glyph
    void (*GotoXY)(uint8_t column, uint8_t row);
    uint8_t (*WhereX)();
    uint8_t (*WhereY)();
    uint8_t (*WindowWidth)();
    uint8_t (*TextAttr)();
    void (*SetTextAttr)(uint8_t attr);
    void (*ClearWindow)();  // in the current attribute, cursor home
    void (*ClearToEndOfLine)();
    void (*SetTextMode)(uint8_t mode);  // BIOS text mode 0-3
    void (*Beep)();
};

// The local console (and the screen utilities' two-tone beep).
extern const AnsiExecutor ANSI_CONSOLE_EXECUTOR;

struct AnsiEmulatorRecord {
    AnsiParseState State = AnsiParseState::Normal;
    // The sequence so far, byte for byte, so that one which turns out to be
    // malformed can be shown as text.
    uint8_t Pending[ANSI_MAX_PENDING] = {};
    uint8_t PendingCount = 0;
    // Digits of each parameter; ParamIndex (1-5) is the one being collected.
    char Params[ANSI_MAX_PARAMS][ANSI_PARAM_DIGITS] = {};
    uint8_t ParamLength[ANSI_MAX_PARAMS] = {};
    uint8_t ParamIndex = 1;
    // Converted when a final byte arrives; a defaulted parameter was empty.
    int16_t Values[ANSI_MAX_PARAMS] = {};
    bool Defaulted[ANSI_MAX_PARAMS] = {};
    // Graphic rendition; kept across sequences until SGR 0 (or 27).
    bool Reverse = false;
    bool Bold = false;
    bool Blink = false;
    // Where ESC[s stored the cursor.
    uint8_t SavedColumn = 1;
    uint8_t SavedRow = 1;

    // Options. Only the mode command changes one of them (the width).
    bool AnsiNoModeChange = true;         // ESC[n h and ESC[n l are ignored
    bool AnsiStandardErase = false;       // a missing J or K parameter is 0 (on) or 2 (off)
    bool AnsiReverseClearsBlink = false;  // clear bit 7 after reversing
    bool AnsiStayInLastColumn = false;    // after the last column, back up into it
    uint8_t AnsiScreenWidth = 80;         // right edge of the erase commands
    uint8_t AnsiScreenHeight = 25;        // bottom edge of erase below

    const AnsiExecutor* Executor = &ANSI_CONSOLE_EXECUTOR;
};
extern AnsiEmulatorRecord AnsiEmulator;

// Feeds each byte of s, in order, to AnsiWriteChar.
void AnsiWrite(const base::Text& s);
// One step of the parser.
void AnsiWriteChar(uint8_t b);
// Forgets the sequence being parsed (pending bytes, parameters, defaulted
// flags) and goes back to Normal. Rendition, the saved cursor and the options
// stay as they are.
void AnsiReset();

// Module start-up: the parser starts in Normal with nothing pending.
void InitAnsi();

}  // namespace kit
