// The terminal renderer on small screens, drawn into a string: colours,
// glyphs, the cursor, and that a frame sends only the cells that changed.

#include "pc/terminal/render_internal.h"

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
        {0x07, false, "\x1b[0;37;40m"},    // light grey on black
        {0x1E, false, "\x1b[0;93;44m"},    // yellow on blue
        {0x4F, false, "\x1b[0;97;41m"},    // white on red
        {0x06, false, "\x1b[0;33;40m"},    // brown
        {0x08, false, "\x1b[0;90;40m"},    // dark grey
        {0x2D, false, "\x1b[0;95;42m"},    // light magenta on green
        {0x63, false, "\x1b[0;36;43m"},    // cyan on brown
        {0x9B, false, "\x1b[0;96;44;5m"},  // blinking light cyan on blue
        {0x07, true, "\x1b[0;37;40m"},     // monochrome normal
        {0x0F, true, "\x1b[0;97;40m"},     // bright
        {0x01, true, "\x1b[0;37;40;4m"},   // underline
        {0x09, true, "\x1b[0;97;40;4m"},   // bright underline
        {0x70, true, "\x1b[0;30;47m"},     // reverse
        {0x00, true, "\x1b[0;30;40m"},     // invisible
        {0x87, true, "\x1b[0;37;40;5m"},   // blinking
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "attr " << std::hex << int(r.attr) << (r.mono ? " mono" : " colour"));
        EXPECT_EQ(Visible(AttributeSgr(r.attr, r.mono)), Visible(r.sgr));
    }
}

TEST(TerminalRender, FirstFrameDrawsEveryCellWithGlyphsAndColours) {
    SmallScreen s(2, 3);
    s.Put(0, 0, 0xC9, 0x1E);  // ╔
    s.Put(0, 1, 0xCD, 0x1E);  // ═
    s.Put(1, 2, 0x82, 0x4F);  // é
    s.Put(1, 0, 0x00, 0x07);  // NUL shows as a space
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

const std::string NOTICE_SGR = "\x1b[0;30;47m";

// The notice a small terminal's last row shows, cut to its width.
std::string Notice(const std::string& text, std::size_t width) {
    std::string line = text;
    line.resize(width, ' ');
    return NOTICE_SGR + line;
}

TEST(TerminalRender, SmallerTerminalFollowsTheCursorAndSaysTheSizeNeeded) {
    // Five rows of four columns, each cell naming its row; the terminal has
    // three rows: two for the screen and the notice.
    SmallScreen s(5, 4);
    for (int row = 0; row < 5; ++row)
        s.Put(row, 0, static_cast<uint8_t>('0' + row), 0x07);
    s.image.cursor = {.column = 1, .row = 0, .visible = true, .block = false};
    ScreenRenderer r;
    r.SetHostSize(3, 4);
    const std::string first = s.Render(r);
    EXPECT_EQ(Visible(first), Visible(CLEAR + HIDE + "\x1b[1;1H\x1b[0;37;40m0   \x1b[2;1H1   \x1b[3;1H" +
                                      Notice("This", 4) + "\x1b[1;2H" + UNDERLINE_CURSOR + SHOW));
    EXPECT_EQ(first.find("This screen needs 4x5; the terminal is 4x3."), std::string::npos)
        << "cut to the width";

    struct Step {
        int cursorRow;
        const char* shown;  // the rows' names, top to bottom
        int cursorOnTerminal;
    };
    // Down one row at a time past the bottom, then back up past the top:
    // the view moves only as far as keeps the cursor in it.
    const Step steps[] = {{1, "", 2}, {2, "12", 2}, {4, "34", 2}, {3, "", 1}, {2, "23", 1}, {0, "01", 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "cursor on row " << step.cursorRow);
        s.image.cursor.row = step.cursorRow;
        const std::string out = s.Render(r);
        std::string expected;
        if (*step.shown) {
            // Every cell of the view again, in place; no clearing.
            expected = HIDE + "\x1b[1;1H" + step.shown[0] + "   \x1b[2;1H" + step.shown[1] + "   \x1b[3;1H" +
                       Notice("This", 4) + "\x1b[" + std::to_string(step.cursorOnTerminal) + ";2H" + SHOW;
            expected.insert(HIDE.size() + 6, "\x1b[0;37;40m");
        } else {
            expected = "\x1b[" + std::to_string(step.cursorOnTerminal) + ";2H";
        }
        EXPECT_EQ(Visible(out), Visible(expected));
    }
    // Changes outside the view send nothing.
    s.Put(4, 3, 'x', 0x07);
    EXPECT_EQ(s.Render(r), "");
}

TEST(TerminalRender, NarrowerTerminalFollowsTheCursorAcross) {
    SmallScreen s(1, 6);
    for (int column = 0; column < 6; ++column)
        s.Put(0, column, static_cast<uint8_t>('a' + column), 0x07);
    s.image.cursor = {.column = 5, .row = 0, .visible = true, .block = false};
    ScreenRenderer r;
    // Room for the notice below the screen's one row.
    r.SetHostSize(3, 4);
    const std::string out = s.Render(r);
    EXPECT_EQ(Visible(out), Visible(CLEAR + HIDE + "\x1b[1;1H\x1b[0;37;40mcdef\x1b[2;1H" + Notice("This", 4) +
                                    "\x1b[1;4H" + UNDERLINE_CURSOR + SHOW));
    s.image.cursor.column = 0;
    EXPECT_NE(s.Render(r).find("\x1b[1;1H\x1b[0;37;40mabcd"), std::string::npos);
}

TEST(TerminalRender, RowsAboveTheTextWindowStayInView) {
    // A bar on the first row; the terminal shows three of six rows.
    SmallScreen s(6, 4);
    for (int row = 0; row < 6; ++row)
        s.Put(row, 0, static_cast<uint8_t>('0' + row), 0x07);
    s.image.keptRows = 1;
    s.image.cursor = {.column = 1, .row = 5, .visible = true, .block = false};
    ScreenRenderer r;
    r.SetHostSize(4, 4);
    const std::string out = s.Render(r);
    EXPECT_EQ(Visible(out),
              Visible(CLEAR + HIDE + "\x1b[1;1H\x1b[0;37;40m0   \x1b[2;1H4   \x1b[3;1H5   \x1b[4;1H" +
                      Notice("This", 4) + "\x1b[3;2H" + UNDERLINE_CURSOR + SHOW));
    // The bar taken away: the view follows with all its rows.
    s.image.keptRows = 0;
    EXPECT_NE(s.Render(r).find("\x1b[1;1H\x1b[0;37;40m3   \x1b[2;1H4   \x1b[3;1H5   "), std::string::npos);
    // A terminal that holds the whole screen shows it as it is, without a
    // notice.
    r.SetHostSize(6, 4);
    const std::string whole = s.Render(r);
    EXPECT_EQ(whole.find("This"), std::string::npos);
    EXPECT_NE(whole.find("\x1b[1;1H\x1b[0;37;40m0   \x1b[2;1H1   "), std::string::npos) << Visible(whole);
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

}  // namespace

}  // namespace pc::terminal
