// The door as a real process on a copy of the sample node: without a
// dropfile, locally, with "-?", and for a caller on COM2 with and without
// ANSI; the bytes the caller gets, the local screen, the exit code and the
// dropfile written back.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "door/last_callers.h"
#include "tests/door/process_support.h"
#include "tests/door/screen_golden.h"

namespace {

using namespace door_testing;
using testing_support::ReadFile;

const std::string ESC = "\x1b";
const std::string CLEAR = ESC + "[2J";
const std::string PROMPT_START = ESC + "[22;63H";

std::string At(int row, int column) {
    return ESC + "[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The weather line's cells, left out where the test does not pin the time
// of the draw exactly.
const std::vector<CellRange> WEATHER_CELLS = {{3, 48, 80}};

bool IsWeather(std::string_view shown) {
    for (std::string_view w : door::WEATHER_TEXTS)
        if (shown == w.substr(3)) return true;
    return false;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// What the caller gets of the weather: the move, the grey and the text.
std::string CallerWeather(const std::string& bytes, bool ansi) {
    std::string w = Between(bytes, At(3, 48), At(5, 60));
    w.erase(0, At(3, 48).size());
    const std::string grey = ESC + "[0;37m";
    if (ansi) {
        if (w.compare(0, grey.size(), grey) != 0) return "(no grey) " + w;
        w.erase(0, grey.size());
    }
    return w;
}

TEST(DoorProcess, NoDropfileShowsTheBannerOnlyLocally) {
    NodeFolder node;
    node.Remove("VLMDOOR.DA1");
    const DoorRun run = RunDoor(node, {});
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(run.callerBytes, "") << "nothing reaches the port";

    const std::string h = "\xC4";  // ─
    auto rule = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += h;
        return s;
    };
    auto pad = [](std::string s) {
        s.resize(80, ' ');
        return s;
    };
    EXPECT_EQ(ScreenRow(run, 1), pad(std::string(37, ' ') + "______"));
    EXPECT_EQ(ScreenRow(run, 2), pad("\xDA" + rule(36) + "\\    /" + rule(35) + "\xBF"));
    const std::string third = ScreenRow(run, 3);
    ASSERT_EQ(third.size(), 80u);
    EXPECT_EQ(third[0], '\xB3');
    EXPECT_EQ(third[78], '\xB3');
    EXPECT_EQ(third.substr(1, 2), "  ");
    EXPECT_NE(third[3], ' ') << "the title starts in column 4";
    EXPECT_EQ(third.substr(25, 13), std::string(13, ' '));
    EXPECT_EQ(third.substr(38, 4), "\\  /");
    EXPECT_EQ(third.substr(42, 20), std::string(20, ' '));
    EXPECT_NE(third[62], ' ') << "the notice starts in column 63";
    EXPECT_EQ(third[77], ' ');
    EXPECT_EQ(ScreenRow(run, 4), pad("\xC0" + rule(38) + "\\/" + rule(37) + "\xD9"));
    const std::string fifth = ScreenRow(run, 5);
    EXPECT_EQ(fifth.substr(0, 24), std::string(24, ' '));
    EXPECT_NE(fifth[24], ' ');
    EXPECT_NE(fifth[58], ' ');
    EXPECT_EQ(fifth.substr(59), std::string(21, ' '));
    EXPECT_EQ(ScreenRow(run, 6), pad(std::string(28, ' ') + "ERROR - DROPFiLE NOT FOUND!"));
    for (uint8_t row = 7; row <= 25; ++row)
        EXPECT_EQ(ScreenRow(run, row), std::string(80, ' ')) << "row " << int{row};
    // All of it in the console's default colour.
    const std::string attrs = ReadFile(run.screen + ".attr");
    for (std::size_t i = 0; i + 1 < attrs.size(); i += 2) {
        if (attrs[i] == '\n') {
            --i;
            continue;
        }
        ASSERT_EQ(attrs.substr(i, 2), "07") << "attribute digit " << i;
    }
}

TEST(DoorProcess, SwitchHelpEndsBeforeAnything) {
    NodeFolder node;
    const std::string dropfile = ReadFile(node.File("VLMDOOR.DA1"));
    DoorOptions options;
    options.args = {"-N1", "-?", "bad"};
    const DoorRun run = RunDoor(node, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(run.callerBytes, "");
    auto line = [](std::string s) {
        s.resize(80, ' ');
        return s;
    };
    const char* switches[] = {
        " -A  Force no ANSI color switch",
        " -C  Force no carrier checking switch",
        " -D  Force no direct screen writes switch",
        " -L  Force local mode switch",
        " -I  Force internal ansi emulation switch",
        " -N  Node number switch",
        " -T  Time limit override switch",
        " -Q  Local quiet mode switch",
        " -?  This help screen switch",
    };
    EXPECT_EQ(ScreenRow(run, 1), line(""));
    EXPECT_EQ(ScreenRow(run, 2),
              line(" Valid command line switches for all doors written with ZARNEX Version 2.67"));
    EXPECT_EQ(ScreenRow(run, 3), line(""));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ScreenRow(run, static_cast<uint8_t>(4 + i)), line(switches[i]));
    EXPECT_EQ(ScreenRow(run, 13), line(""));
    const std::string rule = ScreenRow(run, 14);
    EXPECT_EQ(rule.substr(0, 1 + 25 + 8), " " + std::string(25, '\xC4') + "[ZARNEX,");
    EXPECT_EQ(rule.substr(54, 1 + 24), "]" + std::string(24, '\xC4'));
    EXPECT_EQ(rule[79], ' ');
    EXPECT_EQ(ReadFile(node.File("VLMDOOR.DA1")), dropfile) << "the host files are not touched";
}

TEST(DoorProcess, DropfileWithoutConfigurationRunsLocally) {
    NodeFolder node;
    node.Remove("VELMORA.CF1");
    DoorOptions options;
    options.callerKey = "";
    options.localKeys = "{wait:500}x";
    const DoorRun run = RunDoor(node, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(run.callerBytes, "") << "local mode: nothing reaches the port";
    EXPECT_TRUE(MatchesGolden("sample_node_ansi", run.screen, WEATHER_CELLS));
    EXPECT_TRUE(IsWeather(Trimmed(ScreenRow(run, 3).substr(47)))) << ScreenRow(run, 3);
}

// The sample's caller: ANSI, on COM2, 45 minutes left. Started a second
// before the minute turns, so the call has used one when it ends.
TEST(DoorProcess, AnsiCallerOnComTwo) {
    NodeFolder node;
    const kit::DropFileRecord before = node.DropFile();
    ASSERT_EQ(before.ComPort(), 2);
    ASSERT_TRUE(before.UsesAnsi());
    ASSERT_EQ(before.MinutesLeft(), 45);
    DoorOptions options;
    options.clock = "1996-11-14T21:47:59";
    const DoorRun run = RunDoor(node, options);
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err;
    const std::string& got = run.callerBytes;

    // Cleared, then the opening screen as stored.
    const std::string ans = ReadFile(node.File("QRB_SCN1.ANS"));
    ASSERT_GT(got.size(), CLEAR.size() + ans.size());
    EXPECT_EQ(got.substr(0, CLEAR.size()), CLEAR);
    EXPECT_TRUE(got.compare(CLEAR.size(), ans.size(), ans) == 0) << "the opening screen byte for byte";

    // The oldest row drawn, item by item (Rosamund's call: W and c marked).
    const std::string cyan = ESC + "[0;1;36m", blue = ESC + "[0;34m", lightBlue = ESC + "[0;1;34m";
    const std::string grey = ESC + "[0;37m", darkGrey = ESC + "[0;1;30m";
    const std::string row21 = At(21, 2) + blue + "02" + lightBlue + " / " + At(21, 21) + cyan +
                              "Rosamund Teague-Lar" + At(21, 41) + cyan + "Saint Orrin's Quays" + At(21, 7) +
                              cyan + "28k8" + At(21, 14) + grey + "08:10" + At(21, 64) + cyan + darkGrey +
                              "_" + At(21, 65) + cyan + darkGrey + "_" + At(21, 66) + cyan + darkGrey + "_" +
                              At(21, 67) + cyan + darkGrey + "_" + At(21, 68) + cyan + cyan + "c" +
                              At(21, 69) + cyan + "W" + At(21, 70) + cyan + "g" + At(21, 74) + blue + "48206";
    EXPECT_EQ(Printable(Between(got, At(21, 2), At(20, 2))), Printable(row21));
    // The blinking U, and the caller's own earlier call in white.
    EXPECT_NE(got.find(At(20, 65) + cyan + ESC + "[5;1;36mU"), std::string::npos);
    EXPECT_NE(got.find(At(15, 21) + ESC + "[0;1;37mMira Ostrander"), std::string::npos);

    EXPECT_TRUE(IsWeather(CallerWeather(got, true))) << Printable(CallerWeather(got, true));
    EXPECT_NE(got.find(At(5, 60) + "37" + At(5, 76) + "58" + At(6, 60) + "3" + At(6, 76) + "6" + At(7, 60) +
                       "41" + At(7, 76) + "2" + PROMPT_START),
              std::string::npos)
        << "the counters in the weather's grey, then the prompt";

    std::string cycle;
    for (const char* colour : {"0;1;30m", "0;37m", "0;1;37m", "0;37m", "0;1;30m"})
        cycle += PROMPT_START + ESC + "[" + colour + "SMASH A KEY!";
    EXPECT_NE(got.find(cycle + PROMPT_START), std::string::npos) << "one whole fade cycle";

    // Written back with the minute the call used; every other byte as read.
    kit::DropFileRecord expected = before;
    expected.SetMinutesLeft(44);
    EXPECT_TRUE(node.DropFile().bytes == expected.bytes);
    EXPECT_EQ(node.DropFile().MinutesLeft(), 44);

    EXPECT_TRUE(MatchesGolden("sample_node_ansi", run.screen, WEATHER_CELLS));
}

// The list as a caller gets it, with the weather (drawn at a time the test
// does not pin to the hundredth) replaced by a mark.
std::string ListPart(const std::string& bytes) {
    std::string list = Between(bytes, At(21, 2), PROMPT_START);
    const std::string weather = Between(list, At(3, 48), At(5, 60));
    if (!weather.empty()) list.replace(list.find(weather), weather.size(), "<weather>");
    return list;
}

TEST(DoorProcess, PlainCallerGetsTheSameTextsAtTheSamePlacesWithoutColour) {
    NodeFolder ansiNode;
    const DoorRun ansi = RunDoor(ansiNode, {});
    ASSERT_EQ(ansi.process.exitCode, 0) << ansi.process.err;

    NodeFolder node;
    kit::DropFileRecord dropfile = node.DropFile();
    dropfile.SetUsesAnsi(false);
    node.SetDropFile(dropfile);
    const DoorRun run = RunDoor(node, {});
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err;
    const std::string& got = run.callerBytes;

    const std::string asc = ReadFile(node.File("QRB_SCN1.ASC"));
    EXPECT_EQ(got.substr(0, CLEAR.size()), CLEAR);
    EXPECT_TRUE(got.compare(CLEAR.size(), asc.size(), asc) == 0) << "the plain opening screen";

    const std::string list = ListPart(got);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(WithoutColour(list), list) << "no colour before the key prompt";
    EXPECT_EQ(Printable(list), Printable(WithoutColour(ListPart(ansi.callerBytes))));
    EXPECT_NE(list.find(At(21, 2) + "02 / " + At(21, 21) + "Rosamund Teague-Lar"), std::string::npos);
    EXPECT_TRUE(IsWeather(CallerWeather(got, false))) << Printable(CallerWeather(got, false));
    EXPECT_TRUE(MatchesGolden("sample_node_plain", run.screen, WEATHER_CELLS));
}

TEST(DoorProcess, MissingOpeningScreenStillClearsAndDraws) {
    NodeFolder node;
    node.Remove("QRB_SCN1.ANS");
    node.Remove("QRB_SCN1.ASC");
    const DoorRun run = RunDoor(node, {});
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(Printable(run.callerBytes.substr(0, CLEAR.size() + At(21, 2).size())),
              Printable(CLEAR + At(21, 2)));
    EXPECT_EQ(ScreenRow(run, 1), std::string(80, ' '));
    EXPECT_EQ(ScreenRow(run, 21).substr(0, 18), " 02 / 28k8   08:10");
    EXPECT_EQ(ScreenRow(run, 14).substr(20, 13), "Ottilie Brask");
    EXPECT_EQ(ScreenRow(run, 22).substr(62, 12), "SMASH A KEY!");
}

// A caller whose time runs out at the prompt without pressing a key: the
// call ends there as in any other wait, in grey, and the dropfile goes back
// with no minute left. (The prompt's inactivity time-out is tested beside
// the prompt: three idle minutes are slow to pass in a process.)
TEST(DoorProcess, CallerWhoseTimeRunsOutAtThePromptIsEnded) {
    NodeFolder node;
    kit::DropFileRecord dropfile = node.DropFile();
    dropfile.SetMinutesLeft(1);
    node.SetDropFile(dropfile);
    DoorOptions options;
    options.callerKey = "";
    options.clock = "1996-11-14T21:47:58";
    const DoorRun run = RunDoor(node, options);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    const std::string& got = run.callerBytes;
    const std::string ending =
        ESC + "[0;37m" + ESC + "[40m\r\nYour time limit has expired, please call back tomorrow.";
    ASSERT_GE(got.size(), ending.size());
    EXPECT_EQ(Printable(got.substr(got.size() - ending.size())), Printable(ending));
    EXPECT_NE(got.find(PROMPT_START + ESC + "[0;1;30mSMASH A KEY!"), std::string::npos);
    EXPECT_EQ(node.DropFile().MinutesLeft(), 0);
}

// A caller on a line paced at its character rate still gets the last bytes
// of the call: the end of the key prompt when they press a key, and the
// expiry message when their time runs out, which the hang-up must not cut
// off. (The fault report on a paced line is tested beside the exit.)
TEST(DoorProcess, PacedCallerGetsTheLastBytesOfTheCall) {
    struct Case {
        const char* name;
        int16_t minutesLeft;
        const char* clock;
        const char* key;
        std::string ending;
    };
    const Case cases[] = {
        {"a key", 45, DOOR_CLOCK, "x", PROMPT_START + ESC + "[0;1;30mSMASH A KEY!" + PROMPT_START},
        {"time limit", 1, "1996-11-14T21:47:58", "",
         "\r\nYour time limit has expired, please call back tomorrow."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeFolder node;
        kit::DropFileRecord dropfile = node.DropFile();
        dropfile.SetMinutesLeft(c.minutesLeft);
        node.SetDropFile(dropfile);
        DoorOptions options;
        options.callerKey = c.key;
        options.clock = c.clock;
        options.env = {{"PC_PACE", "on"}};
        const DoorRun run = RunDoor(node, options);
        EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
        const std::string& got = run.callerBytes;
        ASSERT_GE(got.size(), c.ending.size());
        EXPECT_EQ(Printable(got.substr(got.size() - c.ending.size())), Printable(c.ending));
    }
}

TEST(DoorProcess, MissingCounterAndLogFilesAreReportedAndTheCallGoesOn) {
    NodeFolder node;
    node.Remove("BBS.DAT");
    node.Remove("LASTCALL.DAT");
    const DoorRun run = RunDoor(node, {});
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err;
    const std::string& got = run.callerBytes;
    EXPECT_NE(got.find("ERROR! FILE BBS.DAT NOT FOUND!\r\nERROR! FILE LASTCALL.DAT NOT FOUND!\r\n" +
                       At(21, 2) + ESC + "[0;34m0" + ESC + "[0;1;34m / "),
              std::string::npos)
        << Printable(got.substr(got.size() > 600 ? got.size() - 600 : 0));
    EXPECT_NE(got.find(PROMPT_START + ESC + "[0;1;30mSMASH A KEY!"), std::string::npos);
    for (uint8_t row = 14; row <= 21; ++row)
        EXPECT_EQ(ScreenRow(run, row).substr(1, 4), "0 / ") << "row " << int{row};
}

}  // namespace
