// The ANSI emulator on the real console of a simulated machine: one table of
// (start attribute and cursor, bytes written) to (screen cells, attribute,
// cursor). Each row starts from a screen of dots in attribute 02h, so every
// cell the row did not expect to touch is checked too.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/screen/ansi.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace {

using namespace pc;

constexpr char ESC = '\x1b';
constexpr uint8_t DOT = '.';
// No row starts in or expects attribute 02h, so anything written over a dot changes the cell, even
// if it were another dot.
constexpr uint8_t DOT_ATTR = 0x02;

// Text `text` from (col, row) in screen coordinates, repeated on `rows` rows.
struct Cells {
    // Counted from 1 on the whole screen, unlike the cursor in Case: with StatusBarWindow the
    // window's first row is row 3 here but row 1 there.
    int col, row;
    std::string text;
    uint8_t attr;
    // {1, 13, Blank(80), 0x1E, 13} covers rows 13 to 25 in full.
    int rows = 1;
};

std::string Blank(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}
// Joining ESC on at run time keeps the hex escape apart from the text: inside one literal, \x1b
// followed by a letter such as c would be read as a longer escape.
std::string Esc(const std::string& s) {
    return std::string(1, ESC) + s;
}

struct Case {
    const char* name;
    uint8_t attr;
    uint8_t col, row;                 // start cursor, relative to the window
    std::vector<std::string> writes;  // each one a separate AnsiWrite
    std::vector<Cells> cells;         // everything else stays a dot
    // The console's current attribute after the last write, which may differ from that of the
    // cells: LF from 1Fh leaves a bottom row in 0Fh, yet ends with 1Fh.
    uint8_t endAttr;
    uint8_t endCol, endRow;
    bool beep = false;          // the two-tone beep sounded
    // Runs after InitAnsi and before the dots, attribute and cursor are set, so a setup may change
    // the mode or window but cannot choose the start cursor.
    void (*setup)() = nullptr;  // options, window or screen mode before the row starts
};

// Gives the rows that start or erase below row 25 a screen tall enough for it. FillDots and the
// comparison take their size from the mode in force.
void FiftyLines() {
    console::SetTextMode(3, true);
}
// Leaves screen rows 1 and 2 outside a window of 23 rows. ESC[5;7H then ESC[2A ends in window row
// 3, which is screen row 5.
void StatusBarWindow() {
    console::SetWindow(1, 3, 80, 25);
}
// Puts the window's last column at 40, so ESC[1K from 40,25 has to blank the bottom right cell of
// the window, where an ordinary glyph would wrap and scroll.
void NarrowWindow() {
    console::SetWindow(1, 1, 40, 25);
}
// With this on, a glyph in column 80 leaves the cursor there. On the bottom row the line still
// scrolls: the glyph ends up in row 24 and the cursor with it, at 80,24.
void StayInLastColumn() {
    kit::AnsiEmulator.AnsiStayInLastColumn = true;
}
// Makes a missing parameter of J and K count as 0, to the end, instead of 2, the whole screen or
// line.
void StandardErase() {
    kit::AnsiEmulator.AnsiStandardErase = true;
}
// Decides bit 7 after a reverse: ESC[1;7m from 07h gives 78h with this on and F8h without it.
void ReverseClearsBlink() {
    kit::AnsiEmulator.AnsiReverseClearsBlink = true;
}
// The option is a negative one: false lets the mode command through.
void ModeChanges() {
    kit::AnsiEmulator.AnsiNoModeChange = false;
}

// Built on the first call and shared by both passes of EveryRow. The rendition values work out
// like this: 1;31;44 is blue 1 in the high nibble and red 4 plus bold 8 in the low one, 1Ch. Then
// 7 swaps the nibbles to C1h and bold sets bit 3 again, C9h; 27 swaps that to 9Ch, so the blink
// bit gained on the way stays.
const std::vector<Case>& Table() {
    static const std::vector<Case> table = {
        // Plain text and the control bytes the emulator handles itself.
        {"text, CR and LF", 0x07, 1, 1, {"ab\r\ncd"}, {{1, 1, "ab", 0x07}, {1, 2, "cd", 0x07}}, 0x07, 3, 2},
        {"LF on the bottom row scrolls in black",
         0x1F,
         1,
         25,
         {"x\n"},
         {{1, 24, "x", 0x1F}, {1, 25, Blank(80), 0x0F}},
         0x1F,
         2,
         25},
        {"LF above the bottom only moves", 0x1F, 4, 10, {"\n"}, {}, 0x1F, 4, 11},
        {"FF clears the window and homes", 0x1E, 10, 10, {"\f"}, {{1, 1, Blank(80), 0x1E, 25}}, 0x1E, 1, 1},
        {"BEL beeps and prints nothing", 0x07, 5, 5, {"\a"}, {}, 0x07, 5, 5, true},
        {"last column wraps at once",
         0x07,
         80,
         5,
         {"ab"},
         {{80, 5, "a", 0x07}, {1, 6, "b", 0x07}},
         0x07,
         2,
         6},
        {"backspace in the last column", 0x07, 80, 5, {"\b"}, {}, 0x07, 79, 5, false, StayInLastColumn},
        {"stay in last column",
         0x07,
         80,
         5,
         {"a"},
         {{80, 5, "a", 0x07}},
         0x07,
         80,
         5,
         false,
         StayInLastColumn},
        {"stay in last column, bottom row",
         0x07,
         80,
         25,
         {"a"},
         {{80, 24, "a", 0x07}, {1, 25, Blank(80), 0x07}},
         0x07,
         80,
         24,
         false,
         StayInLastColumn},

        // Sequences split over writes continue where the last write stopped.
        {"split SGR", 0x07, 1, 1, {Esc("[1;3"), "1mX"}, {{1, 1, "X", 0x0C}}, 0x0C, 2, 1},
        {"one byte per write", 0x07, 1, 1, {Esc(""), "[", "5", ";", "1", "0", "H"}, {}, 0x07, 10, 5},

        // Cursor positioning and moves.
        {"ESC[H homes", 0x07, 10, 10, {Esc("[H")}, {}, 0x07, 1, 1},
        {"ESC[;5H is column 5 of row 1", 0x07, 10, 10, {Esc("[;5H")}, {}, 0x07, 5, 1},
        {"ESC[row;colf", 0x07, 1, 1, {Esc("[12;40f")}, {}, 0x07, 40, 12},
        {"ESC[0;0H is home", 0x07, 10, 10, {Esc("[0;0H")}, {}, 0x07, 1, 1},
        {"H outside the screen stays", 0x07, 10, 10, {Esc("[30;90H")}, {}, 0x07, 10, 10},
        {"= and ? are ignored", 0x07, 1, 1, {Esc("[?5;1=0H")}, {}, 0x07, 10, 5},
        {"ESC[0A moves one up", 0x07, 5, 5, {Esc("[0A")}, {}, 0x07, 5, 4},
        {"ESC[99A clamps at row 1", 0x07, 5, 3, {Esc("[99A")}, {}, 0x07, 5, 1},
        {"ESC[99B past the bottom stays", 0x07, 5, 10, {Esc("[99B")}, {}, 0x07, 5, 10},
        {"B, C and D with counts", 0x07, 10, 10, {Esc("[3B"), Esc("[C"), Esc("[4D")}, {}, 0x07, 7, 13},
        {"ESC[99D clamps at column 1", 0x07, 10, 10, {Esc("[99D")}, {}, 0x07, 1, 10},
        {"C past column 255 does not wrap round", 0x07, 10, 10, {Esc("[250C")}, {}, 0x07, 10, 10},
        {"five-digit count beyond 16 bits", 0x07, 10, 10, {Esc("[99999B"), Esc("[99999A")}, {}, 0x07, 10, 1},
        {"moves are relative to the window",
         0x07,
         1,
         1,
         {Esc("[5;7H"), Esc("[2A")},
         {},
         0x07,
         7,
         3,
         false,
         StatusBarWindow},

        // Erase in display. Cleared cells take the current attribute.
        {"ESC[2J clears and homes", 0x1E, 10, 10, {Esc("[2J")}, {{1, 1, Blank(80), 0x1E, 25}}, 0x1E, 1, 1},
        {"ESC[J means 2", 0x1E, 10, 10, {Esc("[J")}, {{1, 1, Blank(80), 0x1E, 25}}, 0x1E, 1, 1},
        {"ESC[J with standard erase is 0",
         0x1E,
         41,
         12,
         {Esc("[J")},
         {{41, 12, Blank(40), 0x1E}, {1, 13, Blank(80), 0x1E, 13}},
         0x1E,
         41,
         12,
         false,
         StandardErase},
        {"ESC[0J clears below",
         0x1E,
         41,
         12,
         {Esc("[0J")},
         {{41, 12, Blank(40), 0x1E}, {1, 13, Blank(80), 0x1E, 13}},
         0x1E,
         41,
         12},
        {"ESC[0J on the last row", 0x1E, 41, 25, {Esc("[0J")}, {{41, 25, Blank(40), 0x1E}}, 0x1E, 41, 25},
        {"ESC[1J clears above",
         0x1E,
         41,
         12,
         {Esc("[1J")},
         {{1, 1, Blank(80), 0x1E, 11}, {1, 12, Blank(41), 0x1E}},
         0x1E,
         41,
         12},
        {"ESC[1J on row 1", 0x1E, 41, 1, {Esc("[1J")}, {{1, 1, Blank(41), 0x1E}}, 0x1E, 41, 1},
        {"ESC[3J does nothing", 0x1E, 41, 12, {Esc("[3J")}, {}, 0x1E, 41, 12},
        {"ESC[2J clears only the window",
         0x1E,
         10,
         10,
         {Esc("[2J")},
         {{1, 3, Blank(80), 0x1E, 23}},
         0x1E,
         1,
         1,
         false,
         StatusBarWindow},
        {"50 lines: ESC[0J from row 10 stops at row 25",
         0x1E,
         41,
         10,
         {Esc("[0J")},
         {{41, 10, Blank(40), 0x1E}, {1, 11, Blank(80), 0x1E, 15}},
         0x1E,
         41,
         10,
         false,
         FiftyLines},
        {"50 lines: ESC[0J from row 40 clears row 40 on and row 25",
         0x1E,
         41,
         40,
         {Esc("[0J")},
         {{41, 40, Blank(40), 0x1E}, {1, 25, Blank(80), 0x1E}},
         0x1E,
         41,
         40,
         false,
         FiftyLines},

        // Erase in line.
        {"ESC[K means 2", 0x1E, 41, 12, {Esc("[K")}, {{1, 12, Blank(80), 0x1E}}, 0x1E, 41, 12},
        {"ESC[K with standard erase is 0",
         0x1E,
         41,
         12,
         {Esc("[K")},
         {{41, 12, Blank(40), 0x1E}},
         0x1E,
         41,
         12,
         false,
         StandardErase},
        {"ESC[0K to the end", 0x1E, 41, 12, {Esc("[0K")}, {{41, 12, Blank(40), 0x1E}}, 0x1E, 41, 12},
        {"ESC[1K to the cursor", 0x1E, 41, 12, {Esc("[1K")}, {{1, 12, Blank(41), 0x1E}}, 0x1E, 41, 12},
        {"ESC[1K in the last column", 0x1E, 80, 12, {Esc("[1K")}, {{1, 12, Blank(80), 0x1E}}, 0x1E, 80, 12},
        {"ESC[1K at a narrow window's edge does not scroll",
         0x1E,
         40,
         25,
         {Esc("[1K")},
         {{1, 25, Blank(40), 0x1E}},
         0x1E,
         40,
         25,
         false,
         NarrowWindow},
        {"ESC[9K does nothing", 0x1E, 41, 12, {Esc("[9K")}, {}, 0x1E, 41, 12},

        // Graphic rendition: reverse, bold and blink are flags applied after
        // the colours, so they survive colour changes.
        {"ESC[m turns bold on", 0x07, 1, 1, {Esc("[m")}, {}, 0x0F, 1, 1},
        {"ESC[0m resets", 0x07, 1, 1, {Esc("[1;5;44m"), Esc("[0m")}, {}, 0x07, 1, 1},
        {"0;34;47 is blue on white", 0x07, 1, 1, {Esc("[0;34;47mX")}, {{1, 1, "X", 0x71}}, 0x71, 2, 1},
        {"then 7 reverses", 0x07, 1, 1, {Esc("[0;34;47m"), Esc("[7m")}, {}, 0x17, 1, 1},
        {"then 27 undoes it", 0x07, 1, 1, {Esc("[0;34;47m"), Esc("[7m"), Esc("[27m")}, {}, 0x71, 1, 1},
        {"1;31;44 is bright red on blue", 0x07, 1, 1, {Esc("[1;31;44m")}, {}, 0x1C, 1, 1},
        {"then 7 moves intensity to blink", 0x07, 1, 1, {Esc("[1;31;44m"), Esc("[7m")}, {}, 0xC9, 1, 1},
        {"then 27", 0x07, 1, 1, {Esc("[1;31;44m"), Esc("[7m"), Esc("[27m")}, {}, 0x9C, 1, 1},
        {"5;30 is blinking black", 0x07, 1, 1, {Esc("[5;30m")}, {}, 0x80, 1, 1},
        {"colour keeps bold", 0x07, 1, 1, {Esc("[1m"), Esc("[32m")}, {}, 0x0A, 1, 1},
        {"4 is bold, 6 is blink, 8 is black", 0x07, 1, 1, {Esc("[4m"), Esc("[6;8m")}, {}, 0x88, 1, 1},
        {"unknown codes change nothing", 0x1E, 1, 1, {Esc("[2;3;22;39;90m")}, {}, 0x1E, 1, 1},
        {"reverse clears blink", 0x07, 1, 1, {Esc("[1;7m")}, {}, 0x78, 1, 1, false, ReverseClearsBlink},
        {"reverse keeps blink by default", 0x07, 1, 1, {Esc("[1;7m")}, {}, 0xF8, 1, 1},
        {"digits past the fifth are dropped", 0x1E, 1, 1, {Esc("[0000031m")}, {}, 0x07, 1, 1},

        // Save and restore.
        {"save and restore", 0x07, 10, 5, {Esc("[s"), Esc("[20;30H"), Esc("[u")}, {}, 0x07, 10, 5},
        {"restore before any save", 0x07, 10, 5, {Esc("[u")}, {}, 0x07, 1, 1},
        {"saved position outlives other sequences",
         0x07,
         3,
         4,
         {Esc("[s"), Esc("[0m"), "abc", Esc("[u")},
         {{3, 4, "abc", 0x07}},
         0x07,
         3,
         4},

        // The mode command, when allowed: the BIOS clears the screen.
        {"mode command is ignored by default", 0x1E, 5, 5, {Esc("[=3h")}, {}, 0x1E, 5, 5},
        {"mode command sets the mode",
         0x1E,
         5,
         5,
         {Esc("[=3h")},
         {{1, 1, Blank(80), 0x07, 25}},
         0x1E,
         1,
         1,
         false,
         ModeChanges},
        {"mode outside 0-3 does nothing", 0x1E, 5, 5, {Esc("[7l")}, {}, 0x1E, 5, 5, false, ModeChanges},

        // Malformed and unknown sequences show as the bytes they were.
        {"ESC x", 0x07, 1, 1, {Esc("x")}, {{1, 1, Esc("x"), 0x07}}, 0x07, 3, 1},
        {"two separators in a row", 0x07, 1, 1, {Esc("[1;;2H")}, {{1, 1, Esc("[1;;2H"), 0x07}}, 0x07, 8, 1},
        {"sixth parameter: ten bytes kept",
         0x07,
         1,
         1,
         {Esc("[1;2;3;4;5;6m")},
         {{1, 1, Esc("[1;2;3;4;6m"), 0x07}},
         0x07,
         13,
         1},
        {"unknown final byte", 0x07, 1, 1, {Esc("[5z")}, {{1, 1, Esc("[5z"), 0x07}}, 0x07, 5, 1},
        {"unknown final, long sequence",
         0x07,
         1,
         1,
         {Esc("[123456789z")},
         {{1, 1, Esc("[12345678"), 0x07}},
         0x07,
         11,
         1},
        {"BEL inside a sequence", 0x07, 1, 1, {Esc("[\a")}, {{1, 1, Esc("["), 0x07}}, 0x07, 3, 1, true},
        {"FF inside a sequence clears", 0x1E, 5, 5, {Esc("[\f")}, {{1, 1, Blank(80), 0x1E, 25}}, 0x1E, 1, 1},
        {"split malformed sequence",
         0x07,
         1,
         1,
         {Esc("[1;"), ";2H"},
         {{1, 1, Esc("[1;;2H"), 0x07}},
         0x07,
         8,
         1},
    };
    // The replay rows count from the ESC. For the sixth parameter, ESC[1;2;3;4; is the ten bytes
    // kept, the 5 and its separator are lost, and 6m follows as text: twelve glyphs, so the cursor
    // ends in column 13. In the long unknown sequence ESC[12345678 is already ten, so 9 and z are
    // not shown and the cursor ends in column 11.
    return table;
}

class AnsiTable : public testing_support::SimulatedMachine {
protected:
    // The base class goes first, so that the emulator is initialised on a machine already set up.
    // This happens once per test; EveryRow repeats the last two steps for each row.
    void SetUp() override {
        SimulatedMachine::SetUp();
        kit::InitAnsi();
        speaker::ClearToneLog();
    }
};

// Reads video memory itself, not through the console under test. A cell is a word, character in
// the low byte and attribute in the high one: 41,12 on 80 columns is (11 * 80 + 40) * 2 = offset
// 1840. The video state is fetched on each call because a row may have changed the mode.
uint16_t Cell(int col, int row) {
    const bios::VideoState v = bios::Video();
    return ReadWord(v.segment, static_cast<uint16_t>(((row - 1) * v.columns + (col - 1)) * 2));
}

// Writes 022Eh straight into every cell of the current mode, inside the window or not, without
// going through the console's cursor or attribute.
void FillDots() {
    const bios::VideoState v = bios::Video();
    for (int i = 0; i < v.rows * v.columns; ++i)
        WriteWord(v.segment, static_cast<uint16_t>(i * 2), static_cast<uint16_t>(DOT_ATTR << 8 | DOT));
}

// Looks for the first tone of kit::Beep, 400 Hz; the 300 Hz one after it is not checked. The log
// must be cleared before each row, or an earlier row's beep would count.
bool Beeped() {
    for (const speaker::Tone& t : speaker::ToneLog())
        if (t.hz == 400) return true;
    return false;
}

// Comparing these strings instead of the bytes makes a failed check read 1Eh, where gtest would
// print a uint8_t as a character.
std::string Hex(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02Xh", v);
    return s;
}

// Every row with direct video writes, then again through the BIOS video
// services, which the console uses when a program hooks interrupt 10h.
TEST_F(AnsiTable, EveryRow) {
    for (const bool direct : {true, false})
        for (const Case& c : Table()) {
            SCOPED_TRACE(std::string("row \"") + c.name + "\"" + (direct ? "" : ", BIOS writes"));
            // Setups change the window, the mode and the emulator's options, and some rows save a
            // cursor. Each row therefore starts on a rebooted machine with a fresh emulator;
            // "restore before any save" expects 1,1 and would fail on a position left by the row
            // before it.
            Reboot();
            kit::InitAnsi();
            speaker::ClearToneLog();
            // Chosen anew for each row, after the reboot, so that the restart cannot undo it.
            console::SetDirectVideo(direct);
            // Has to follow InitAnsi, so that its options stand, and precede FillDots, which fills
            // the screen of whatever mode it sets.
            if (c.setup) c.setup();
            FillDots();
            // Attribute and cursor come after the setup, since a change of mode or window can move
            // the cursor. The position is relative to the window.
            console::SetTextAttr(c.attr);
            console::GotoXY(c.col, c.row);
            for (const std::string& w : c.writes)
                kit::AnsiWrite(w);

            // Asked for after the writes, because the mode command may have changed the screen's
            // size.
            const int rows = console::ScreenRows(), cols = console::ScreenColumns();
            // The expected screen starts as all dots and the row's cells are laid over it, so a
            // stray write anywhere fails. The index counts from 0: 41,12 on 80 columns is 11 * 80
            // + 40 = 920.
            std::vector<uint16_t> want(static_cast<std::size_t>(rows * cols), DOT_ATTR << 8 | DOT);
            for (const Cells& s : c.cells)
                for (int r = 0; r < s.rows; ++r)
                    for (std::size_t i = 0; i < s.text.size(); ++i)
                        want[static_cast<std::size_t>((s.row + r - 1) * cols + s.col - 1) + i] =
                            static_cast<uint16_t>(s.attr << 8 | static_cast<uint8_t>(s.text[i]));
            // Stops after five differing cells; a missed clear would otherwise report up to 2000
            // on an 80 x 25 screen.
            int wrong = 0;
            for (int row = 1; row <= rows && wrong < 5; ++row)
                for (int col = 1; col <= cols && wrong < 5; ++col) {
                    const uint16_t got = Cell(col, row),
                                   w = want[static_cast<std::size_t>((row - 1) * cols + col - 1)];
                    if (got != w) {
                        ++wrong;
                        ADD_FAILURE() << "cell " << col << "," << row << ": got '"
                                      << static_cast<char>(got & 0xFF) << "' " << Hex(got >> 8) << ", want '"
                                      << static_cast<char>(w & 0xFF) << "' " << Hex(w >> 8);
                    }
                }
            EXPECT_EQ(Hex(console::TextAttr()), Hex(c.endAttr)) << "attribute";
            EXPECT_EQ(console::WhereX(), c.endCol) << "column";
            EXPECT_EQ(console::WhereY(), c.endRow) << "row";
            EXPECT_EQ(Beeped(), c.beep) << "beep";
            // A parser still inside a sequence would take the next plain text as part of it, which
            // neither the cells nor the cursor of this row would show.
            EXPECT_EQ(kit::AnsiEmulator.State, kit::AnsiParseState::Normal) << "parser left mid-sequence";
        }
}

// The mode command sets the erase width with the mode: 40 columns for modes 0
// and 1, 80 for 2 and 3.
TEST_F(AnsiTable, ModeCommandSetsTheEraseWidth) {
    // Mode changes are off by default, so without this the first command would be ignored.
    kit::AnsiEmulator.AnsiNoModeChange = false;
    kit::AnsiWrite(Esc("[=1h"));
    EXPECT_EQ(kit::AnsiEmulator.AnsiScreenWidth, 40);
    // The final byte l sets a mode just as h does. Going back from 40 shows that the width follows
    // each command.
    kit::AnsiWrite(Esc("[=2l"));
    EXPECT_EQ(kit::AnsiEmulator.AnsiScreenWidth, 80);
    kit::AnsiEmulator.AnsiNoModeChange = true;
    // Mode 0 would make the width 40, so a width still at 80 proves that a refused command leaves
    // it alone too. The = may be missing, as the parser ignores it.
    kit::AnsiWrite(Esc("[0h"));
    EXPECT_EQ(kit::AnsiEmulator.AnsiScreenWidth, 80);
}

// The rendition flags outlive a reset of the parser; only SGR 0 clears them.
TEST_F(AnsiTable, ResetKeepsRenditionAndSavedCursor) {
    // Away from home, because a restore with nothing saved goes to 1,1 and could pass for a kept
    // position.
    console::GotoXY(7, 9);
    // Saves the cursor, turns bold and blink on, and breaks off inside a third sequence, so the
    // reset finds a parameter half read.
    kit::AnsiWrite(Esc("[s") + Esc("[1;5m") + Esc("[3"));
    kit::AnsiReset();
    EXPECT_EQ(kit::AnsiEmulator.State, kit::AnsiParseState::Normal);
    kit::AnsiWrite("1m");  // plain text now, not the end of the sequence
    // Grey 7 with bold 08h and blink 80h. Had the reset not dropped the pending 3, "1m" would have
    // completed ESC[31m and the result would be red, 8Ch.
    EXPECT_EQ(console::TextAttr(), 0x8F);
    kit::AnsiWrite(Esc("[32m"));
    // Green 2 with both flags added again: they were kept through the reset, not merely left over
    // in the old attribute.
    EXPECT_EQ(console::TextAttr(), 0x8A);
    kit::AnsiWrite(Esc("[u"));
    // Printing "1m" had moved the cursor on to column 9, so column 7 can only come from the saved
    // position.
    EXPECT_EQ(console::WhereX(), 7);
    EXPECT_EQ(console::WhereY(), 9);
}

}  // namespace
