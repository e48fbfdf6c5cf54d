// The counters from BBS.DAT, the weather line, and what the screen does
// when a host file is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "door/last_callers.h"
#include "pc/bios/console.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "tests/door/screen_fixture.h"

namespace {

using door_testing::DoorScreen;

kit::BoardStatsRecord Stats(uint16_t base) {
    kit::BoardStatsRecord s;
    s.SetTotalCalls(40000 + base);
    s.SetCallsToday(static_cast<uint16_t>(base + 1));
    s.SetMessagesToday(static_cast<uint16_t>(base + 2));
    s.SetUploadsToday(static_cast<uint16_t>(base + 3));
    s.SetDownloadsToday(static_cast<uint16_t>(base + 4));
    s.SetNewUsersToday(static_cast<uint16_t>(base + 5));
    s.SetPagesToday(static_cast<uint16_t>(base + 6));
    return s;
}

// The weather texts as the screen shows them: without their colour code.
std::set<std::string> ShownWeather() {
    std::set<std::string> shown;
    for (std::string_view w : door::WEATHER_TEXTS)
        shown.insert(std::string(w.substr(3)));
    return shown;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST_F(DoorScreen, CountersOfTheLastRecordAtTheirPlaces) {
    WriteBoardStats({Stats(100), Stats(200), Stats(300)});
    WriteNumberedCalls(3);
    ReadAndDraw();
    struct Place {
        uint8_t column, row;
        const char* shown;
        const char* what;
    };
    const Place places[] = {
        {60, 5, "301", "calls today"}, {76, 5, "302", "messages"},  {60, 6, "305", "new users"},
        {76, 6, "303", "uploads"},     {60, 7, "304", "downloads"}, {76, 7, "306", "pages"},
    };
    for (const Place& p : places) {
        EXPECT_EQ(Cells(p.column, p.row, 4), std::string(p.shown) + " ") << p.what;
        // In the grey the weather line left.
        EXPECT_EQ(Attr(p.column, p.row), 0x07) << p.what;
    }
    EXPECT_EQ(door::LastCallers.TotalCalls, "40300");
}

TEST_F(DoorScreen, EmptyBoardFileLeavesTheCountersBlank) {
    WriteBoardStats({});
    WriteNumberedCalls(3);
    ReadAndDraw();
    for (uint8_t row = 5; row <= 7; ++row) {
        EXPECT_EQ(Cells(60, row, 21), std::string(21, ' ')) << "row " << row;
    }
}

// The ten weather lines, written out here as the board's texts are ("\xF8"
// is the degree sign of code page 437), in the order of the random draw.
TEST_F(DoorScreen, WeatherTextsAreTheTenLinesInTheirOrder) {
    const char* const expected[door::WEATHER_COUNT] = {
        "|07GETTiNG BETTER, UP TO 27\xF8"
        "C, SUN.",
        "|07WiNDY, 17\xF8"
        "C, CLOUDY, RAiN.",
        "|07SUNNY, 35\xF8"
        "C, BLUE SKY, NO WiND.",
        "|07BAD WEATHER, 4\xF8"
        "C, STAY iN BED.",
        "|07TWiSTERS & HAZZARDS, -20\xF8"
        "C.",
        "|07-5\xF8"
        "C, GREY SKY, SNOW, CLOUDY.",
        "|07COLD NORTHWiND, -10\xF8"
        "C, SNOW.",
        "|07WiND FROM THE SOUTH, 14\xF8"
        "C, SUN.",
        "|07-30\xF8"
        "C, SNOW, HAiLSTORM, WiNDY.",
        "|0722\xF8"
        "C, SUNNY, SOME CLOUDS AROUND.",
    };
    door::InitWeatherTexts();
    for (std::size_t r = 0; r < door::WEATHER_COUNT; ++r)
        EXPECT_EQ(door::LastCallers.WeatherTexts[r].Str(), expected[r]) << "r = " << r;
}

TEST_F(DoorScreen, WeatherIsOneOfTheTenInGreyAndEveryOneComesUp) {
    const std::set<std::string> texts = ShownWeather();
    std::set<std::string> seen;
    WriteBoardStats({Stats(0)});
    WriteNumberedCalls(3);
    // The draw is seeded from the time of day: walk through some of it.
    for (int second = 0; second < 600 && seen.size() < texts.size(); ++second) {
        Clock().Set(pc::MakeDateTime(1996, 11, 14, 21, static_cast<uint8_t>(40 + second / 60),
                                     static_cast<uint8_t>(second % 60), 20));
        pc::console::ClearScreen();
        ReadAndDraw();
        const std::string weather = Trimmed(Cells(48, 3, 33));
        ASSERT_EQ(texts.count(weather), 1u) << "at second " << second << ": '" << weather << "'";
        EXPECT_EQ(Attr(48, 3), 0x07);
        seen.insert(weather);
    }
    EXPECT_EQ(seen.size(), texts.size());
}

TEST_F(DoorScreen, MissingBoardFileReportedAndTheScreenStillDrawn) {
    WriteNumberedCalls(5);
    ReadAndDraw();
    // The report goes where the cursor was (home on this blank screen).
    EXPECT_EQ(Cells(1, 1, 31), "ERROR! FILE BBS.DAT NOT FOUND! ");
    EXPECT_EQ(Cells(60, 5, 17), std::string(17, ' '));
    EXPECT_EQ(Cells(21, 21, 10), "Caller 03 ");
    EXPECT_EQ(Cells(2, 14, 4), "0 / ");
    EXPECT_EQ(ShownWeather().count(Trimmed(Cells(48, 3, 33))), 1u);
}

TEST_F(DoorScreen, MissingLogReportedAndEveryRowEmpty) {
    WriteBoardStats({Stats(10)});
    ReadAndDraw();
    EXPECT_EQ(Cells(1, 1, 36), "ERROR! FILE LASTCALL.DAT NOT FOUND! ");
    for (uint8_t row = 14; row <= 21; ++row)
        EXPECT_EQ(Row(row), " 0 / " + std::string(75, ' ')) << "row " << row;
    EXPECT_EQ(Cells(60, 5, 3), "11 ");
}

// Another node reading both files at the same time, and files the host made
// read-only: the list and the counters as always, no report.
TEST_F(DoorScreen, FilesAnotherNodeReadsAndReadOnlyFilesAreShown) {
    WriteBoardStats({Stats(10)});
    WriteNumberedCalls(12);
    namespace fs = std::filesystem;
    fs::permissions(host.File("BBS.DAT"), fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(host.File("LASTCALL.DAT"), fs::perms::owner_read | fs::perms::group_read);
    uint16_t counters = 0, log = 0;
    const uint8_t otherNode = pc::dos::ACCESS_READ | pc::dos::SHARE_DENY_WRITE;
    ASSERT_EQ(pc::dos::Open(host.File("BBS.DAT"), otherNode, counters), pc::dos::Error::None);
    ASSERT_EQ(pc::dos::Open(host.File("LASTCALL.DAT"), otherNode, log), pc::dos::Error::None);
    ReadAndDraw();
    pc::dos::Close(counters);
    pc::dos::Close(log);
    EXPECT_EQ(Trimmed(Row(1)), "");
    EXPECT_EQ(Cells(60, 5, 3), "11 ");
    EXPECT_EQ(Cells(21, 14, 10), "Caller 12 ");
    EXPECT_EQ(Cells(21, 21, 10), "Caller 05 ");
}

// The host holding the log through every try is writing it, which the
// caller is told; the file is there.
TEST_F(DoorScreen, LogTheHostKeepsWritingIsInUseNotMissing) {
    WriteBoardStats({Stats(10)});
    WriteNumberedCalls(12);
    uint16_t hostWriting = 0;
    ASSERT_EQ(pc::dos::Open(host.File("LASTCALL.DAT"), pc::dos::ACCESS_READ_WRITE | pc::dos::SHARE_DENY_WRITE,
                            hostWriting),
              pc::dos::Error::None);
    ReadAndDraw();
    pc::dos::Close(hostWriting);
    EXPECT_EQ(Cells(1, 1, 36), "ERROR! FILE LASTCALL.DAT IS IN USE! ");
    EXPECT_EQ(Cells(60, 5, 3), "11 ");
}

TEST_F(DoorScreen, BothFilesMissingGiveBothReportsInOrder) {
    ReadAndDraw();
    EXPECT_EQ(Cells(1, 1, 30), "ERROR! FILE BBS.DAT NOT FOUND!");
    EXPECT_EQ(Cells(1, 2, 35), "ERROR! FILE LASTCALL.DAT NOT FOUND!");
}

}  // namespace
