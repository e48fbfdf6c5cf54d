// Single cells on the bar: the colours a cell gets, with the monochrome
// display's rules, and the places a cell may go.

#include <gtest/gtest.h>

#include <string>

#include "kit/console/status_bar.h"
#include "kit/core/kit_state.h"
#include "pc/bios/console.h"
#include "tests/kit/status_bar_screen.h"

namespace {

using kit::KitState;
using kit_testing::ATTR_DOOR;
using kit_testing::CursorScreenColumn;
using kit_testing::CursorScreenRow;
using kit_testing::ScreenCellAttr;
using kit_testing::ScreenText;

class BarCells : public kit_testing::BarTest {};

TEST(BarCellAttr, ColoursOnColourAndMonochromeDisplays) {
    struct Row {
        bool mono;
        uint8_t colour, background;
        uint8_t attr;
    };
    const Row rows[] = {
        {false, 0x04, 15, 0x74},  // only the background's low three bits count
        {false, 0x8A, 15, 0xFA},  // blinking light green on grey
        {false, 0x14, 1, 0x94},   // above 15: blinking, colour AND 0Fh
        {false, 0x0F, 0, 0x0F},
        // Monochrome, background 7: black, blinking when the colour was above 80h.
        {true, 0x04, 7, 0x70},
        {true, 0x8C, 7, 0xF0},
        {true, 0x80, 7, 0x70},
        // Any other background goes black and the colour is lifted to be seen.
        {true, 0x00, 15, 0x07},
        {true, 0x06, 3, 0x07},
        {true, 0x07, 3, 0x07},
        {true, 0x08, 15, 0x0F},
        {true, 0x0E, 15, 0x0F},
        {true, 0x0F, 15, 0x0F},
        {true, 0x80, 15, 0x87},
        {true, 0x86, 15, 0x87},
        {true, 0x8A, 15, 0x8F},
        {true, 0x8C, 15, 0x8F},
        {true, 0x8F, 15, 0x8F},
    };
    for (const Row& row : rows) {
        KitState.Monochrome = row.mono;
        EXPECT_EQ(kit::BarCellAttr(row.colour, row.background), row.attr)
            << (row.mono ? "mono" : "colour") << " colour " << std::hex << int(row.colour) << " on "
            << int(row.background);
    }
    kit::ResetKitState();
}

TEST_F(BarCells, ACellGoesOnlyOnTheBarRowsAndLeavesTheCursorAlone) {
    pc::console::GotoXY(6, 20);
    struct Row {
        uint8_t column, row;
    };
    const Row outside[] = {{1, 0}, {1, 3}, {0, 1}, {81, 2}};
    for (const Row& row : outside)
        kit::WriteBarCell(4, 15, row.column, row.row, "XY");
    for (uint8_t row = 1; row <= 4; ++row)
        EXPECT_EQ(ScreenText(row), "door row " + std::to_string(row)) << "row " << int(row);

    // From column 79 only two characters fit.
    kit::WriteBarCell(4, 15, 79, 2, "XYZ");
    EXPECT_EQ(ScreenText(2).substr(78), "XY");
    EXPECT_EQ(ScreenCellAttr(80, 2), 0x74);
    EXPECT_EQ(ScreenText(3), "door row 3");
    EXPECT_EQ(CursorScreenColumn(), 6);
    EXPECT_EQ(CursorScreenRow(), 20);
    EXPECT_EQ(pc::console::TextAttr(), ATTR_DOOR);
}

}  // namespace
