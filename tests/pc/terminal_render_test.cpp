// The terminal renderer on small screens, drawn into a string: colours,
// glyphs, the cursor, and that a frame sends only the cells that changed.

#include "pc/terminal_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc::terminal {

namespace {

const std::string CLEAR = "\x1b[0m\x1b[2J";
const std::string HIDE = "\x1b[?25l";
const std::string SHOW = "\x1b[?25h";
const std::string UNDERLINE_CURSOR = "\x1b[3 q";
const std::string BLOCK_CURSOR = "\x1b[1 q";

// A screen of rows x columns cells, all blank in light grey on black.
struct SmallScreen {
    SmallScreen(int rows, int columns) : cells(static_cast<std::size_t>(rows * columns * 2)) {
        image.rows = rows;
        image.columns = columns;
        for (std::size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
        image.cells = cells.data();
    }
    void Put(int row, int column, uint8_t ch, uint8_t attr) {
        const std::size_t i = static_cast<std::size_t>((row * image.columns + column) * 2);
        cells[i] = ch;
        cells[i + 1] = attr;
    }
    std::string Render(ScreenRenderer& r) {
        std::string out;
        r.Render(image, out);
        return out;
    }
    std::vector<uint8_t> cells;
    ScreenImage image;
};

std::string Visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        out += c == 0x1B ? std::string("\\e") : std::string(1, static_cast<char>(c));
    return out;
}

TEST(TerminalRender, AttributesToSgr) {
    struct Row {
        uint8_t attr;
        bool mono;
        const char* sgr;
    };
    const Row rows[] = {
        {0x07, false, "\x1b[0;37;40m"},   // light grey on black
        {0x1E, false, "\x1b[0;93;44m"},   // yellow on blue
        {0x4F, false, "\x1b[0;97;41m"},   // white on red
        {0x06, false, "\x1b[0;33;40m"},   // brown
        {0x08, false, "\x1b[0;90;40m"},   // dark grey
        {0x2D, false, "\x1b[0;95;42m"},   // light magenta on green
        {0x63, false, "\x1b[0;36;43m"},   // cyan on brown
        {0x9B, false, "\x1b[0;96;44;5m"}, // blinking light cyan on blue
        {0x07, true, "\x1b[0;37;40m"},    // monochrome normal
        {0x0F, true, "\x1b[0;97;40m"},    // bright
        {0x01, true, "\x1b[0;37;40;4m"},  // underline
        {0x09, true, "\x1b[0;97;40;4m"},  // bright underline
        {0x70, true, "\x1b[0;30;47m"},    // reverse
        {0x00, true, "\x1b[0;30;40m"},    // invisible
        {0x87, true, "\x1b[0;37;40;5m"},  // blinking
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "attr " << std::hex << int(r.attr) << (r.mono ? " mono" : " colour"));
        EXPECT_EQ(Visible(AttributeSgr(r.attr, r.mono)), Visible(r.sgr));
    }
}

TEST(TerminalRender, FirstFrameDrawsEveryCellWithGlyphsAndColours) {
    SmallScreen s(2, 3);
    s.Put(0, 0, 0xC9, 0x1E); // ╔
    s.Put(0, 1, 0xCD, 0x1E); // ═
    s.Put(1, 2, 0x82, 0x4F); // é
    s.Put(1, 0, 0x00, 0x07); // NUL shows as a space
    s.image.cursor = {.column = 1, .row = 1, .visible = true, .block = false};
    ScreenRenderer r;
    const std::string expected = CLEAR + HIDE +
                                 "\x1b[1;1H\x1b[0;93;44m╔═\x1b[0;37;40m \x1b[2;1H  \x1b[0;97;41mé" +
                                 "\x1b[2;2H" + UNDERLINE_CURSOR + SHOW;
    EXPECT_EQ(Visible(s.Render(r)), Visible(expected));
}

TEST(TerminalRender, LaterFramesSendOnlyChangedCells) {
    SmallScreen s(3, 4);
    s.image.cursor = {.column = 0, .row = 0, .visible = true, .block = false};
    ScreenRenderer r;
    s.Render(r);
    EXPECT_EQ(s.Render(r), "") << "nothing changed, nothing sent";

    s.Put(1, 1, 'X', 0x4F);
    s.Put(2, 3, 'Y', 0x4F);
    EXPECT_EQ(Visible(s.Render(r)), Visible(HIDE + "\x1b[2;2H\x1b[0;97;41mX\x1b[3;4HY\x1b[1;1H" + SHOW));

    // Adjacent changed cells go out as one run with one position; a cell
    // whose attribute alone changed is sent again.
    s.Put(0, 1, 'a', 0x07);
    s.Put(0, 2, 'b', 0x07);
    s.Put(1, 1, 'X', 0x1F);
    EXPECT_EQ(Visible(s.Render(r)),
              Visible(HIDE + "\x1b[1;2H\x1b[0;37;40mab\x1b[2;2H\x1b[0;97;44mX\x1b[1;1H" + SHOW));
    EXPECT_EQ(s.Render(r), "");
}

TEST(TerminalRender, CursorMovesAndChangesShapeAlone) {
    SmallScreen s(2, 2);
    s.image.cursor = {.column = 0, .row = 0, .visible = true, .block = false};
    ScreenRenderer r;
    s.Render(r);
    s.image.cursor = {.column = 1, .row = 1, .visible = true, .block = false};
    EXPECT_EQ(Visible(s.Render(r)), Visible("\x1b[2;2H"));
    s.image.cursor.block = true;
    EXPECT_EQ(Visible(s.Render(r)), Visible(BLOCK_CURSOR));
    s.image.cursor.visible = false;
    EXPECT_EQ(Visible(s.Render(r)), Visible(HIDE));
    // Drawing with the cursor hidden does not show it.
    s.Put(0, 0, 'z', 0x07);
    EXPECT_EQ(Visible(s.Render(r)), Visible("\x1b[1;1Hz"));
    s.image.cursor.visible = true;
    EXPECT_EQ(Visible(s.Render(r)), Visible("\x1b[2;2H" + SHOW));
}

TEST(TerminalRender, SmallerTerminalShowsTheTopLeftCorner) {
    SmallScreen s(3, 4);
    s.Put(0, 1, 'a', 0x07);
    s.Put(0, 3, 'b', 0x07); // beyond the terminal's two columns
    s.Put(2, 0, 'c', 0x07); // beyond its two rows
    s.image.cursor = {.column = 2, .row = 0, .visible = true, .block = false};
    ScreenRenderer r;
    r.SetHostSize(2, 2);
    const std::string out = s.Render(r);
    EXPECT_EQ(Visible(out), Visible(CLEAR + HIDE + "\x1b[1;1H\x1b[0;37;40m a\x1b[2;1H  "))
        << "cursor outside stays hidden";
    // Changes outside the visible part send nothing.
    s.Put(2, 3, 'd', 0x07);
    EXPECT_EQ(s.Render(r), "");
    // A larger terminal redraws everything.
    r.SetHostSize(3, 4);
    const std::string grown = s.Render(r);
    EXPECT_EQ(grown.rfind(CLEAR, 0), 0u);
    EXPECT_NE(grown.find("c  d"), std::string::npos) << Visible(grown);
    EXPECT_NE(grown.find("\x1b[1;3H" + UNDERLINE_CURSOR + SHOW), std::string::npos) << Visible(grown);
}

TEST(TerminalRender, NewScreenSizeOrInvalidateRedrawsAll) {
    SmallScreen s(2, 2);
    ScreenRenderer r;
    s.Render(r);
    r.Invalidate();
    EXPECT_EQ(s.Render(r).rfind(CLEAR, 0), 0u);
    SmallScreen taller(3, 2);
    EXPECT_EQ(taller.Render(r).rfind(CLEAR, 0), 0u);
    EXPECT_EQ(taller.Render(r), "");
}

TEST(TerminalRender, PositionIsSetAgainAfterGlyphsThatMayBeWide) {
    // ♥ has an emoji form some terminals draw two cells wide; the next cell
    // must not land one column late.
    SmallScreen s(1, 3);
    s.image.cursor.visible = false;
    ScreenRenderer r;
    s.Render(r);
    s.Put(0, 0, 0x03, 0x0C);
    s.Put(0, 1, 'A', 0x0C);
    EXPECT_EQ(Visible(s.Render(r)), Visible("\x1b[1;1H\x1b[0;91;40m♥\x1b[1;2HA"));
}

} // namespace

} // namespace pc::terminal
