// The sysop's hot keys on the local screen: the function keys choose the
// bar's page, the shifted keys change the caller's level, time and flags
// and update the page showing them in place, the kill-user flag sweeps the
// speaker, and Shift-End switches the number of screen lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/console/hotkeys.h"
#include "kit/console/keys.h"
#include "kit/console/status_bar.h"
#include "kit/core/kit_state.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "tests/kit/status_bar_screen.h"

namespace {

using kit::KitState;
using kit_testing::ATTR_BAR_HIGHLIGHT;
using kit_testing::ATTR_BAR_TEXT;
using kit_testing::ATTR_DOOR;
using kit_testing::ScreenCellAttr;
using kit_testing::ScreenChar;
using kit_testing::ScreenText;

// Presses the sysop's keys by calling SysopHotKey directly and looks at what follows in KitState
// and its drop file, in the screen cells and in the speaker's log. The shift state is set in the
// BIOS flags beforehand and stays until it is changed, so a test sets it once for a run of shifted
// keys. The tone log keeps growing too, and tests that listen clear it just before the press.
void ShiftDown(bool down) {
    pc::bios::SetShiftFlags(down ? pc::bios::KF_LEFT_SHIFT : 0);
}

// Reduces the log to frequencies. Silence is logged as 0, so a single click reads 200, 0.
std::vector<uint16_t> Tones() {
    std::vector<uint16_t> hz;
    for (const pc::speaker::Tone& tone : pc::speaker::ToneLog())
        hz.push_back(tone.hz);
    return hz;
}

class HotKeysOnTheBar : public kit_testing::BarTest {};

TEST_F(HotKeysOnTheBar, FunctionKeysChooseThePageAndF10RemovesTheBar) {
    for (uint8_t page = 1; page <= 9; ++page) {
        // Relies on the codes of F1 to F9 being consecutive: page 9 is KEY_F1 + 8.
        EXPECT_TRUE(kit::SysopHotKey(static_cast<uint8_t>(kit::KEY_F1 + page - 1))) << "F" << int(page);
        EXPECT_EQ(KitState.BarPage, page);
        EXPECT_TRUE(KitState.BarShown);
    }
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_F10));
    EXPECT_FALSE(KitState.BarShown);
    // Removing the bar keeps the number of the page last shown; only BarShown changes.
    EXPECT_EQ(KitState.BarPage, 9);
    // Without the bar the door's window starts at the top row again.
    EXPECT_EQ(pc::console::WindowTop(), 1);
}

TEST_F(HotKeysOnTheBar, PageTwoShowsTheNewLevelAndTheMinutesLeftInPlace) {
    // 09:15, ten minutes into a call started at 09:05 with a limit of 60.
    KitState.StartHour = 9;
    KitState.StartMinute = 5;
    // 600000 ms are ten minutes, so 60 - 10 = 50 are left.
    Clock().AdvanceMs(10 * 60 * 1000);
    kit::ShowBarPage(2);
    ASSERT_EQ(ScreenText(2).substr(0, 10), " Min [ 50]");
    ShiftDown(true);

    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_UP));
    // Shift-Up adds one minute: 61 - 10 gives the 51 on the bar.
    EXPECT_EQ(KitState.TimeLimit, 61);
    EXPECT_EQ(ScreenText(2).substr(0, 10), " Min [ 51]") << "the minutes left, not the limit";
    // Columns count from 1, so column 9 is the last digit inside the brackets; column 7, checked
    // for the level, is the first.
    EXPECT_EQ(ScreenCellAttr(9, 2), ATTR_BAR_HIGHLIGHT);

    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_PGUP));
    EXPECT_EQ(ScreenText(1).substr(0, 10), " LvL [105]");
    EXPECT_EQ(ScreenCellAttr(7, 1), ATTR_BAR_HIGHLIGHT);

    // Four digits start in the same column and overwrite what follows.
    KitState.TimeLimit = 1005;
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_RIGHT));
    // The limit is cut to 999 even when it was above that before the key, and 999 - 10 leaves 989.
    EXPECT_EQ(KitState.TimeLimit, 999);
    EXPECT_EQ(ScreenText(2).substr(0, 10), " Min [989]");

    // Another page is not written over, and a hidden bar not drawn.
    kit::ShowBarPage(1);
    // Kept to compare the row after the level has changed behind page 1.
    const std::string page1 = ScreenText(1);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_PGDN));
    EXPECT_EQ(ScreenText(1), page1);
    kit::ShowBarPage(kit::BAR_REMOVE_PAGE);
    // Page 2 is shown and removed again so that BarPage is 2 while the bar is hidden. A check of
    // the page number alone would then draw the level onto the door's screen.
    kit::ShowBarPage(2);
    kit::ShowBarPage(kit::BAR_REMOVE_PAGE);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_PGDN));
    EXPECT_EQ(ScreenText(1), "");
    // Both presses counted although neither was drawn: 105 - 5 - 5.
    EXPECT_EQ(KitState.DropFile.SecurityLevel(), 95);
}

TEST_F(HotKeysOnTheBar, VipAndKillUserMarkersFollowTheirFlags) {
    ShiftDown(true);
    kit::ShowBarPage(1);
    // Leaves only the next key's tones in the log.
    pc::speaker::ClearToneLog();
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_INSERT));
    EXPECT_EQ(Tones(), (std::vector<uint16_t>{200, 0})) << "Shift-Ins clicks";
    EXPECT_TRUE(KitState.DropFile.VipMark());
    EXPECT_EQ(ScreenChar(78, 1), kit::BAR_MARKER);
    EXPECT_EQ(ScreenCellAttr(78, 1), 0xFA);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_INSERT));
    EXPECT_FALSE(KitState.DropFile.VipMark());
    EXPECT_EQ(ScreenChar(78, 1), ' ');
    // Clearing the flag has to restore the colour along with the blank, or a coloured gap would
    // stay on the bar.
    EXPECT_EQ(ScreenCellAttr(78, 1), ATTR_BAR_TEXT);

    kit::ShowBarPage(2);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_DELETE));
    EXPECT_TRUE(KitState.DropFile.KillUserMark());
    EXPECT_EQ(ScreenChar(62, 2), kit::BAR_MARKER);
    EXPECT_EQ(ScreenCellAttr(62, 2), 0xFC);

    // On another page the flag changes and the bar does not.
    kit::ShowBarPage(5);
    const std::string row1 = ScreenText(1), row2 = ScreenText(2);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_DELETE));
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_INSERT));
    // The mark was set on page 2, so this press clears it, while the VIP mark, cleared on page 1,
    // is set again.
    EXPECT_FALSE(KitState.DropFile.KillUserMark());
    EXPECT_TRUE(KitState.DropFile.VipMark());
    EXPECT_EQ(ScreenText(1), row1);
    EXPECT_EQ(ScreenText(2), row2);
}

TEST_F(HotKeysOnTheBar, KillUserFlagSweepsDownWhenSetAndUpWhenCleared) {
    ShiftDown(true);
    // The mark starts out clear, so the first press sets it and the second clears it.
    for (const bool setting : {true, false}) {
        pc::speaker::ClearToneLog();
        EXPECT_TRUE(kit::SysopHotKey(kit::KEY_DELETE));
        EXPECT_EQ(KitState.DropFile.KillUserMark(), setting);
        const std::vector<pc::speaker::Tone>& log = pc::speaker::ToneLog();
        // From 4000 to 2000 Hz in steps of 1, both ends included, makes 2001 tones, and the
        // closing 0 one more. It must stop the test on failure, because the loop below indexes the
        // log.
        ASSERT_EQ(log.size(), 2002u) << "2001 steps and the silence, setting " << setting;
        for (std::size_t i = 0; i < 2001; ++i) {
            // Step 0 is 4000 or 2000 Hz, step 2000 the opposite end.
            const int hz = setting ? 4000 - static_cast<int>(i) : 2000 + static_cast<int>(i);
            ASSERT_EQ(log[i].hz, hz) << "step " << i << ", setting " << setting;
            if (i > 0) {
                // Start times are in microseconds, so each tone lasts at least a millisecond and
                // the whole sweep about two seconds or more.
                ASSERT_GE(log[i].startUs - log[i - 1].startUs, 1000) << "step " << i;
            }
        }
        EXPECT_EQ(log.back().hz, 0);
        EXPECT_EQ(pc::speaker::CurrentTone(), 0);
    }
}

TEST_F(HotKeysOnTheBar, ShiftEndSwitchesBetween25LinesAndWhatTheAdapterHas) {
    struct Row {
        pc::VideoAdapter adapter;
        const char* name;
        // One entry per press. EGA and VGA alternate between their larger number of lines and 25;
        // CGA and monochrome stay at 25 on every press.
        std::vector<uint8_t> rowsAfterEachPress;
    };
    const Row rows[] = {
        {pc::VideoAdapter::Cga, "CGA", {25, 25}},
        {pc::VideoAdapter::Mono, "monochrome", {25, 25}},
        {pc::VideoAdapter::Ega, "EGA", {43, 25, 43}},
        {pc::VideoAdapter::Vga, "VGA", {50, 25}},
    };
    ShiftDown(true);
    for (const Row& row : rows) {
        settings.video = row.adapter;
        // The adapter is chosen in the settings, so the machine is started again for each row, and
        // the door and the shift key are set up anew after that.
        Reboot();
        PrepareDoor();
        ShiftDown(true);
        const bool mono = row.adapter == pc::VideoAdapter::Mono;
        // Must agree with the adapter, since the switch is expected to end in mode 7 for
        // monochrome and mode 3 for the others.
        KitState.Monochrome = mono;
        for (std::size_t press = 0; press < row.rowsAfterEachPress.size(); ++press) {
            const uint8_t lines = row.rowsAfterEachPress[press];
            EXPECT_TRUE(kit::SysopHotKey(kit::KEY_END));
            const std::string what = std::string(row.name) + ", press " + std::to_string(press + 1);
            EXPECT_EQ(pc::console::ScreenRows(), lines) << what;
            EXPECT_EQ(KitState.ExtendedLines, lines != 25) << what;
            EXPECT_EQ(pc::bios::Video().mode, mono ? 7 : 3) << what;
            EXPECT_EQ(pc::console::WindowTop(), 1) << what;
            // With no bar shown the window takes in every row of the new screen.
            EXPECT_EQ(pc::console::WindowBottom(), lines) << what;
            EXPECT_EQ(pc::console::TextAttr(), ATTR_DOOR) << what;
            EXPECT_EQ(ScreenText(1), "") << what << ": the switch clears the screen";
        }
    }
}

TEST_F(HotKeysOnTheBar, ShiftEndRedrawsAShownBarAndLeavesAHiddenOneAlone) {
    ShiftDown(true);
    kit::ShowBarPage(2);
    const std::string line1 = ScreenText(1);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_END));
    EXPECT_EQ(pc::console::ScreenRows(), 50);
    // The bar occupies rows 1 and 2, so the door keeps rows 3 to 50.
    EXPECT_EQ(pc::console::WindowTop(), 3);
    EXPECT_EQ(pc::console::WindowBottom(), 50);
    EXPECT_EQ(ScreenText(1), line1);
    EXPECT_EQ(KitState.BarPage, 2);

    // Shown and then removed, so that a hidden bar with a remembered page meets the next switch.
    kit::ShowBarPage(4);
    kit::ShowBarPage(kit::BAR_REMOVE_PAGE);
    EXPECT_TRUE(kit::SysopHotKey(kit::KEY_END));
    EXPECT_EQ(pc::console::ScreenRows(), 25);
    EXPECT_EQ(pc::console::WindowTop(), 1);
    EXPECT_EQ(ScreenText(1), "");
    EXPECT_EQ(ScreenText(2), "");
    EXPECT_FALSE(KitState.BarShown);
    // The switch must not lose the remembered page or bring the bar back.
    EXPECT_EQ(KitState.BarPage, 4);
}

TEST_F(HotKeysOnTheBar, LevelAndLimitStepsAreClampedAndEveryOneClicks) {
    struct Row {
        uint8_t key;
        const char* name;
        int before, after;  // security level for the page keys, time limit for the arrows
    };
    // The page keys move the level by 5 within 0 to 255, Left and Right the limit by 5 and Up and
    // Down by 1 within 0 to 999. A level of 300, already out of range, drops straight to 0.
    const Row rows[] = {
        {kit::KEY_PGDN, "PgDn", 3, 0},       {kit::KEY_PGDN, "PgDn", 10, 5},
        {kit::KEY_PGDN, "PgDn", 300, 0},     {kit::KEY_PGUP, "PgUp", 253, 255},
        {kit::KEY_PGUP, "PgUp", 255, 255},   {kit::KEY_PGUP, "PgUp", 100, 105},
        {kit::KEY_LEFT, "Left", 3, 0},       {kit::KEY_LEFT, "Left", 60, 55},
        {kit::KEY_RIGHT, "Right", 997, 999}, {kit::KEY_UP, "Up", 999, 999},
        {kit::KEY_UP, "Up", 60, 61},         {kit::KEY_DOWN, "Down", 0, 0},
        {kit::KEY_DOWN, "Down", 60, 59},
    };
    ShiftDown(true);
    for (const Row& row : rows) {
        // Decides which of the two values the row sets before the key and reads after it.
        const bool level = row.key == kit::KEY_PGUP || row.key == kit::KEY_PGDN;
        if (level)
            KitState.DropFile.SetSecurityLevel(static_cast<uint16_t>(row.before));
        else
            KitState.TimeLimit = static_cast<int16_t>(row.before);
        pc::speaker::ClearToneLog();
        const std::string what = std::string("Shift-") + row.name + " from " + std::to_string(row.before);
        EXPECT_TRUE(kit::SysopHotKey(row.key)) << what;
        EXPECT_EQ(level ? KitState.DropFile.SecurityLevel() : KitState.TimeLimit, row.after) << what;
        // The click is expected even where the value was at its end already, as with PgUp at 255.
        EXPECT_EQ(Tones(), (std::vector<uint16_t>{200, 0})) << what;
        const std::vector<pc::speaker::Tone>& log = pc::speaker::ToneLog();
        // The check above does not stop the test, so the size is tested again before the second
        // entry is used. The click must last at least 5 ms.
        if (log.size() == 2) {
            EXPECT_GE(log[1].startUs - log[0].startUs, 5000) << what;
        }
    }
}

}  // namespace
