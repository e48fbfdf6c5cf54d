// The BIOS video services on each adapter: the data area after boot, mode
// sets, the 8x8 font, the cursor, the EGA test and the cell services.

#include <gtest/gtest.h>

#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace {

using namespace pc;

const char* AdapterName(VideoAdapter a) {
    switch (a) {
    case VideoAdapter::Vga: return "VGA";
    case VideoAdapter::Ega: return "EGA";
    case VideoAdapter::Cga: return "CGA";
    case VideoAdapter::Mono: return "mono";
    }
    return "?";
}

// Returns the registers as the interrupt left them, so a caller can read the answer from the
// result. Arguments left out are zero, which also selects page 0 in BH.
Regs Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    Interrupt(0x10, r);
    return r;
}

// Character in the low byte, attribute in the high byte, as in memory.
uint16_t Cell(uint8_t col, uint8_t row) {
    // The state is fetched on each call, so the helper follows a mode set to another segment. With
    // 80 columns, column 5 of row 5 lies at (5 * 80 + 5) * 2 = 810.
    const bios::VideoState v = bios::Video();
    return ReadWord(v.segment, static_cast<uint16_t>((row * v.columns + col) * 2));
}

void SetCell(uint8_t col, uint8_t row, uint16_t cell) {
    const bios::VideoState v = bios::Video();
    WriteWord(v.segment, static_cast<uint16_t>((row * v.columns + col) * 2), cell);
}

// Every cell a different value, so any misplaced move shows.
void FillPattern() {
    // The loops assume 25 rows of 80 columns. The row goes in the high byte and the column plus
    // 0x20 in the low one; column 79 gives 0x6F, so the low byte never overflows into the row.
    for (uint8_t row = 0; row < 25; ++row)
        for (uint8_t col = 0; col < 80; ++col)
            SetCell(col, row, static_cast<uint16_t>((row << 8) | (col + 0x20)));
}
// Must stay the same formula as in FillPattern, since the tests use it to say where a cell came
// from: 0x032A is row 3, column 10.
uint16_t Pattern(uint8_t col, uint8_t row) {
    return static_cast<uint16_t>((row << 8) | (col + 0x20));
}

class BiosVideo : public testing_support::SimulatedMachine {
protected:
    // The adapter takes effect only through the reboot, which also discards the screen and cursor
    // left by the previous row of a test's table.
    void Use(VideoAdapter adapter) {
        settings.video = adapter;
        Reboot();
    }
};

TEST_F(BiosVideo, DataAreaAfterBootFitsTheAdapter) {
    struct Row {
        VideoAdapter adapter;
        uint8_t mode;
        uint16_t segment;
        uint16_t cursorType;
        uint16_t crtc;
        uint16_t equipmentVideo;
        uint16_t charHeight;
    };
    const Row rows[] = {
        {VideoAdapter::Vga, 3, 0xB800, 0x0607, 0x3D4, 0x20, 16},
        {VideoAdapter::Ega, 3, 0xB800, 0x0607, 0x3D4, 0x20, 14},
        {VideoAdapter::Cga, 3, 0xB800, 0x0607, 0x3D4, 0x20, 8},
        {VideoAdapter::Mono, 7, 0xB000, 0x0B0C, 0x3B4, 0x30, 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(AdapterName(row.adapter));
        Use(row.adapter);
        EXPECT_EQ(ReadByte(bda::SEGMENT, bda::VIDEO_MODE), row.mode);
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::SCREEN_COLUMNS), 80);
        EXPECT_EQ(ReadByte(bda::SEGMENT, bda::SCREEN_ROWS_MINUS_ONE), 24);
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::PAGE_SIZE), 0x1000);
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::CURSOR_TYPE), row.cursorType);
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::CURSOR_POSITIONS), 0);
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::CRTC_PORT), row.crtc);
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::CHARACTER_HEIGHT), row.charHeight);
        // Bits 4 and 5 of the equipment word give the initial video mode: 0x20 is colour with 80
        // columns, 0x30 is monochrome.
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::EQUIPMENT) & 0x30, row.equipmentVideo);
        const bios::VideoState v = bios::Video();
        EXPECT_EQ(v.mode, row.mode);
        EXPECT_EQ(v.segment, row.segment);
        EXPECT_EQ(v.rows, 25);
        EXPECT_EQ(v.columns, 80);
        EXPECT_FALSE(bios::CursorHidden());
        // A blank screen in the normal attribute, first cell to last.
        EXPECT_EQ(ReadWord(row.segment, 0), 0x0720);
        // The last cell of the page: (24 * 80 + 79) * 2 = 3998.
        EXPECT_EQ(ReadWord(row.segment, 3998), 0x0720);
    }
}

TEST_F(BiosVideo, ModeSetTakesWhatTheAdapterCanShowAndClears) {
    struct Row {
        VideoAdapter adapter;
        uint8_t asked;
        uint8_t mode;
    };
    // A mode the adapter cannot show falls back to its own text mode: graphics mode 0x13 on the
    // VGA and mode 7 on the CGA become 3, and mode 3 on the mono adapter becomes 7.
    const Row rows[] = {
        {VideoAdapter::Vga, 3, 3},  {VideoAdapter::Vga, 7, 7},  {VideoAdapter::Vga, 0x13, 3},
        {VideoAdapter::Ega, 7, 7},  {VideoAdapter::Cga, 7, 3},  {VideoAdapter::Cga, 2, 3},
        {VideoAdapter::Mono, 3, 7}, {VideoAdapter::Mono, 7, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << AdapterName(row.adapter) << " asked " << int(row.asked));
        Use(row.adapter);
        // The screen and cursor are disturbed first. Straight after boot they already hold the
        // expected values, and a mode set that reset nothing would pass.
        SetCell(5, 5, 0x1E41);
        Int10(0x0100, 0, 0x2000);    // cursor hidden
        Int10(0x0200, 0, 0, 0x0A0B); // row 10, column 11
        Int10(static_cast<uint16_t>(row.asked));
        const bios::VideoState v = bios::Video();
        EXPECT_EQ(v.mode, row.mode);
        EXPECT_EQ(v.segment, row.mode == 7 ? 0xB000 : 0xB800);
        EXPECT_EQ(v.rows, 25);
        EXPECT_EQ(Cell(5, 5), 0x0720);
        EXPECT_EQ(bios::CursorColumn(), 0);
        EXPECT_EQ(bios::CursorRow(), 0);
        EXPECT_FALSE(bios::CursorHidden());
        // Function 0Fh returns the mode in AL, the columns in AH and the active page in BH.
        const Regs got = Int10(0x0F00);
        EXPECT_EQ(got.AL(), row.mode);
        EXPECT_EQ(got.AH(), 80);
        EXPECT_EQ(got.BH(), 0);
    }
}

TEST_F(BiosVideo, ModeSetWithBitSevenKeepsMemoryOnlyOnEgaAndLater) {
    for (VideoAdapter adapter : {VideoAdapter::Vga, VideoAdapter::Cga}) {
        SCOPED_TRACE(AdapterName(adapter));
        Use(adapter);
        SetCell(0, 0, 0x1E41);
        // 0x83 is mode 3 with bit 7 set. The bit is a request, not part of the mode, so the mode
        // reported afterwards is plain 3.
        Int10(0x0083);
        EXPECT_EQ(bios::Video().mode, 3);
        EXPECT_EQ(Cell(0, 0), adapter == VideoAdapter::Vga ? 0x1E41 : 0x0720);
    }
}

TEST_F(BiosVideo, EightByEightFontGivesFortyThreeOrFiftyRows) {
    struct Row {
        VideoAdapter adapter;
        uint8_t rows;
        uint16_t pageSize;
        uint16_t charHeight;
    };
    // The rows follow from the scan lines: 400 / 8 = 50 on the VGA and 350 / 8 = 43 on the EGA.
    // The page size is the screen rounded up to a multiple of 256 bytes: 43 * 80 * 2 = 6880
    // becomes 0x1B00. The CGA's characters are 8 lines high already, so nothing changes there.
    const Row rows[] = {
        {VideoAdapter::Vga, 50, 0x2000, 8},
        {VideoAdapter::Ega, 43, 0x1B00, 8},
        {VideoAdapter::Cga, 25, 0x1000, 8},
        {VideoAdapter::Mono, 25, 0x1000, 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(AdapterName(row.adapter));
        Use(row.adapter);
        // On the mono adapter this request ends in mode 7, where the small font does not apply,
        // hence the height of 14 in its row.
        bios::SetVideoMode(3, true);
        EXPECT_EQ(bios::Video().rows, row.rows);
        EXPECT_EQ(ReadByte(bda::SEGMENT, bda::SCREEN_ROWS_MINUS_ONE), row.rows - 1);
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::PAGE_SIZE), row.pageSize);
        EXPECT_EQ(ReadWord(bda::SEGMENT, bda::CHARACTER_HEIGHT), row.charHeight);
        // A plain mode set brings the normal font back.
        bios::SetVideoMode(3);
        EXPECT_EQ(bios::Video().rows, 25);
    }
}

TEST_F(BiosVideo, NormalFontReturnsToTwentyFiveRowsKeepingTheCursorOnScreen) {
    bios::SetVideoMode(3, true);
    ASSERT_EQ(bios::Video().rows, 50);
    SetCell(3, 2, 0x1E41);
    // Row 40 exists only while there are 50 rows. Returning to 25 must pull the cursor up to row
    // 24 and leave its column alone.
    bios::SetCursorPosition(7, 40);
    // Function 11h with AL = 14h loads the 8x16 font, and 400 scan lines / 16 gives 25 rows.
    Int10(0x1114);
    EXPECT_EQ(bios::Video().rows, 25);
    EXPECT_EQ(ReadWord(bda::SEGMENT, bda::CHARACTER_HEIGHT), 16);
    EXPECT_EQ(bios::CursorColumn(), 7);
    EXPECT_EQ(bios::CursorRow(), 24);
    // A font load is not a mode set: the screen stays.
    EXPECT_EQ(Cell(3, 2), 0x1E41);
}

TEST_F(BiosVideo, EightByEightFontIsOnlyForColourText) {
    // The font flag is ignored in mode 7 rather than making the mode set fail.
    bios::SetVideoMode(7, true);
    EXPECT_EQ(bios::Video().mode, 7);
    EXPECT_EQ(bios::Video().rows, 25);
}

TEST_F(BiosVideo, CursorTypeAndPosition) {
    struct Row {
        uint16_t cx;
        bool hidden;
    };
    // The cursor shapes the toolkit sets: block, half, underline, none.
    for (const Row& row : {Row{0x0007, false}, Row{0x0407, false}, Row{0x0607, false}, Row{0x2000, true}}) {
        SCOPED_TRACE(testing::Message() << std::hex << row.cx);
        Int10(0x0100, 0, row.cx);
        EXPECT_EQ(bios::CursorHidden(), row.hidden);
        EXPECT_EQ(bios::Video().cursorStart, row.cx >> 8);
        EXPECT_EQ(bios::Video().cursorEnd, row.cx & 0xFF);
        // Function 03h must hand back the shape exactly as it was set, hiding bit included, so a
        // program can save the cursor and restore it later.
        EXPECT_EQ(Int10(0x0300).cx, row.cx);
    }

    Int10(0x0200, 0, 0, 0x1804); // page 0: row 24, column 4
    EXPECT_EQ(bios::CursorColumn(), 4);
    EXPECT_EQ(bios::CursorRow(), 24);
    EXPECT_EQ(Int10(0x0300).dx, 0x1804);
    bios::SetCursorPosition(79, 0);
    EXPECT_EQ(Int10(0x0300).dx, 0x004F);
    // Another page's cursor is its own.
    Int10(0x0200, 0x0100, 0, 0x0102);
    // BH = 1 selects page 1. Page 0 must still be at 0x004F, row 0 and column 79, from the call
    // before.
    EXPECT_EQ(Int10(0x0300, 0x0100).dx, 0x0102);
    EXPECT_EQ(Int10(0x0300).dx, 0x004F);
}

TEST_F(BiosVideo, EgaInformationAnswersOnlyOnEgaAndVga) {
    struct Row {
        VideoAdapter adapter;
        bool present;
    };
    for (const Row& row : {Row{VideoAdapter::Vga, true}, Row{VideoAdapter::Ega, true},
                           Row{VideoAdapter::Cga, false}, Row{VideoAdapter::Mono, false}}) {
        SCOPED_TRACE(AdapterName(row.adapter));
        Use(row.adapter);
        // CX goes in as 0xFFFF so that any answer shows as a change. An adapter without the
        // function leaves both CX and BX as they were, which is how a program tells that no EGA is
        // there.
        const Regs r = Int10(0x1200, 0x0010, 0xFFFF);
        EXPECT_EQ(r.cx != 0xFFFF, row.present);
        if (row.present) {
            EXPECT_EQ(r.BH(), 0); // colour mode
        } else {
            EXPECT_EQ(r.bx, 0x0010);
        }
    }
}

TEST_F(BiosVideo, ScrollMovesOnlyTheRectangle) {
    struct Row {
        const char* name;
        uint16_t ax; // function and lines
        int shift;   // rows the content moves (negative = up)
        bool cleared;
    };
    const Row rows[] = {
        {"up 2", 0x0602, -2, false},
        {"down 1", 0x0701, 1, false},
        {"up 0 clears", 0x0600, 0, true},
        {"down more than the height clears", 0x0709, 0, true},
    };
    // Rectangle: rows 3..7, columns 10..20.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FillPattern();
        // BH = 1Fh is the attribute for blanked cells; CX = 030Ah is the top left corner, row 3
        // and column 10, and DX = 0714h the bottom right, row 7 and column 20.
        Int10(row.ax, 0x1F00, 0x030A, 0x0714);
        for (uint8_t y = 0; y < 25; ++y) {
            for (uint8_t x = 0; x < 80; ++x) {
                const bool inside = y >= 3 && y <= 7 && x >= 10 && x <= 20;
                uint16_t want = Pattern(x, y);
                if (inside) {
                    // Works back from the target row to its source. Going up 2, row 3 takes row 5,
                    // while row 6 would need row 8, which is outside the rectangle, so it is
                    // blank.
                    const int from = y - row.shift;
                    want =
                        row.cleared || from < 3 || from > 7 ? 0x1F20 : Pattern(x, static_cast<uint8_t>(from));
                }
                // Stops at the first wrong cell; one misplaced row would otherwise report dozens
                // of failures.
                ASSERT_EQ(Cell(x, y), want) << "column " << int(x) << " row " << int(y);
            }
        }
    }
}

TEST_F(BiosVideo, ScrollRectangleIsClippedToTheScreen) {
    FillPattern();
    // Clipping leaves rows 23 and 24 at full width. Moving up one line puts row 24 into row 23 and
    // blanks row 24, and row 22 just above must not change.
    Int10(0x0601, 0x0700, 0x1700, 0xFFFF); // rows 23..255, columns 0..255
    EXPECT_EQ(Cell(0, 23), Pattern(0, 24));
    EXPECT_EQ(Cell(79, 24), 0x0720);
    EXPECT_EQ(Cell(79, 22), Pattern(79, 22));
}

TEST_F(BiosVideo, WriteAndReadCellsAtTheCursor) {
    // Column 78 leaves two cells on this row, so the third character has to land at column 0 of
    // row 4.
    bios::SetCursorPosition(78, 3);
    Int10(0x0941, 0x004E, 3); // 'A' in 4Eh, three times: wraps to the next row
    EXPECT_EQ(Cell(78, 3), 0x4E41);
    EXPECT_EQ(Cell(79, 3), 0x4E41);
    EXPECT_EQ(Cell(0, 4), 0x4E41);
    EXPECT_EQ(Cell(1, 4), 0x0720);
    EXPECT_EQ(bios::CursorColumn(), 78); // the cursor stays
    EXPECT_EQ(Int10(0x0800).ax, 0x4E41);
    // The attribute 11h passed in BL must be ignored, so the cell reads back as 0x4E42 with only
    // its character changed.
    Int10(0x0A42, 0x0011, 1); // character only: the attribute stays
    EXPECT_EQ(Int10(0x0800).ax, 0x4E42);

    // A count past the end of the page stops there.
    bios::SetCursorPosition(79, 24);
    // Only one of the 500 characters fits, since this is the last cell on the screen.
    Int10(0x0943, 0x0007, 500);
    EXPECT_EQ(Cell(79, 24), 0x0743);
    // Offset 4000 is the first byte past 25 * 80 * 2, so a write that ran on would show here.
    EXPECT_EQ(ReadWord(0xB800, 4000), 0x0720);
}

TEST_F(BiosVideo, TeletypeWrapsScrollsAndTakesControlCodes) {
    FillPattern();
    // The new line takes the attribute under the cursor once it has gone
    // back to column 0; the written cell keeps its own.
    SetCell(0, 24, 0x3158);
    bios::SetCursorPosition(79, 24);
    Int10(0x0E5A); // 'Z' in the last cell: wrap, and the screen scrolls
    // The 'Z' went into row 24 and moved up with the scroll. It keeps the attribute already there,
    // 18h, giving 0x185A.
    EXPECT_EQ(Cell(79, 23), (Pattern(79, 24) & 0xFF00) | 'Z');
    EXPECT_EQ(Cell(0, 23), 0x3158);
    EXPECT_EQ(Cell(0, 0), Pattern(0, 1));
    // The fresh bottom row is blank in attribute 31h, taken from the 0x3158 cell at column 0
    // before that cell scrolled up.
    EXPECT_EQ(Cell(0, 24), 0x3120);
    EXPECT_EQ(bios::CursorColumn(), 0);
    EXPECT_EQ(bios::CursorRow(), 24);

    // Backspace must not step back to the end of the row above.
    Int10(0x0E08); // BS at column 0 stays
    EXPECT_EQ(bios::CursorColumn(), 0);
    // The letters leave the cursor at column 2, backspace takes it to 1 and carriage return to 0.
    // The 'b' survives, because backspace moves the cursor without erasing.
    for (uint8_t c : {'a', 'b', '\b', '\r'})
        Int10(static_cast<uint16_t>(0x0E00 | c));
    EXPECT_EQ(Cell(0, 24), 0x3161);
    EXPECT_EQ(Cell(1, 24), 0x3162);
    EXPECT_EQ(bios::CursorColumn(), 0);
    bios::SetCursorPosition(5, 2);
    // Row 2 is well above the bottom, so this only moves the cursor down and does not scroll.
    Int10(0x0E0A); // LF keeps the column
    EXPECT_EQ(bios::CursorColumn(), 5);
    EXPECT_EQ(bios::CursorRow(), 3);
}

} // namespace
