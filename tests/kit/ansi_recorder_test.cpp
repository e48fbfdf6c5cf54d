// The ANSI parser against a recording executor, with no machine at all: the
// operations it asks of the console, in order, for the cases where the
// screen alone cannot tell how it got there.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/screen/ansi.h"

namespace {

// A cursor on an 80 x 25 window and a log of every operation that changes
// something.
struct Recorder {
    std::vector<std::string> log;
    uint8_t x = 1, y = 1, attr = 0x07;
};
Recorder g_rec;

// Call sites pass only the arguments their format uses; snprintf evaluates and ignores the spare
// zeros. The longest entry made here, "goto 80,25", fits the buffer easily.
void Log(const char* format, unsigned a = 0, unsigned b = 0) {
    char s[32];
    std::snprintf(s, sizeof s, format, a, b);
    g_rec.log.emplace_back(s);
}

// Moves the cursor first and logs afterwards. LF in row 25 leaves the cursor there: no screen is
// kept, so scrolling shows only as the logged 0Ah.
void RecWrite(uint8_t c) {
    switch (c) {
    case '\r': g_rec.x = 1; break;
    case '\n':
        if (g_rec.y < 25) ++g_rec.y;
        break;
    case '\b':
        if (g_rec.x > 1) --g_rec.x;
        break;
    default:
        // Wraps at once: a glyph in column 80 makes x 81, which becomes column 1 of the next row,
        // or of row 25 again at the bottom.
        if (++g_rec.x > 80) {
            g_rec.x = 1;
            if (g_rec.y < 25) ++g_rec.y;
        }
        break;
    }
    Log(c >= 0x20 && c < 0x7F ? "'%c'" : "%02Xh", c);
}
void RecGoto(uint8_t column, uint8_t row) {
    // A rejected position neither moves the cursor nor reaches the log.
    if (column < 1 || row < 1 || column > 80 || row > 25) return;
    g_rec.x = column;
    g_rec.y = row;
    Log("goto %u,%u", column, row);
}
uint8_t RecWhereX() {
    return g_rec.x;
}
uint8_t RecWhereY() {
    return g_rec.y;
}
uint8_t RecWidth() {
    return 80;
}
uint8_t RecAttr() {
    return g_rec.attr;
}
// Logged even when the value is unchanged, so a redundant set would fail a row.
void RecSetAttr(uint8_t a) {
    g_rec.attr = a;
    Log("attr %02Xh", a);
}
void RecClear() {
    g_rec.x = g_rec.y = 1;
    Log("clear");
}
void RecEol() {
    Log("eol");
}
void RecMode(uint8_t m) {
    Log("mode %u", m);
}
void RecBeep() {
    Log("beep");
}

// Entries go by position. The four uint8_t getters share one signature, so swapping two of them
// would still compile.
const kit::AnsiExecutor RECORDER = {RecWrite,   RecGoto,  RecWhereX, RecWhereY, RecWidth, RecAttr,
                                    RecSetAttr, RecClear, RecEol,    RecMode,   RecBeep};

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v)
        s += (s.empty() ? "" : " | ") + e;
    return s;
}

struct Case {
    const char* name;
    uint8_t x, y, attr;
    std::string input;
    std::string ops;
    void (*setup)() = nullptr;
};

TEST(AnsiRecorder, OperationsAskedOfTheConsole) {
    // Erase to the cursor from 5,3: goto 1,3, five spaces over columns 1 to 5, which leave the
    // cursor in column 6, hence the closing goto 5,3.
    const Case cases[] = {
        {"LF drops the background for the scroll and puts it back", 1, 1, 0x1F, "\n",
         "attr 0Fh | 0Ah | attr 1Fh"},
        {"erase to the cursor writes spaces, then returns", 5, 3, 0x07, "\x1b[1K",
         "goto 1,3 | ' ' | ' ' | ' ' | ' ' | ' ' | goto 5,3"},
        {"erase the whole line clears to its end from column 1", 41, 12, 0x07, "\x1b[2K",
         "goto 1,12 | eol | goto 41,12"},
        {"erase below, three rows", 7, 23, 0x07, "\x1b[0J",
         "goto 7,23 | eol | goto 1,24 | eol | goto 1,25 | eol | goto 7,23"},
        {"BEL as the final byte beeps after the replay", 1, 1, 0x07, "\x1b[\a", "1Bh | '[' | beep"},
        {"a malformed sequence replays its BEL as a character", 1, 1, 0x07, "\x1b\a", "1Bh | 07h"},
        {"mode command", 1, 1, 0x07, "\x1b[=1h", "mode 1",
         [] { kit::AnsiEmulator.AnsiNoModeChange = false; }},
        {"SGR sets the attribute once", 1, 1, 0x07, "\x1b[1;31;44m", "attr 1Ch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("row \"") + c.name + "\"");
        kit::InitAnsi();
        // Put in after InitAnsi, as are the row's options, so that initialising cannot overwrite
        // them.
        kit::AnsiEmulator.Executor = &RECORDER;
        if (c.setup) c.setup();
        // A fresh log after the setup, so it holds only what AnsiWrite asks for.
        g_rec = Recorder{};
        g_rec.x = c.x;
        g_rec.y = c.y;
        g_rec.attr = c.attr;
        kit::AnsiWrite(c.input);
        EXPECT_EQ(Joined(g_rec.log), c.ops);
    }
    // AnsiEmulator is global; initialise it again rather than leave the last row's state to a
    // later test.
    kit::InitAnsi();
}

}  // namespace
