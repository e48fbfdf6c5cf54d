// The ANSI emulator against an independent terminal emulator, libvterm: our
// own screens (boxes, colour bars, cursor moves and erases, scrolling) must
// come out the same, cell for cell, in glyph and colour, with bold as the
// bright foreground. Where the DOS console driver behaviour we follow and
// libvterm's VT100 behaviour part, the difference is asserted on both sides
// below, so it stays known. Save and restore (CSI s and u) mean other things
// to libvterm and are checked in the emulator's own table only.
//
// Built with libvterm when the distribution's package is installed; without
// it the comparison is skipped.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "kit/screen/ansi.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

#if ZARNEX_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;

// A cell as the eye sees it: glyph, foreground 0-15 in ANSI order (8 and up
// bright), background, blink. A blank shows no foreground and no blink.
struct Shown {
    char32_t ch = U' ';
    int fg = 7, bg = 0;
    bool blink = false;
    friend bool operator==(const Shown&, const Shown&) = default;
};

Shown Seen(char32_t ch, int fg, int bg, bool blink) {
    if (ch == U' ' || ch == 0) return {U' ', 0, bg, false};
    return {ch, fg, bg, blink};
}

std::string Describe(const Shown& s) {
    std::string out = "'";
    base::AppendUtf8(out, s.ch);
    char rest[32];
    std::snprintf(rest, sizeof rest, "' %d/%d%s", s.fg, s.bg, s.blink ? " blink" : "");
    return out + rest;
}

struct Screen {
    Shown cells[ROWS][COLUMNS];
    int col = 1, row = 1;  // cursor, 1-based
};

std::string CursorText(const Screen& s) {
    return std::to_string(s.col) + "," + std::to_string(s.row);
}

std::string Fixture(const std::string& name) {
    return testing_support::ReadFile(testing_support::SourcePath("tests/kit/fixtures/ansi/" + name));
}

// PC colours and ANSI colours number red and blue the other way round.
constexpr int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

Screen OurScreen() {
    Screen s;
    const pc::bios::VideoState v = pc::bios::Video();
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            const uint16_t cell = pc::ReadWord(v.segment, static_cast<uint16_t>((r * v.columns + c) * 2));
            const uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
            s.cells[r][c] = Seen(ch == 0 ? U' ' : base::Cp437ToUnicode(ch), PC_TO_ANSI[attr & 7] | (attr & 8),
                                 PC_TO_ANSI[(attr >> 4) & 7], (attr & 0x80) != 0);
        }
    s.col = pc::console::WhereX();
    s.row = pc::console::WhereY();
    return s;
}

// The emulator on a fresh 80 x 25 screen in grey on black, one byte per
// write, as display files reach it.
Screen Ours(const std::string& bytes) {
    kit::InitAnsi();
    pc::console::SetTextAttr(0x07);
    pc::console::ClearScreen();
    for (const char b : bytes)
        kit::AnsiWriteChar(static_cast<uint8_t>(b));
    return OurScreen();
}

class AnsiReference : public testing_support::SimulatedMachine {};

#if ZARNEX_HAVE_VTERM

// libvterm reads UTF-8: the glyphs go over as their Unicode forms, the
// control bytes as they are.
std::string ToUtf8(const std::string& pc) {
    std::string out;
    for (const char c : pc) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x20) {
            out += c;
        } else {
            base::AppendUtf8(out, base::Cp437ToUnicode(b));
        }
    }
    return out;
}

int VtermColour(const VTermColor& c, int fallback) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    ADD_FAILURE() << "libvterm gave an RGB colour";
    return -1;
}

Screen Theirs(const std::string& bytes) {
    VTerm* vt = vterm_new(ROWS, COLUMNS);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string utf8 = ToUtf8(bytes);
    vterm_input_write(vt, utf8.data(), utf8.size());
    Screen s;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            int fg = VtermColour(cell.fg, 7), bg = VtermColour(cell.bg, 0);
            if (cell.attrs.bold && fg < 8) fg += 8;
            if (cell.attrs.reverse) std::swap(fg, bg);
            s.cells[r][c] = Seen(cell.chars[0], fg, bg, cell.attrs.blink);
        }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    s.col = pos.col + 1;
    s.row = pos.row + 1;
    vterm_free(vt);
    return s;
}

TEST_F(AnsiReference, FixtureScreensMatchLibvterm) {
    for (const char* name : {"boxes.ans", "colour_bars.ans", "cursor_dance.ans", "scrolling_news.ans"}) {
        SCOPED_TRACE(name);
        const std::string bytes = Fixture(name);
        ASSERT_FALSE(bytes.empty()) << "fixture missing";
        const Screen ours = Ours(bytes), theirs = Theirs(bytes);
        int wrong = 0;
        for (int r = 0; r < ROWS && wrong < 8; ++r)
            for (int c = 0; c < COLUMNS && wrong < 8; ++c)
                if (!(ours.cells[r][c] == theirs.cells[r][c])) {
                    ++wrong;
                    ADD_FAILURE() << "cell " << c + 1 << "," << r + 1 << ": ours "
                                  << Describe(ours.cells[r][c]) << ", libvterm "
                                  << Describe(theirs.cells[r][c]);
                }
        EXPECT_EQ(CursorText(ours), CursorText(theirs)) << "cursor";
    }
}

// Where the two part on purpose. Each row names a cell to look at (or none)
// and what each side shows there and where its cursor ends.
TEST_F(AnsiReference, KnownDifferences) {
    struct Case {
        const char* name;
        std::string input;
        int col, row;
        const char* ours;
        const char* theirs;
        const char* oursCursor;
        const char* theirsCursor;
    };
    const std::string E = "\x1b[";
    const Case cases[] = {
        // A missing erase parameter is 2, the whole line or screen; VT100 reads 0.
        {"K without a parameter", "abcdef" + E + "1;3H" + E + "K", 1, 1, "' ' 0/0", "'a' 7/0", "3,1", "3,1"},
        {"J without a parameter", "abc" + E + "2;2H" + E + "J", 1, 1, "' ' 0/0", "'a' 7/0", "1,1", "2,2"},
        // The empty parameter counts as 1: bold, not a reset.
        {"ESC[m turns bold on", E + "mx", 1, 1, "'x' 15/0", "'x' 7/0", "2,1", "2,1"},
        // The cursor wraps as soon as column 80 is written, so the bottom
        // right cell scrolls the screen; libvterm holds the wrap until the
        // next glyph.
        {"wrap after column 80", E + "1;80Hx", 80, 1, "'x' 7/0", "'x' 7/0", "1,2", "80,1"},
        {"bottom right cell scrolls", E + "25;80Hx", 80, 24, "'x' 7/0", "' ' 0/0", "1,25", "80,25"},
        // Erasing the screen homes the cursor.
        {"ESC[2J homes", E + "5;5H" + E + "2J", 0, 0, "", "", "1,1", "5,5"},
        // A move past the edge is ignored rather than stopped at the edge.
        {"down past the bottom", E + "10;10H" + E + "99B", 0, 0, "", "", "10,10", "10,25"},
        {"position past the right edge", E + "3;200H", 0, 0, "", "", "1,1", "80,3"},
        // A line scrolled in by LF comes up black; libvterm fills it with
        // the current background.
        {"LF scrolls in black", E + "44m" + E + "25;1H\n", 1, 25, "' ' 0/0", "' ' 0/4", "1,25", "1,25"},
        // Reverse swaps the attribute's nibbles, so intensity and blink trade
        // places: bold reversed comes out as blinking dark grey on grey.
        {"bold reversed", E + "1;7mx", 1, 1, "'x' 8/7 blink", "'x' 0/15", "2,1", "2,1"},
        {"blink reversed", E + "5;7mx", 1, 1, "'x' 8/7 blink", "'x' 0/7 blink", "2,1", "2,1"},
        // A sequence the emulator does not know is shown as its characters.
        {"unknown sequence", E + "5z", 1, 1, "'\u2190' 7/0", "' ' 0/0", "5,1", "1,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("row \"") + c.name + "\"");
        Reboot();
        const Screen ours = Ours(c.input), theirs = Theirs(c.input);
        if (c.col != 0) {
            EXPECT_EQ(Describe(ours.cells[c.row - 1][c.col - 1]), c.ours) << "ours";
            EXPECT_EQ(Describe(theirs.cells[c.row - 1][c.col - 1]), c.theirs) << "libvterm";
        }
        EXPECT_EQ(CursorText(ours), c.oursCursor) << "our cursor";
        EXPECT_EQ(CursorText(theirs), c.theirsCursor) << "libvterm's cursor";
    }
}

#else

TEST_F(AnsiReference, FixtureScreensMatchLibvterm) {
    GTEST_SKIP() << "libvterm not installed (scripts/setup installs libvterm-dev)";
}

#endif

// Whatever the reference, a screen fed one byte per write and fed in texts of
// up to 255 bytes must come out the same: the parser keeps its place between
// writes.
TEST_F(AnsiReference, FixtureScreensDoNotDependOnHowTheyAreSplit) {
    for (const char* name : {"boxes.ans", "colour_bars.ans", "cursor_dance.ans", "scrolling_news.ans"}) {
        SCOPED_TRACE(name);
        const std::string bytes = Fixture(name);
        const Screen single = Ours(bytes);
        kit::InitAnsi();
        pc::console::SetTextAttr(0x07);
        pc::console::ClearScreen();
        for (std::size_t i = 0; i < bytes.size(); i += 255)
            kit::AnsiWrite(base::Text(std::string_view(bytes).substr(i, 255)));
        const Screen chunked = OurScreen();
        int wrong = 0;
        for (int r = 0; r < ROWS && wrong < 8; ++r)
            for (int c = 0; c < COLUMNS && wrong < 8; ++c)
                if (!(single.cells[r][c] == chunked.cells[r][c])) {
                    ++wrong;
                    ADD_FAILURE() << "cell " << c + 1 << "," << r + 1 << ": one byte a write "
                                  << Describe(single.cells[r][c]) << ", in texts "
                                  << Describe(chunked.cells[r][c]);
                }
        EXPECT_EQ(CursorText(single), CursorText(chunked));
    }
}

}  // namespace
