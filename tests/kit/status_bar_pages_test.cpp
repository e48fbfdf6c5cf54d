// The bar's pages as the sysop sees them: each page's two lines, cell by
// cell in text and colour, the caller's fields cut and padded, a "^" inside
// a field turning the highlight over, a value too wide for its field, and
// the flag markers in colour and on a monochrome display.

#include <gtest/gtest.h>

#include <string>

#include "kit/console/status_bar.h"
#include "kit/core/kit_state.h"
#include "pc/bios/bios.h"
#include "tests/kit/status_bar_screen.h"

namespace {

using kit::KitState;
using kit_testing::BarMask;
using kit_testing::ScreenCellAttr;
using kit_testing::ScreenChar;
using kit_testing::ScreenText;

// Draws bar pages into the simulated video memory with ShowBarPage and reads the cells back, as
// text through ScreenText and as colours through BarMask, where a dot is plain bar text and # the
// highlight. The tests set a few KitState fields, draw and compare; the fixture refills the
// caller's data and the door's screen before a test. KitState.BarToggle outlives a draw, so a
// page's colours depend on the pages drawn before it and the order of the calls matters. The flag
// markers sit at fixed screen positions, apart from the line's text.
class BarPages : public kit_testing::BarTest {};

// Texts leave out trailing blanks and masks trailing dots, because the readers cut them. Mask
// character i, counted from 0, stands for column i + 1 and covers a field's padding too: page 1
// has 7 dots, then 30 marks for the name in columns 8 to 37.
struct PageRow {
    uint8_t page;
    const char* text1;
    const char* mask1;
    const char* text2;
    const char* mask2;
};

// clang-format off
const PageRow PAGES[] = {
    {1, " User [Alice Example                 ][Springfield, OH               ]  Vip [ ]",
        ".......##############################..##############################",
        " Comment [Pays in biscuits                             ]  Help F5-F8   Chat [ ]",
        "..........#############################################"},
    {2, " LvL [100] UL(#/Mb) [   12/   34] Posted  [   56] Calls [  789]",
        "......###............#####.#####...........#####.........#####",
        " Min [ 50] DL(#/Mb) [    3/    2] Recived [   41] Kill User [ ]",
        "......###............#####.#####...........#####"},
    {3, " UL Week [    1234567]      UL Month [    7654321]      Byte Cred [      -5000]",
        "..........###########.................###########..................###########",
        " DL Week [         42]      DL Month [  999999999]      File Cred [         -2]",
        "..........###########.................###########..................###########"},
    {4, " Baud rate  [28800] Top UL CPS [3100] Lastdate [03-04-96] First date [01-15-94]",
        ".............#####..............####............########..............########",
        " Lock rate [115200] Top DL CPS [3350] Lasttime [21:14:33] Birthdate  [07-20-70]",
        "............######..............####............########..............########"},
    {5, " Alt: [C]hat    Send [G]arbage    [H]ang Up    [Q]uit Door    Clean [S]creen",
        ".......#..............#............#............#....................#",
        "      [T]ype File    [Z]end File  [J]ump 2 Dos [L]ockout",
        ".......#..............#............#............#"},
    {6, " Shift: [\x18] Inc Time 1 Min    [\x1A] Inc Time 5 Min    To Inc Acx 5 [Page Up]",
        ".........#.....................#..................................#######",
        "        [\x19] Dec Time 1 Min    [\x1B] Dec Time 5 Min    To Dec Acx 5 [Page Down]",
        ".........#.....................#..................................#########"},
    {7, " Shift: [Insert] Toggle Vip  User    [Home] Will Send Bell To Wpke User Up ;)",
        ".........######.......................####",
        "        [Delete] Toggle Kill User    [End]  Toggle 25/43/50 Screen Lines Mode",
        ".........######.......................###"},
    {8, " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys",
        "..##....##................##...................##",
        " [F7] Help: Ins/Home/Del/End Keys  [F9] About Door  [F10] Removes The Bar",
        "..##................................##...............###"},
    {9, "The last callers",
        "....####",
        " \xC4\xC4[ Using ZARNEX Version 2.67 \xFA Door toolkit for BBS sysops \xFA ]\xC4\xC4",
        "...#.......######.................................###..........#"},
};
// clang-format on

TEST_F(BarPages, EveryPageShowsItsTwoLinesInTheBarColours) {
    // The two carets are not drawn: they switch the highlight on for columns 5 to 8 and off again.
    KitState.AboutLine = "The ^last^ callers";
    // Pages are drawn over one another with no clearing between, so a short line must also wipe
    // the longer one before it, as page 9's 16 characters do after page 8.
    for (const PageRow& row : PAGES) {
        kit::ShowBarPage(row.page);
        EXPECT_EQ(ScreenText(1), row.text1) << "page " << int(row.page);
        EXPECT_EQ(BarMask(1), row.mask1) << "page " << int(row.page);
        // Megabytes are millions of bytes, cut and not rounded: on page 2, 2999999 downloaded
        // shows as 2. The 50 minutes are the limit of 60 less the 10 gone since 08:55.
        EXPECT_EQ(ScreenText(2), row.text2) << "page " << int(row.page);
        EXPECT_EQ(BarMask(2), row.mask2) << "page " << int(row.page);
        EXPECT_EQ(KitState.BarPage, row.page);
        // An odd number of carets on a page would leave this on and turn the next page's colours
        // over.
        EXPECT_FALSE(KitState.BarToggle) << "page " << int(row.page) << " left the highlight on";
    }
}

TEST_F(BarPages, UserNameIsCutOrPaddedSoTheLocationStartsInColumn40) {
    struct Row {
        const char* name;
        const char* shown;  // columns 8 ... 37
    };
    const Row rows[] = {
        {"Bo", "Bo                            "},
        {"Bartholomew Augustus Fitzwilliam III", "Bartholomew Augustus Fitzwilli"},
        {"", "                              "},
    };
    for (const Row& row : rows) {
        KitState.DropFile.SetUserName(row.name);
        kit::ShowBarPage(1);
        // Column 8 is index 7. The location behind the field keeps ScreenText from cutting the
        // blanks of a short or empty name.
        EXPECT_EQ(ScreenText(1).substr(7, 30), row.shown) << "name \"" << row.name << "\"";
        EXPECT_EQ(ScreenChar(38, 1), ']') << "name \"" << row.name << "\"";
        EXPECT_EQ(ScreenChar(40, 1), 'S') << "name \"" << row.name << "\"";
        EXPECT_EQ(ScreenCellAttr(40, 1), kit_testing::ATTR_BAR_HIGHLIGHT) << "name \"" << row.name << "\"";
    }
}

TEST_F(BarPages, CaretInAFieldTurnsTheHighlightOverUntilAnotherCaret) {
    KitState.DropFile.SetUserName("Al^ice Example");
    kit::ShowBarPage(1);
    // The hidden "^" makes the name one shorter and the rest of the line, and
    // the next, change colour.
    EXPECT_EQ(ScreenText(1),
              " User [Alice Example                ][Springfield, OH               ]  Vip [ ]");
    EXPECT_EQ(BarMask(1), ".......##...........................##..............................############");
    EXPECT_EQ(BarMask(2), "##########.............................................#########################");
    EXPECT_TRUE(KitState.BarToggle);

    // A later page is drawn with the highlight still turned over.
    kit::ShowBarPage(5);
    EXPECT_EQ(BarMask(1), "........##############.############.############.####################.##########");
    EXPECT_EQ(BarMask(2), "#######.##############.############.############.###############################");

    // The name's caret, drawn again, puts it right for the pages after.
    kit::ShowBarPage(1);
    EXPECT_FALSE(KitState.BarToggle);
    kit::ShowBarPage(5);
    EXPECT_EQ(BarMask(1), ".......#..............#............#............#....................#");
    EXPECT_EQ(BarMask(2), ".......#..............#............#............#");
}

TEST_F(BarPages, FourDigitMinutesPushTheLineButTheMarkerKeepsItsColumn) {
    KitState.TimeLimit = 1110;  // 1100 left at 09:05
    KitState.DropFile.SetKillUserMark(true);
    kit::ShowBarPage(2);
    // 1100 needs four places where the field has three, so what follows moves right by one and the
    // bracket from column 61 lands in 62. The marker is placed by column, not by text, and covers
    // it.
    EXPECT_EQ(ScreenText(2), " Min [1100] DL(#/Mb) [    3/    2] Recived [   41] Kill User \x04 ]");
    EXPECT_EQ(ScreenChar(62, 2), kit::BAR_MARKER);
}

TEST_F(BarPages, MarkersShowTheCallersFlagsInBlinkingColours) {
    struct Row {
        uint8_t page;
        bool vip, chat, kill;
        uint8_t column, row;
        uint8_t ch, attr;
    };
    // 0xFA is blink 80h, grey background 70h and light green 0Ah; 0xFC has light red 0Ch instead.
    // The fourth and sixth rows turn on flags that belong to the other page, so the marker's place
    // must stay blank.
    const Row rows[] = {
        {1, true, false, false, 78, 1, kit::BAR_MARKER, 0xFA},  // blinking light green on grey
        {1, false, true, false, 78, 2, kit::BAR_MARKER, 0xFC},  // blinking light red on grey
        {1, false, false, false, 78, 1, ' ', kit_testing::ATTR_BAR_TEXT},
        {1, false, false, true, 78, 2, ' ', kit_testing::ATTR_BAR_TEXT},
        {2, false, false, true, 62, 2, kit::BAR_MARKER, 0xFC},
        {2, true, true, false, 62, 2, ' ', kit_testing::ATTR_BAR_TEXT},
    };
    for (const Row& row : rows) {
        KitState.DropFile.SetVipMark(row.vip);
        KitState.DropFile.SetChatMark(row.chat);
        KitState.DropFile.SetKillUserMark(row.kill);
        kit::ShowBarPage(row.page);
        const std::string what = "page " + std::to_string(row.page) + " vip " + std::to_string(row.vip) +
                                 " chat " + std::to_string(row.chat) + " kill " + std::to_string(row.kill);
        EXPECT_EQ(ScreenChar(row.column, row.row), row.ch) << what;
        EXPECT_EQ(ScreenCellAttr(row.column, row.row), row.attr) << what;
    }
}

TEST_F(BarPages, OnAMonochromeDisplayMarkersAreBlinkingWhiteOnBlack) {
    settings.video = pc::VideoAdapter::Mono;
    // The adapter chosen above takes effect at the restart, and the door is prepared again because
    // SetUp did it before the change.
    Reboot();
    PrepareDoor();
    ASSERT_EQ(pc::bios::Video().mode, 7);
    // The start-up's colours for a monochrome display.
    KitState.Monochrome = true;
    // Set after PrepareDoor, which resets KitState. Background 15 keeps its low three bits, 7, so
    // colour 0 gives 70h.
    KitState.BarTextColour = 0;
    KitState.BarHighlightColour = 0;
    KitState.BarBackground = 15;
    KitState.DropFile.SetVipMark(true);
    KitState.DropFile.SetChatMark(true);
    kit::ShowBarPage(1);
    EXPECT_EQ(ScreenCellAttr(2, 1), 0x70);
    EXPECT_EQ(ScreenCellAttr(8, 1), 0x70) << "no highlight colour on monochrome";
    EXPECT_EQ(ScreenChar(78, 1), kit::BAR_MARKER);
    // Background 15 is not 7, so a marker cell goes black and its colour is lifted to white with
    // the blink kept: 8Ah for Vip and 8Ch for chat both end as 8Fh, while the line's text stays
    // 70h.
    EXPECT_EQ(ScreenCellAttr(78, 1), 0x8F);
    EXPECT_EQ(ScreenCellAttr(78, 2), 0x8F);
}

}  // namespace
