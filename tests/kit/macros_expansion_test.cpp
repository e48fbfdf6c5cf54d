// @-macros: each keyword's value from the host records, BBS.DAT and the
// clock; where the scan stops; the two keywords that act; and values that
// hold macros of their own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit/output/macros.h"
#include "kit/output/output.h"
#include "output_fixture.h"
#include "pc/bios/console.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"

namespace kit::output_testing {
namespace {

using base::Text;

const std::string ESC = "\x1b";

// Nearly every number set here is different, so a keyword wired to the wrong field shows up as a
// wrong value.
class Macros : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        DropFileRecord& drop = KitState.DropFile;
        drop.SetUserName("JOHN DOE");
        drop.SetLocation("Springfield");
        drop.SetPhoneNumber("555-0101");
        drop.SetLastCallTime("21:15");
        drop.SetLastCallDate("03-04-96");
        drop.SetMessagesPosted(11);
        drop.SetMessagesReceived(12);
        drop.SetSecurityLevel(65535);  // unsigned
        drop.SetLastConference(14);
        drop.SetNumberOfCalls(15);
        drop.SetUploadCount(16);
        drop.SetDownloadCount(17);
        drop.SetRatio(18);
        // Ratio type and computer type are indexes, not text: 2 comes out as "bytes only", and 3
        // picks the name "Amiga" set in the host's configuration below.
        drop.SetRatioType(2);
        drop.SetComputerType(3);
        drop.SetTimePerDay(19);
        drop.SetDownloadBytesPerDay(-20);  // signed
        drop.SetUploadedBytes(2000000000);
        drop.SetDownloadedBytes(21);
        drop.SetBestUploadCps(22);
        drop.SetBestDownloadCps(23);
        drop.SetNodeNumber(4);
        drop.SetMinutesLeft(-5);  // signed
        drop.SetConnectSpeed(28800);
        HostConfigRecord& config = KitState.HostConfig;
        config.SetBoardName("The Board");
        config.SetSysopName("Sysop Sam");
        config.SetBoardLocation("Shelbyville");
        config.SetComputerTypeName(3, "Amiga");
        // The macros look for BBS.DAT and CONFER.CFG in this directory, so tests write them to
        // host_. The path is given with its closing slash.
        KitState.HostDir = Text(host_.Path() + "/");
    }

    // ExpandMacros changes the text in place, so it works on a copy that is then handed back as a
    // string.
    static std::string Expand(const std::string& input) {
        Text text(input);
        ExpandMacros(text);
        return text.Str();
    }

    // Writes BBS.DAT with one record per (total, today) pair.
    void WriteBoardStats(std::initializer_list<std::pair<int32_t, uint16_t>> records) {
        std::string bytes;
        for (const auto& [total, today] : records) {
            BoardStatsRecord stats;
            stats.SetTotalCalls(total);
            stats.SetCallsToday(today);
            // Records go in as raw bytes, one right after the other, with nothing between them.
            bytes.append(reinterpret_cast<const char*>(stats.bytes.data()), stats.bytes.size());
        }
        host_.Write("BBS.DAT", bytes);
    }

    void SetTime(uint8_t hour, uint8_t minute, uint8_t second) {
        // Starts from the clock's present date and replaces the time only, so @DATE@ is not
        // disturbed.
        pc::DateTime dt = pc::ToDateTime(Clock().LocalNowUs());
        dt.hour = hour;
        dt.minute = minute;
        dt.second = second;
        // Half a second is as far as possible from either edge, so a little simulated time passing
        // does not change the seconds shown.
        dt.hundredths = 50;
        Clock().Set(dt);
    }

    testing_support::TempDir host_;
};

TEST_F(Macros, KeywordValues) {
    SetTime(9, 5, 7);
    struct Row {
        const char* input;
        const char* expected;
    };
    // Keywords match in any case, as @username@ shows. Full-range values check the signs: 65535
    // stays unsigned, -20 and -5 stay negative. The time has no leading zero on the hour but two
    // digits for minutes and seconds, so 9, 5, 7 gives 9:05:07. @MOREON@ and @MOREOFF@ leave no
    // text behind.
    const Row rows[] = {
        {"Hello @username@!", "Hello JOHN DOE!"},
        {"@LOCATION@", "Springfield"},
        {"@BOARDNAME@", "The Board"},
        {"@SYSOP@", "Sysop Sam"},
        {"@BBSLOCATION@", "Shelbyville"},
        {"@KitVersion@", "2.67"},
        {"@SECLEVELS@", "65535"},
        {"@PHONENR@", "555-0101"},
        {"@LASTTIME@", "21:15"},
        {"@LASTDATE@", "03-04-96"},
        {"@LASTCONF@", "14"},
        {"@MPOSTED@", "11"},
        {"@MRECIVED@", "12"},
        {"@UPS@", "16"},
        {"@DOWNS@", "17"},
        {"@RATIO@", "18"},
        {"@RATIOTYPE@", "bytes only"},
        {"@COMPUTERTYPE@", "Amiga"},
        {"@TIMEDAY@", "19"},
        {"@TOPUPCPS@", "22"},
        {"@TOPDOWNCPS@", "23"},
        {"@DOWNBDAY@", "-20"},
        {"@UPK@", "2000000000"},
        {"@DOWNK@", "21"},
        {"@CALLS@", "15"},
        {"@TIMELEFT@", "-5"},
        {"@DATE@", "Tue 1996-03-05"},
        {"@TIME@", "9:05:07"},
        {"@NODENR@", "4"},
        {"@BAUD@", "28800"},
        {"@MOREON@a@moreoff@b", "ab"},
        {"@UPS@/@DOWNS@ @CALLS@", "16/17 15"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Expand(row.input), row.expected) << row.input;
}

// The scan takes the first "@" and gives up for good if no keyword with its closing "@" begins
// there. What was replaced before that stays replaced, and later keywords stay as typed.
TEST_F(Macros, WhereTheScanStops) {
    struct Row {
        const char* input;
        std::string expected;
    };
    const Row rows[] = {
        // The first "@" begins no keyword: nothing at all is expanded.
        {"@X0FHello @USERNAME@", "@X0FHello @USERNAME@"},
        {"mail joe@example.com or @USERNAME@", "mail joe@example.com or @USERNAME@"},
        {"@NOSUCH@ @USERNAME@", "@NOSUCH@ @USERNAME@"},
        {"@USERNAME@ then @NOSUCH@ @SYSOP@", "JOHN DOE then @NOSUCH@ @SYSOP@"},
        {"@USERNAME", "@USERNAME"},
        {"trailing @", "trailing @"},
        {"@USERNAMEUSERNAMEUSERNAME@", "@USERNAMEUSERNAMEUSERNAME@"},
        // The first @CLREOL@ is the erase; the second is no keyword.
        {"a@CLREOL@b@CLREOL@@USERNAME@", "a" + ESC + "[0Kb@CLREOL@@USERNAME@"},
        {"@clreol@", "@clreol@"},
        {"@CLREOL@@USERNAME@", ESC + "[0KJOHN DOE"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Expand(row.input), row.expected) << row.input;
}

// A value is put into the text and the scan looks at it again. That lets a location of "@SYSOP@'s
// town" give the sysop's name, but it also lets a lone "@" in a value, as in "me@home", stop
// everything behind it.
TEST_F(Macros, ValuesAreScannedAgain) {
    struct Row {
        const char* name;
        const char* location;
        const char* input;
        const char* expected;
    };
    const Row rows[] = {
        {"a value holding a keyword", "@SYSOP@'s town", "@LOCATION@!", "Sysop Sam's town!"},
        {"a value holding another @", "me@home", "@LOCATION@ @USERNAME@", "me@home @USERNAME@"},
        // A value naming its own macro must not expand for ever.
        {"a value naming itself", "@LOCATION@", "@LOCATION@ @USERNAME@", "@LOCATION@ @USERNAME@"},
    };
    for (const Row& row : rows) {
        // Set anew for each row, since the macro reads the record at the time of the expansion.
        KitState.DropFile.SetLocation(row.location);
        EXPECT_EQ(Expand(row.input), row.expected) << row.name;
    }
}

// The text holds 255 characters: after 240 dots there is room for 15 of the 30 letters, and the
// tail is lost.
TEST_F(Macros, ExpansionIsCutAt255) {
    KitState.DropFile.SetUserName(Text(std::string(30, 'N')));
    EXPECT_EQ(Expand(std::string(240, '.') + "@USERNAME@ tail"),
              std::string(240, '.') + std::string(15, 'N'));
    // A value that keeps growing ends with the text full.
    KitState.DropFile.SetLocation("@LOCATION@@LOCATION@");
    // Each step swaps 10 characters for 20, so the text grows by 10 at a time until the limit cuts
    // it. The test would hang if the expansion did not end there.
    EXPECT_EQ(Expand("@LOCATION@").size(), 255u);
}

// Ratio types 0 to 3 have names, and 4 and above give nothing. The last computer type is 34, so 35
// and 65535 give nothing either.
TEST_F(Macros, RatioTypeAndComputerTypeOutsideTheirTables) {
    struct Row {
        // Both indexes are tested in one expansion, with the "|" showing which of the two came out
        // empty.
        uint16_t ratioType, computerType;
        const char* expected;
    };
    const Row rows[] = {
        {0, 0, "files+bytes|"}, {1, 3, "files only|Amiga"}, {3, 34, "disabled|Last"},
        {4, 35, "|"},           {65535, 65535, "|"},
    };
    KitState.HostConfig.SetComputerTypeName(34, "Last");
    // The bytes behind the table's last entry must not be read as a name.
    KitState.HostConfig.SetTextDirectory("C:\\TEXT\\");
    for (const Row& row : rows) {
        KitState.DropFile.SetRatioType(row.ratioType);
        KitState.DropFile.SetComputerType(row.computerType);
        EXPECT_EQ(Expand("@RATIOTYPE@|@COMPUTERTYPE@"), row.expected)
            << "ratio type " << row.ratioType << ", computer type " << row.computerType;
    }
}

// The connect speed stays at 28800 throughout, so the word "Local" can come from the mode alone.
TEST_F(Macros, BaudIsLocalInLocalMode) {
    struct Row {
        bool localMode;
        const char* expected;
    };
    for (const Row& row : {Row{true, "Local"}, Row{false, "28800"}}) {
        KitState.LocalMode = row.localMode;
        EXPECT_EQ(Expand("@BAUD@"), row.expected) << "local mode " << row.localMode;
    }
}

TEST_F(Macros, BoardCountersComeFromTheFirstRecordOfBbsDat) {
    // The second record is there to be ignored: neither 999 nor 9 may appear.
    WriteBoardStats({{123456, 77}, {999, 9}});
    EXPECT_EQ(Expand("@TOTALSCALLS@ @TODAYCALLS@"), "123456 77");
    // The total is a signed 32-bit number and today's count an unsigned 16-bit one, so bits that
    // are all ones read as -1 and 65535.
    WriteBoardStats({{-1, 65535}});
    EXPECT_EQ(Expand("@TOTALSCALLS@ @TODAYCALLS@"), "-1 65535");

    // Another node reading the file meanwhile, and a file the host made
    // read-only, give the counters all the same.
    WriteBoardStats({{5, 6}});
    std::filesystem::permissions(host_.File("BBS.DAT"), std::filesystem::perms::owner_read);
    uint16_t otherNode = 0;
    // The other node's open denies writing to everyone else, so the counters can be read only if
    // the macro asks for no write access. The read-only permission above demands the same.
    ASSERT_EQ(
        pc::dos::Open(host_.File("BBS.DAT"), pc::dos::ACCESS_READ | pc::dos::SHARE_DENY_WRITE, otherNode),
        pc::dos::Error::None);
    EXPECT_EQ(Expand("@TOTALSCALLS@ @TODAYCALLS@"), "5 6");
    pc::dos::Close(otherNode);
}

TEST_F(Macros, BoardCountersAreZeroWithoutBbsDat) {
    struct Row {
        const char* name;
        bool write;
        std::string bytes;
    };
    // In the short file every byte is 1, so a partly read record would show up as counters other
    // than 0.
    const Row rows[] = {
        {"no file", false, ""},
        {"empty file", true, ""},
        {"short of a record", true, std::string(138, '\x01')},
    };
    for (const Row& row : rows) {
        // Clears away the file of the row before, so that "no file" really means none.
        std::remove(host_.File("BBS.DAT").c_str());
        if (row.write) host_.Write("BBS.DAT", row.bytes);
        // The name behind the counters shows that a missing file does not stop the scan.
        EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@ @USERNAME@"), "0/0 JOHN DOE") << row.name;
    }
}

// Needs the host files' conference lookup; runs once output_stand_ins.cpp is gone.
TEST_F(Macros, ConferenceNameOfTheCallersConference) {
    // Builds the list as three raw records, so the position in the file alone decides a
    // conference's number: 1 is Main, 2 Second, 3 Third. Number 0 gives Main as well.
    std::string list;
    for (const char* name : {"Main", "Second", "Third"}) {
        ConferenceRecord conference;
        conference.SetName(name);
        list.append(reinterpret_cast<const char*>(conference.bytes.data()), conference.bytes.size());
    }
    host_.Write("CONFER.CFG", list);
    struct Row {
        uint8_t conference;
        const char* expected;
    };
    // Conference 201 is beyond any list: the name last read stays.
    const Row rows[] = {{0, "Main"}, {1, "Main"}, {3, "Third"}, {201, "Third"}, {2, "Second"}};
    // The rows depend on their order: 201 shows "Third" only because 3 was looked up just before
    // it.
    for (const Row& row : rows) {
        KitState.DropFile.SetCurrentConference(row.conference);
        EXPECT_EQ(Expand("[@CONFNAME@]"), std::string("[") + row.expected + "]")
            << "conference " << int(row.conference);
    }
}

TEST_F(Macros, ClsClearsTheScreenBeforeTheText) {
    // The old text stands on row 5, away from where the new text goes, so only a real clear can
    // remove it. "Welcome" then has to start on row 1.
    pc::console::GotoXY(1, 5);
    pc::console::Write("old text");
    WriteText("@CLS@Welcome");
    EXPECT_EQ(Sent(), ESC + "[2JWelcome");
    EXPECT_EQ(ScreenRow(5), "");
    EXPECT_EQ(ScreenRow(1), "Welcome");
}

TEST_F(Macros, MoreOnAndOffChangeNothingElse) {
    // In both modes the local screen reads the same, but in local mode nothing may go out to a
    // caller.
    for (const bool localMode : {false, true}) {
        KitState.LocalMode = localMode;
        // Goes back to the top left, so the second pass writes over the first and row 1 can be
        // checked again.
        pc::console::GotoXY(1, 1);
        WriteText("a@MOREON@b@MOREOFF@c");
        EXPECT_EQ(ScreenRow(1), "abc") << "local mode " << localMode;
        EXPECT_EQ(Sent(), localMode ? "" : "abc");
    }
}

// @TIMELEFT@ reads the minutes in the drop file and not the running limit. Raising the limit from
// 42 to 52 and moving the clock to 9:25 therefore leaves 42 on show.
TEST_F(Macros, TimeLeftStaysAsTheDropfileGaveIt) {
    KitState.DropFile.SetMinutesLeft(42);
    KitState.TimeLimit = 42;
    EXPECT_EQ(Expand("@TIMELEFT@"), "42");
    // The sysop adds time and the call goes on.
    KitState.TimeLimit = 52;
    SetTime(9, 25, 0);
    EXPECT_EQ(Expand("@TIMELEFT@"), "42");
}

}  // namespace
}  // namespace kit::output_testing
