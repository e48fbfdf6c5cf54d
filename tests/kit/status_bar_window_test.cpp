// The bar and the door's text window: showing the bar moves the window down
// by two rows without moving the door's cursor on the screen, drawing again
// moves nothing, the door's clears and scrolls stay below the bar, removing
// it gives the rows back, and nothing of a bar line reaches the door's rows.

#include <gtest/gtest.h>

#include <string>

#include "kit/console/status_bar.h"
#include "kit/core/kit_state.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "tests/kit/status_bar_screen.h"

namespace {

using kit::KitState;
using kit_testing::ATTR_DOOR;
using kit_testing::CursorScreenColumn;
using kit_testing::CursorScreenRow;
using kit_testing::ScreenCellAttr;
using kit_testing::ScreenChar;
using kit_testing::ScreenText;

class BarWindow : public kit_testing::BarTest {};

TEST_F(BarWindow, TheDoorsCursorKeepsItsScreenRowWhenTheBarAppears) {
    struct Row {
        uint8_t column, row;        // where the door's cursor is on the screen
        uint8_t endColumn, endRow;  // where it is after F2, F2
    };
    const Row rows[] = {
        {5, 10, 5, 10},
        {1, 25, 1, 25},
        {12, 3, 12, 3},
        // Rows 1 and 2 now belong to the bar: the cursor goes to the window's
        // first row.
        {7, 1, 1, 3},
        {7, 2, 1, 3},
    };
    for (const Row& row : rows) {
        PrepareDoor();
        pc::console::GotoXY(row.column, row.row);
        const std::string where = "cursor at " + std::to_string(row.column) + "," + std::to_string(row.row);
        for (int press = 1; press <= 2; ++press) {
            kit::ShowBarPage(2);
            EXPECT_EQ(pc::console::WindowTop(), 3) << where << ", press " << press;
            EXPECT_EQ(pc::console::WindowBottom(), 25) << where << ", press " << press;
            EXPECT_EQ(CursorScreenColumn(), row.endColumn) << where << ", press " << press;
            EXPECT_EQ(CursorScreenRow(), row.endRow) << where << ", press " << press;
            EXPECT_EQ(pc::console::TextAttr(), ATTR_DOOR) << where << ", press " << press;
            EXPECT_FALSE(pc::bios::CursorHidden()) << where << ", press " << press;
        }
        EXPECT_EQ(ScreenText(3), "door row 3") << where;
    }
}

TEST_F(BarWindow, TheDoorsClearAndScrollStayBelowTheBar) {
    kit::ShowBarPage(1);
    const std::string bar1 = ScreenText(1), bar2 = ScreenText(2);
    pc::console::ClearScreen();
    for (int line = 0; line < 40; ++line)
        pc::console::WriteLine("scrolled " + std::to_string(line));
    EXPECT_EQ(ScreenText(1), bar1);
    EXPECT_EQ(ScreenText(2), bar2);
    EXPECT_EQ(ScreenText(3), "scrolled 18");
    EXPECT_EQ(ScreenText(24), "scrolled 39");
}

TEST_F(BarWindow, RemovingTheBarGivesBothRowsBackAndKeepsThePage) {
    pc::console::GotoXY(4, 12);
    kit::ShowBarPage(2);
    kit::ShowBarPage(kit::BAR_REMOVE_PAGE);
    EXPECT_FALSE(KitState.BarShown);
    EXPECT_EQ(KitState.BarPage, 2);
    EXPECT_EQ(pc::console::WindowTop(), 1);
    EXPECT_EQ(ScreenText(1), "");
    EXPECT_EQ(ScreenText(2), "");
    EXPECT_EQ(ScreenCellAttr(1, 1), ATTR_DOOR) << "rows cleared in the door's colour";
    EXPECT_EQ(ScreenCellAttr(80, 2), ATTR_DOOR);
    EXPECT_EQ(ScreenText(3), "door row 3");
    EXPECT_EQ(CursorScreenColumn(), 4);
    EXPECT_EQ(CursorScreenRow(), 12);
    EXPECT_EQ(pc::console::TextAttr(), ATTR_DOOR);
}

TEST_F(BarWindow, RemovingAHiddenBarDoesNothing) {
    pc::console::GotoXY(9, 7);
    kit::ShowBarPage(kit::BAR_REMOVE_PAGE);
    EXPECT_EQ(ScreenText(1), "door row 1");
    EXPECT_EQ(ScreenText(2), "door row 2");
    EXPECT_EQ(pc::console::WindowTop(), 1);
    EXPECT_EQ(CursorScreenColumn(), 9);
    EXPECT_EQ(CursorScreenRow(), 7);
    EXPECT_EQ(KitState.BarPage, 0);
}

TEST_F(BarWindow, ABarLineNeverReachesTheDoorsRows) {
    // An about line longer than the screen is cut at column 80 instead of
    // wrapping onto row 2, and line 2 cannot wrap onto row 3.
    KitState.AboutLine = std::string(100, 'A');
    kit::ShowBarPage(9);
    EXPECT_EQ(ScreenText(1), std::string(80, 'A'));
    EXPECT_EQ(ScreenText(3), "door row 3");

    // Control bytes in a caller's field are glyphs, not cursor moves or bells.
    pc::speaker::ClearToneLog();
    KitState.DropFile.SetUserName(std::string("A\r\nB\b\aC", 7));
    kit::ShowBarPage(1);
    EXPECT_EQ(ScreenText(1).substr(7, 7), std::string("A\r\nB\b\aC", 7));
    EXPECT_EQ(ScreenChar(40, 1), 'S');
    EXPECT_EQ(ScreenText(3), "door row 3");
    EXPECT_EQ(CursorScreenRow(), 25);
    EXPECT_TRUE(pc::speaker::ToneLog().empty());
}

}  // namespace
