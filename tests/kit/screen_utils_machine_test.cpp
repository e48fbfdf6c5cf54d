// The services that reach the virtual PC: the clock through DOS, the BIOS
// cursor and shift flags, the console window, DOS file attributes and the
// speaker.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kit/screen/screen_utils.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "tests/support/support.h"

namespace {

using base::Text;

// Calls services that act on the simulated PC and then reads the PC back: cursor state, video
// memory, the tone log and the returned text. The fixture starts the machine first and the module
// second, which also resets the remembered cursor shape, so no test inherits one. Its helpers move
// the simulated clock, from which the time and date texts are made. Table tests run their rows on
// one machine, each row setting the input it depends on.
class ScreenUtils : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        kit::InitScreenUtils();
    }

    // Half a second past the whole second, so the DOS time (kept in timer
    // ticks of about 55 ms) reads the intended second whichever way it rounds.
    void SetTime(uint8_t hour, uint8_t minute, uint8_t second) {
        // Starts from the current date and time and replaces just the time fields, so the date
        // stays as it was.
        pc::DateTime dt = pc::ToDateTime(Clock().LocalNowUs());
        dt.hour = hour;
        dt.minute = minute;
        dt.second = second;
        dt.hundredths = 50;
        Clock().Set(dt);
    }
    void SetDate(uint16_t year, uint8_t month, uint8_t day) {
        pc::DateTime dt = pc::ToDateTime(Clock().LocalNowUs());
        dt.year = year;
        dt.month = month;
        dt.day = day;
        // Noon keeps the date well away from midnight while the test runs.
        dt.hour = 12;
        Clock().Set(dt);
    }
    static uint16_t CursorLines() {
        const pc::bios::VideoState v = pc::bios::Video();
        return static_cast<uint16_t>((v.cursorStart << 8) | v.cursorEnd);
    }
};

TEST_F(ScreenUtils, TimeTextFormats) {
    struct Row {
        uint8_t hour, minute, second;
        char format;
        const char* expected;
    };
    // U, in either case, is the twelve-hour form. Hours from 13 on lose 12, and a single digit
    // left by that gets a leading blank: 13 gives " 1", 22 gives "10". Hour 0 stays 0 instead of
    // becoming 12, and morning hours get no blank. The other letters here, X included, give the
    // 24-hour form without padding the hour.
    const Row rows[] = {
        {9, 5, 7, 'U', "9:05:07 a.m."},     {12, 30, 0, 'U', "12:30:00 p.m."},
        {13, 15, 0, 'U', " 1:15:00 p.m."},  {13, 7, 9, 'U', " 1:07:09 p.m."},
        {0, 10, 0, 'U', "0:10:00 a.m."},    {0, 7, 9, 'U', "0:07:09 a.m."},
        {11, 59, 59, 'U', "11:59:59 a.m."}, {22, 0, 1, 'U', "10:00:01 p.m."},
        {23, 15, 0, 'u', "11:15:00 p.m."},  {9, 5, 7, 'E', "9:05:07"},
        {23, 15, 0, 'E', "23:15:00"},       {0, 0, 0, 'e', "0:00:00"},
        {13, 7, 9, 'X', "13:07:09"},
    };
    for (const Row& row : rows) {
        SetTime(row.hour, row.minute, row.second);
        EXPECT_EQ(kit::TimeText(row.format), row.expected)
            << "at " << int(row.hour) << ":" << int(row.minute) << ":" << int(row.second) << " format "
            << row.format;
    }
}

TEST_F(ScreenUtils, DateTextFormats) {
    struct Row {
        uint16_t year;
        uint8_t month, day;
        char format;
        const char* expected;
    };
    // L and U work in either case, and Z, which has no format of its own, gives the same as E.
    // Short years are the last two digits with their zero kept, so 2000 gives 00 and 2007 gives
    // 07.
    const Row rows[] = {
        {1996, 3, 5, 'L', "Tuesday March 5, 1996"},
        {1996, 3, 5, 'l', "Tuesday March 5, 1996"},
        {1996, 3, 5, 'M', "Tue 1996-03-05"},
        {1996, 3, 5, 'U', "03/05/96"},
        {1996, 3, 5, 'u', "03/05/96"},
        {1996, 3, 5, 'E', "96-03-05"},
        {1996, 3, 5, 'Z', "96-03-05"},
        {2000, 1, 2, 'L', "Sunday January 2, 2000"},
        {2000, 1, 2, 'M', "Sun 2000-01-02"},
        {2000, 1, 2, 'U', "01/02/00"},
        {2007, 12, 29, 'L', "Saturday December 29, 2007"},
        {2007, 12, 29, 'E', "07-12-29"},
        {2024, 9, 18, 'L', "Wednesday September 18, 2024"},
    };
    for (const Row& row : rows) {
        SetDate(row.year, row.month, row.day);
        EXPECT_EQ(kit::DateText(row.format), row.expected)
            << "on " << row.year << "-" << int(row.month) << "-" << int(row.day) << " format " << row.format;
    }
}

TEST_F(ScreenUtils, CursorShapesThroughTheBios) {
    struct Row {
        char letter;
        uint16_t lines;  // start line high, end line low
    };
    const Row rows[] = {{'B', 0x0007}, {'h', 0x0407}, {'U', 0x0607}, {'b', 0x0007}, {'N', 0x2000}};
    for (const Row& row : rows) {
        kit::SetCursorShape(row.letter);
        EXPECT_EQ(CursorLines(), row.lines) << "letter " << row.letter;
    }

    // Letters that name no shape change nothing.
    kit::SetCursorShape('H');
    kit::SetCursorShape('X');
    kit::SetCursorShape('\0');
    EXPECT_EQ(CursorLines(), 0x0407);
}

TEST_F(ScreenUtils, HidingKeepsTheShapeRestoreBringsBack) {
    // Before any shape is set the remembered one is the underline.
    kit::HideCursor();
    EXPECT_TRUE(pc::bios::CursorHidden());
    kit::RestoreCursor();
    EXPECT_EQ(CursorLines(), 0x0607);

    kit::SetCursorShape('b');
    // Hiding through the letter n must not replace the remembered block.
    kit::SetCursorShape('n');
    EXPECT_TRUE(pc::bios::CursorHidden());
    // A second hide, with the cursor already hidden, must not store the hidden state as the shape
    // to restore; the block still comes back below.
    kit::HideCursor();
    kit::RestoreCursor();
    EXPECT_FALSE(pc::bios::CursorHidden());
    EXPECT_EQ(CursorLines(), 0x0007);

    // The module's start-up forgets the shape.
    kit::InitScreenUtils();
    kit::RestoreCursor();
    EXPECT_EQ(CursorLines(), 0x0607);
}

TEST_F(ScreenUtils, BiosMoveCursorIgnoresTheWindow) {
    pc::console::SetWindow(1, 3, 80, 25);
    kit::BiosMoveCursor(7, 1);  // the status bar's row, above the window
    // BiosMoveCursor counts from 1 and the BIOS from 0, so (7, 1) becomes column 6, row 0, with no
    // window offset added.
    EXPECT_EQ(pc::bios::CursorColumn(), 6);
    EXPECT_EQ(pc::bios::CursorRow(), 0);
    kit::BiosMoveCursor(80, 25);
    EXPECT_EQ(pc::bios::CursorColumn(), 79);
    EXPECT_EQ(pc::bios::CursorRow(), 24);
    // The console writes where the BIOS cursor is.
    kit::BiosMoveCursor(1, 2);
    pc::console::Write("Z");
    // One row of 80 cells at two bytes each: offset 160 is the first cell of row 2, still above
    // the window that starts at row 3.
    EXPECT_EQ(pc::ReadByte(pc::bios::Video().segment, 80 * 2), 'Z');
}

TEST_F(ScreenUtils, ShiftHeldReadsEitherShiftBit) {
    struct Row {
        uint8_t flags;
        bool held;
    };
    const Row rows[] = {
        {0, false},
        {pc::bios::KF_RIGHT_SHIFT, true},
        {pc::bios::KF_LEFT_SHIFT, true},
        {pc::bios::KF_LEFT_SHIFT | pc::bios::KF_RIGHT_SHIFT, true},
        {pc::bios::KF_CTRL | pc::bios::KF_ALT | pc::bios::KF_CAPS_LOCK | pc::bios::KF_INSERT, false},
    };
    // The table's last row has four other flags set and neither shift bit, so a plain test for
    // nonzero flags would fail it.
    for (const Row& row : rows) {
        pc::bios::SetShiftFlags(row.flags);
        EXPECT_EQ(kit::ShiftHeld(), row.held) << "flags=" << int(row.flags);
    }
}

TEST_F(ScreenUtils, ClearWindowClearsOnlyTheWindowAndHomes) {
    const uint16_t segment = pc::bios::Video().segment;
    // Takes zero-based positions, unlike SetWindow: the window's corner (3, 5) is cell (2, 4).
    auto cell = [&](int column, int row) {
        return pc::ReadByte(segment, static_cast<uint16_t>((row * 80 + column) * 2));
    };
    pc::console::SetWindow(1, 1, 80, 25);
    // Fills columns 1 to 8, so the cells checked below hold a mark before the clear.
    for (int i = 0; i < 25; ++i)
        pc::console::WriteLine("########");
    pc::console::SetWindow(3, 5, 20, 10);
    // Moves the cursor off the window's corner, so that finding it at 1, 1 afterwards shows it was
    // homed. WhereX and WhereY count from the window's corner.
    pc::console::Write("abc");
    kit::ClearWindow();
    EXPECT_EQ(pc::console::WhereX(), 1);
    EXPECT_EQ(pc::console::WhereY(), 1);
    EXPECT_EQ(cell(2, 4), ' ');  // inside the window
    EXPECT_EQ(cell(7, 9), ' ');
    EXPECT_EQ(cell(1, 4), '#');  // left of it
    EXPECT_EQ(cell(2, 3), '#');  // above it
}

TEST_F(ScreenUtils, BeepIsTwoTonesThenSilence) {
    pc::speaker::ClearToneLog();
    const int64_t start = Clock().MonotonicUs();
    kit::Beep();
    const auto& log = pc::speaker::ToneLog();
    // The silence is an entry of its own with 0 Hz, hence three entries for two tones. The later
    // checks index the log, so a wrong size has to stop the test here.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].hz, 400);
    EXPECT_EQ(log[0].startUs, start);
    EXPECT_EQ(log[1].hz, 300);
    // Times are microseconds of the simulated clock and can be compared exactly: 400 Hz for 150
    // ms, then 300 Hz for 100 ms.
    EXPECT_EQ(log[1].startUs - log[0].startUs, 150000);
    EXPECT_EQ(log[2].hz, 0);
    EXPECT_EQ(log[2].startUs - log[1].startUs, 100000);
    EXPECT_EQ(pc::speaker::CurrentTone(), 0);
}

TEST_F(ScreenUtils, FileExistsOnlyForPlainFiles) {
    testing_support::TempDir dir;
    dir.Write("NEWS.ASC", "news");
    ASSERT_EQ(mkdir(dir.File("MENUS").c_str(), 0755), 0);

    EXPECT_TRUE(kit::FileExists(Text(dir.File("NEWS.ASC"))));
    EXPECT_TRUE(kit::FileExists(Text(dir.File("news.asc"))));  // DOS names ignore case
    // The name exists, but as a directory, which does not count as a file.
    EXPECT_FALSE(kit::FileExists(Text(dir.File("MENUS"))));
    EXPECT_FALSE(kit::FileExists(Text(dir.File("MISSING.ASC"))));
    // A missing folder on the way gives false just as a missing file does.
    EXPECT_FALSE(kit::FileExists(Text(dir.File("NOWHERE/NEWS.ASC"))));
    EXPECT_FALSE(kit::FileExists(Text(dir.File("NEWS.*"))));  // no wildcard search
    EXPECT_FALSE(kit::FileExists(""));
}

TEST_F(ScreenUtils, FileExistsLooksAtTheFirst79Characters) {
    testing_support::TempDir dir;
    const std::string folder = dir.Path() + "/";
    // The fill lengths below are unsigned: with a folder longer than 79 characters, 79 minus its
    // size would wrap to a huge count.
    ASSERT_LT(folder.size(), 70u) << "temporary folder too long for this test";
    // Padded to exactly 79 characters in total, the longest name that is still seen whole.
    const std::string name79 = folder + std::string(79 - folder.size(), 'A');
    testing_support::WriteFile(name79, "x");
    // This file does exist under its 90-character name, so a false result can come only from the
    // cut.
    const std::string name90 = folder + std::string(90 - folder.size(), 'B');
    testing_support::WriteFile(name90, "x");

    EXPECT_TRUE(kit::FileExists(Text(name79)));
    // Extra characters past the 79th are not part of the name DOS sees.
    EXPECT_TRUE(kit::FileExists(Text(name79 + "TAIL")));
    // The long file exists on the host, but its name cut to 79 does not.
    EXPECT_FALSE(kit::FileExists(Text(name90)));
}

}  // namespace
