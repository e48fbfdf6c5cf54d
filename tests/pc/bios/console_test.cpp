// The local console: window, cursor, wrap and scroll, clears, text modes, and
// the BIOS write path against the direct one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace {

using namespace pc;

// Screen coordinates are 1-based here, as the console's window is.
uint16_t ScreenCell(int col, int row) {
    const bios::VideoState v = bios::Video();
    return ReadWord(v.segment, static_cast<uint16_t>(((row - 1) * v.columns + (col - 1)) * 2));
}
uint8_t Char(int col, int row) {
    return static_cast<uint8_t>(ScreenCell(col, row));
}
uint8_t Attr(int col, int row) {
    return static_cast<uint8_t>(ScreenCell(col, row) >> 8);
}

std::string RowText(int row, int from = 1, int to = 80) {
    std::string s;
    for (int col = from; col <= to; ++col)
        s += static_cast<char>(Char(col, row));
    return s;
}

// Fills the screen with '.' in attribute 02h, so untouched cells show.
void Dots() {
    const bios::VideoState v = bios::Video();
    for (int i = 0; i < v.rows * v.columns; ++i)
        WriteWord(v.segment, static_cast<uint16_t>(i * 2), 0x022E);
}

class Console : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        speaker::ClearToneLog();
    }
};

TEST_F(Console, WritesWrapAtTheWindowEdgeAndScrollTheWindow) {
    Dots();
    console::SetWindow(11, 5, 20, 8); // 10 columns, 4 rows
    console::SetTextAttr(0x1F);
    console::Write("0123456789abcdefghijKLMNOPQRSTuvwxyz+-*/");
    // Four full rows, the cursor wrapped to a fifth: the window scrolled once.
    EXPECT_EQ(RowText(5, 11, 20), "abcdefghij");
    EXPECT_EQ(RowText(6, 11, 20), "KLMNOPQRST");
    EXPECT_EQ(RowText(7, 11, 20), "uvwxyz+-*/");
    EXPECT_EQ(RowText(8, 11, 20), "          ");
    EXPECT_EQ(Attr(11, 8), 0x1F); // the new line in the current attribute
    EXPECT_EQ(console::WhereX(), 1);
    EXPECT_EQ(console::WhereY(), 4);
    // Nothing outside the window moved.
    EXPECT_EQ(RowText(4, 1, 80), std::string(80, '.'));
    EXPECT_EQ(RowText(5, 1, 10), std::string(10, '.'));
    EXPECT_EQ(RowText(5, 21, 80), std::string(60, '.'));
    EXPECT_EQ(RowText(9, 1, 80), std::string(80, '.'));
    EXPECT_EQ(Attr(10, 5), 0x02);
}

TEST_F(Console, ControlCodes) {
    console::SetWindow(11, 5, 20, 8);
    console::Write("abc\ndef");
    EXPECT_EQ(RowText(5, 11, 13), "abc");
    EXPECT_EQ(RowText(6, 14, 16), "def"); // LF keeps the column
    console::Write("\r");
    EXPECT_EQ(console::WhereX(), 1);
    // BS never leaves the window and erases nothing.
    console::Write("\b\b");
    EXPECT_EQ(console::WhereX(), 1);
    console::Write("XY\b");
    EXPECT_EQ(console::WhereX(), 2);
    EXPECT_EQ(RowText(6, 11, 12), "XY");
    // LF on the bottom row scrolls.
    console::GotoXY(3, 4);
    console::Write("z\n");
    EXPECT_EQ(console::WhereY(), 4);
    EXPECT_EQ(Char(13, 7), 'z');
    console::WriteLine("end");
    EXPECT_EQ(console::WhereX(), 1);
    EXPECT_EQ(console::WhereY(), 4);
    EXPECT_EQ(RowText(7, 14, 16), "end");
    EXPECT_EQ(Char(13, 6), 'z');
}

TEST_F(Console, BellSoundsAndWritesNothing) {
    Dots();
    console::GotoXY(5, 5);
    console::WriteChar(0x07);
    EXPECT_EQ(Char(5, 5), '.');
    EXPECT_EQ(console::WhereX(), 5);
    const std::vector<speaker::Tone>& log = speaker::ToneLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_GT(log[0].hz, 0);
    EXPECT_EQ(log[1].hz, 0);
    EXPECT_GT(log[1].startUs, log[0].startUs);
}

TEST_F(Console, GotoOutsideTheWindowIsIgnored) {
    console::SetWindow(11, 5, 20, 8);
    struct Row {
        uint8_t col, row;
        bool moves;
    };
    const Row rows[] = {
        {1, 1, true},   {10, 4, true}, {0, 1, false},     {1, 0, false},
        {11, 1, false}, {1, 5, false}, {255, 255, false}, {246, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "to " << int(row.col) << "," << int(row.row));
        console::GotoXY(4, 2);
        console::GotoXY(row.col, row.row);
        EXPECT_EQ(console::WhereX(), row.moves ? row.col : 4);
        EXPECT_EQ(console::WhereY(), row.moves ? row.row : 2);
        // The console's cursor is the BIOS cursor, in screen coordinates.
        EXPECT_EQ(bios::CursorColumn(), 10 + console::WhereX() - 1);
        EXPECT_EQ(bios::CursorRow(), 4 + console::WhereY() - 1);
    }
}

TEST_F(Console, ImpossibleWindowsAreIgnored) {
    Dots();
    console::SetWindow(5, 3, 60, 20);
    console::GotoXY(7, 7);
    struct Row {
        uint8_t l, t, r, b;
    };
    for (const Row& w : {Row{0, 1, 80, 25}, Row{1, 0, 80, 25}, Row{10, 1, 9, 25}, Row{1, 10, 80, 9},
                         Row{1, 1, 81, 25}, Row{1, 1, 80, 26}}) {
        SCOPED_TRACE(testing::Message() << int(w.l) << "," << int(w.t) << "," << int(w.r) << "," << int(w.b));
        console::SetWindow(w.l, w.t, w.r, w.b);
        EXPECT_EQ(console::WindowLeft(), 5);
        EXPECT_EQ(console::WindowTop(), 3);
        EXPECT_EQ(console::WindowRight(), 60);
        EXPECT_EQ(console::WindowBottom(), 20);
        EXPECT_EQ(console::WhereX(), 7);
    }
    // A good one homes the cursor; a one-cell window is good, and every
    // character written there scrolls it without spilling out.
    console::SetWindow(80, 25, 80, 25);
    EXPECT_EQ(bios::CursorColumn(), 79);
    EXPECT_EQ(bios::CursorRow(), 24);
    console::Write("ab");
    EXPECT_EQ(Char(80, 25), ' ');
    EXPECT_EQ(Char(79, 25), '.');
    EXPECT_EQ(Char(80, 24), '.');
    EXPECT_EQ(bios::CursorColumn(), 79);
    EXPECT_EQ(bios::CursorRow(), 24);
}

TEST_F(Console, ClearsStayInTheWindow) {
    Dots();
    console::SetWindow(11, 5, 20, 8);
    console::SetTextAttr(0x4E);
    console::GotoXY(4, 2);
    console::ClearToEndOfLine();
    EXPECT_EQ(RowText(6, 11, 20), "...       ");
    EXPECT_EQ(Attr(14, 6), 0x4E);
    EXPECT_EQ(Attr(13, 6), 0x02);
    EXPECT_EQ(Char(21, 6), '.');
    EXPECT_EQ(console::WhereX(), 4); // the cursor stays

    console::ClearScreen();
    for (int row = 5; row <= 8; ++row)
        EXPECT_EQ(RowText(row, 10, 21), ".          .") << row;
    EXPECT_EQ(Attr(20, 8), 0x4E);
    EXPECT_EQ(RowText(4), std::string(80, '.'));
    EXPECT_EQ(RowText(9), std::string(80, '.'));
    EXPECT_EQ(console::WhereX(), 1);
    EXPECT_EQ(console::WhereY(), 1);
}

TEST_F(Console, StatusBarRowsAboveTheWindow) {
    // The bar writes rows 1 and 2 with the hardware cursor while the window
    // holds rows 3 to 25.
    Dots();
    console::SetWindow(1, 3, 80, 25);
    console::GotoXY(5, 4);
    const uint8_t savedX = console::WhereX(), savedY = console::WhereY();
    bios::SetCursorPosition(0, 0);
    console::SetTextAttr(0x70);
    console::Write(" User");
    console::ClearToEndOfLine();
    EXPECT_EQ(RowText(1), " User" + std::string(75, ' '));
    EXPECT_EQ(Attr(80, 1), 0x70);
    EXPECT_EQ(RowText(2), std::string(80, '.'));
    // Read back outside the window, the row is no real window row: going
    // back to it is ignored.
    const uint8_t barY = console::WhereY();
    console::GotoXY(1, barY);
    EXPECT_EQ(bios::CursorRow(), 0);
    console::GotoXY(savedX, savedY);
    EXPECT_EQ(bios::CursorColumn(), 4);
    EXPECT_EQ(bios::CursorRow(), 5);
    EXPECT_EQ(RowText(3), std::string(80, '.'));
}

TEST_F(Console, TextModesPerAdapter) {
    struct Row {
        VideoAdapter adapter;
        uint8_t rows;
    };
    for (const Row& row :
         {Row{VideoAdapter::Vga, 50}, Row{VideoAdapter::Ega, 43}, Row{VideoAdapter::Cga, 25}}) {
        SCOPED_TRACE(static_cast<int>(row.adapter));
        settings.video = row.adapter;
        Reboot();
        console::SetWindow(1, 3, 80, 20);
        console::SetTextMode(3, true);
        EXPECT_EQ(console::ScreenRows(), row.rows);
        EXPECT_EQ(console::ScreenColumns(), 80);
        EXPECT_EQ(console::WindowTop(), 1);
        EXPECT_EQ(console::WindowBottom(), row.rows);
        EXPECT_EQ(console::WhereX(), 1);
        EXPECT_EQ(console::WhereY(), 1);
        // The last row is real: an LF there scrolls the whole screen.
        console::GotoXY(1, row.rows);
        console::Write("last\n");
        EXPECT_EQ(RowText(row.rows - 1, 1, 4), "last");
        EXPECT_EQ(console::WhereY(), row.rows);
        console::SetTextMode(3);
        EXPECT_EQ(console::ScreenRows(), 25);
        EXPECT_EQ(console::WindowBottom(), 25);
    }
}

TEST_F(Console, MonochromeWritesToItsOwnSegment) {
    settings.video = VideoAdapter::Mono;
    Reboot();
    EXPECT_EQ(console::VideoMode(), 7);
    console::SetTextMode(3); // a monochrome adapter stays in mode 7
    EXPECT_EQ(console::VideoMode(), 7);
    console::Write("M");
    EXPECT_EQ(ReadWord(0xB000, 0), 0x074D);
    EXPECT_EQ(ReadWord(0xB800, 0), 0);
}

TEST_F(Console, AModeSetByAnyoneResetsTheWindow) {
    console::SetWindow(10, 10, 20, 20);
    Regs r;
    r.ax = 0x0003;
    Interrupt(0x10, r);
    EXPECT_EQ(console::WindowLeft(), 1);
    EXPECT_EQ(console::WindowBottom(), 25);
    console::Write("A");
    EXPECT_EQ(Char(1, 1), 'A');
}

// One run of everything that writes: windows, wrap, scroll, clears, gotos,
// control codes, a cursor placed outside the window and off the screen.
void Script() {
    console::SetTextAttr(0x1E);
    console::Write("Direct or BIOS, the cells must agree.\r\n");
    console::SetWindow(5, 4, 30, 9);
    console::SetTextAttr(0x2F);
    for (int i = 0; i < 12; ++i)
        console::Write("wrapping and scrolling inside a window; ");
    console::GotoXY(3, 2);
    console::ClearToEndOfLine();
    console::Write("x\by\b\b\bz\r\n\n");
    console::GotoXY(40, 2); // ignored
    console::Write("after");
    console::SetWindow(1, 3, 80, 25);
    bios::SetCursorPosition(75, 0);
    console::SetTextAttr(0x70);
    console::Write("bar cells that wrap");
    console::ClearToEndOfLine();
    bios::SetCursorPosition(90, 30); // off the screen: nothing lands
    console::Write("lost");
    console::SetWindow(50, 12, 70, 16);
    console::SetTextAttr(0x4C);
    console::ClearScreen();
    console::Write("cleared window\n\n\n\n\n\nscrolled");
}

struct Snapshot {
    std::vector<uint8_t> memory;
    uint16_t cursor;
};

Snapshot Take() {
    Snapshot s{std::vector<uint8_t>(4000), ReadWord(bda::SEGMENT, bda::CURSOR_POSITIONS)};
    ReadBlock({0xB800, 0}, s.memory.data(), s.memory.size());
    return s;
}

TEST_F(Console, BiosPathGivesTheSameCellsAsTheDirectPath) {
    ASSERT_TRUE(console::DirectVideo());
    Script();
    const Snapshot direct = Take();

    Reboot();
    // A program hooked into interrupt 10h sees every character written.
    std::string seen;
    const FarPtr bios10 = GetVector(0x10);
    SetVector(0x10, RegisterHandler([&seen, bios10](Regs& r) {
                  if (r.AH() == 0x09 && r.cx == 1) seen += static_cast<char>(r.AL());
                  CallFar(bios10, r);
              }));
    console::SetDirectVideo(false);
    Script();
    const Snapshot viaBios = Take();

    EXPECT_EQ(viaBios.cursor, direct.cursor);
    for (std::size_t i = 0; i < direct.memory.size(); i += 2) {
        const uint16_t a = static_cast<uint16_t>(direct.memory[i] | (direct.memory[i + 1] << 8));
        const uint16_t b = static_cast<uint16_t>(viaBios.memory[i] | (viaBios.memory[i + 1] << 8));
        ASSERT_EQ(b, a) << "column " << (i / 2) % 80 + 1 << " row " << (i / 2) / 80 + 1;
    }
    EXPECT_NE(seen.find("Direct or BIOS"), std::string::npos);
    EXPECT_NE(seen.find("lost"), std::string::npos);
}

} // namespace
