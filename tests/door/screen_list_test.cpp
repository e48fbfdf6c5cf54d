// The caller list: which records reach which rows, and how one row looks.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "door/last_callers.h"
#include "tests/door/screen_fixture.h"

namespace {

using door_testing::DoorScreen;
using door_testing::NumberedCall;
using door_testing::TwoDigitNumber;

// The list fills upwards, with a slot on row 24 - slot: slot 3 is on row 21 and slot 10 on row 14.
// Slots 1 and 2 have no row in this range.
constexpr uint8_t FIRST_LIST_ROW = 14;
constexpr uint8_t LAST_LIST_ROW = 21;

// What an empty slot leaves: the blue 0 and the light blue " / ".
const std::string EMPTY_ROW = " 0 / " + std::string(75, ' ');

// shown needs eight entries, one for each row from FIRST_LIST_ROW to LAST_LIST_ROW, since the test
// indexes it by row.
struct LogCase {
    const char* name;
    int records;
    // The record shown on rows 14 .. 21; 0 for an empty slot.
    std::vector<int> shown;
    // GoogleTest finds this overload by the argument's type and prints the case by its name
    // instead of its raw bytes.
    friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

// GoogleTest builds a new fixture for each parameter, so each log size starts with its own host
// folder and a cleared screen.
class ListRows : public DoorScreen, public ::testing::WithParamInterface<LogCase> {};

TEST_P(ListRows, NewestCallOnTopOfTheLastTen) {
    const LogCase& c = GetParam();
    WriteNumberedCalls(c.records);
    ReadAndDraw();
    for (uint8_t row = FIRST_LIST_ROW; row <= LAST_LIST_ROW; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const int n = c.shown[row - FIRST_LIST_ROW];
        if (n == 0) {
            EXPECT_EQ(Row(row), EMPTY_ROW);
            continue;
        }
        // Record 25 shows as "05 / " and record 10 as "00 / ", since NumberedCall keeps only the
        // last digit for the node. The time and the call number tell apart records that share a
        // node.
        EXPECT_EQ(Cells(2, row, 5), "0" + std::to_string(n % 10) + " / ");
        EXPECT_EQ(Cells(14, row, 5), "10:" + TwoDigitNumber(n));
        // The blank at the end of the expected text proves that the field stops there.
        EXPECT_EQ(Cells(21, row, 10), "Caller " + TwoDigitNumber(n) + " ");
        EXPECT_EQ(Cells(41, row, 8), "Town " + TwoDigitNumber(n) + " ");
        EXPECT_EQ(Cells(74, row, 6), std::to_string(48000 + n) + " ");
    }
}

// With 25 records the last ten are 16 to 25: 25 takes row 14 and 18 takes row 21. With 5, records
// 3 to 5 take rows 21 up to 19 and the rows above stay empty. Two records fill only slots 1 and 2,
// so these rows look the same as for an empty log.
INSTANTIATE_TEST_SUITE_P(LogSizes, ListRows,
                         ::testing::Values(LogCase{"TwentyFive", 25, {25, 24, 23, 22, 21, 20, 19, 18}},
                                           LogCase{"Eleven", 11, {11, 10, 9, 8, 7, 6, 5, 4}},
                                           LogCase{"Ten", 10, {10, 9, 8, 7, 6, 5, 4, 3}},
                                           LogCase{"Five", 5, {0, 0, 0, 0, 0, 5, 4, 3}},
                                           LogCase{"Two", 2, {0, 0, 0, 0, 0, 0, 0, 0}},
                                           LogCase{"Empty", 0, {0, 0, 0, 0, 0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Places texts at 1-based columns of an 80-column row.
std::string RowOf(std::initializer_list<std::pair<int, std::string>> pieces) {
    // Each piece replaces as many blanks as it has characters, so the row stays 80 long if the
    // pieces fit. {14, "21:02"} fills columns 14 to 18.
    std::string row(80, ' ');
    for (const auto& [column, text] : pieces)
        row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return row;
}

TEST_F(DoorScreen, OneRowTextAndColoursColumnByColumn) {
    kit::LastCallRecord r;
    r.SetNode(7);
    r.SetUserName("Pell Kaskari");
    r.SetLocation("Gullsby Ferry");
    r.SetDate("11-13-96");
    r.SetTime("21:02:44");
    r.SetSpeed("14400");
    r.SetCallNumber(48200);
    r.SetFlagD(true);
    r.SetFlagU(true);
    r.SetFlagP(true);
    r.SetFlagR(true);
    r.SetFlagC(true);
    r.SetFlagW(true);
    r.SetFlagL(true);
    // The newest of three calls lands in slot 3, the bottom row.
    WriteLastCalls({NumberedCall(1), NumberedCall(2), r});
    ReadAndDraw();

    // Comparing the entire row also proves that the gaps between the fields stay blank.
    EXPECT_EQ(Row(21), RowOf({{2, "07 / "},
                              {7, "14k4"},
                              {14, "21:02"},
                              {21, "Pell Kaskari"},
                              {41, "Gullsby Ferry"},
                              {64, "dUpRcWl"},
                              {74, "48200"}}));

    // Both ends are inclusive: a 12-letter name from column 21 ends at 32. The colours of columns
    // between the spans are not compared.
    struct Span {
        int from, to;
        uint8_t attr;
        const char* what;
    };
    // 0x8B is 0x0B with the blink bit (0x80) set, so U has the same colour as its neighbours.
    const Span spans[] = {
        {2, 3, 0x01, "node in blue"}, {4, 6, 0x09, "slash in light blue"},
        {7, 10, 0x0B, "speed"},       {14, 18, 0x07, "time in grey"},
        {21, 32, 0x0B, "name"},       {41, 53, 0x0B, "location"},
        {64, 64, 0x0B, "d"},          {65, 65, 0x8B, "U blinking"},
        {66, 70, 0x0B, "p R c W l"},  {74, 78, 0x01, "number in blue"},
    };
    for (const Span& s : spans)
        for (int col = s.from; col <= s.to; ++col)
            EXPECT_EQ(Attr(static_cast<uint8_t>(col), 21), s.attr) << s.what << ", column " << col;
}

struct FlagCase {
    const char* name;
    uint8_t value;  // put into every mark byte
    const char* shown;
    uint8_t attrs[7];
    friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
};

class FlagColumns : public DoorScreen, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagColumns, MarksCountOnlyWhenExactlyOne) {
    const FlagCase& c = GetParam();
    kit::LastCallRecord r = NumberedCall(3);
    // Writing the bytes directly lets the test store a 2, which a plain on or off could not
    // express.
    for (const kit::RecordField* f : {&kit::LOG_FLAG_D, &kit::LOG_FLAG_U, &kit::LOG_FLAG_P, &kit::LOG_FLAG_R,
                                      &kit::LOG_FLAG_W, &kit::LOG_FLAG_C, &kit::LOG_FLAG_L})
        r.bytes[f->offset] = c.value;
    // The two filler calls are needed because a log of fewer than three records leaves row 21
    // empty.
    WriteLastCalls({NumberedCall(1), NumberedCall(2), r});
    ReadAndDraw();
    EXPECT_EQ(Cells(64, 21, 7), c.shown);
    for (uint8_t i = 0; i < 7; ++i)
        EXPECT_EQ(Attr(static_cast<uint8_t>(64 + i), 21), c.attrs[i]) << "column " << 64 + i;
}

// A mark that is off shows as a dark grey underscore, except in the last column, which shows g in
// the same light cyan as l. A stored 2 gives exactly the picture of a 0.
INSTANTIATE_TEST_SUITE_P(
    Marks, FlagColumns,
    ::testing::Values(FlagCase{"AllOn", 1, "dUpRcWl", {0x0B, 0x8B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B}},
                      FlagCase{"AllOff", 0, "______g", {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0B}},
                      FlagCase{"TwoIsNotOne", 2, "______g", {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0B}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each mark at its own column: c (offset 104) comes before W (offset 103).
TEST_F(DoorScreen, EachMarkInItsOwnColumn) {
    struct One {
        const kit::RecordField* field;
        int column;
        char letter;
    };
    const One marks[] = {{&kit::LOG_FLAG_D, 64, 'd'}, {&kit::LOG_FLAG_U, 65, 'U'},
                         {&kit::LOG_FLAG_P, 66, 'p'}, {&kit::LOG_FLAG_R, 67, 'R'},
                         {&kit::LOG_FLAG_C, 68, 'c'}, {&kit::LOG_FLAG_W, 69, 'W'}};
    // Each record gets a different mark, in the order of the columns. The first two, with d and U,
    // only fill slots 1 and 2, so the checks below cover p, R, c and W.
    std::vector<kit::LastCallRecord> records;
    for (const One& m : marks) {
        kit::LastCallRecord r = NumberedCall(static_cast<int>(records.size()) + 1);
        r.bytes[m.field->offset] = 1;
        records.push_back(r);
    }
    WriteLastCalls(records);
    ReadAndDraw();
    // Six records: slot 3 (row 21) holds the third, slot 6 (row 18) the sixth.
    for (std::size_t i = 2; i < 6; ++i) {
        // Index i is slot i + 1: i = 4 gives row 19, where the c at column 68 turns the expected
        // text into "____c_g".
        const auto row = static_cast<uint8_t>(24 - (i + 1));
        std::string expected = "______g";
        expected[static_cast<std::size_t>(marks[i].column - 64)] = marks[i].letter;
        EXPECT_EQ(Cells(64, row, 7), expected) << "mark " << marks[i].letter;
    }
}

struct NameCase {
    const char* name;
    const char* caller;  // the dropfile's name
    const char* logged;  // the name in the log
    bool hidden;
    const char* shown;  // the 19 columns from 21
    uint8_t attr;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class NameColumn : public DoorScreen, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameColumn, OwnNameInWhiteOthersInLightCyan) {
    const NameCase& c = GetParam();
    // This has to come before ReadAndDraw, as the colour expected in the name column depends on
    // how this name matches the logged one.
    SetCallerName(c.caller);
    kit::LastCallRecord r = NumberedCall(3);
    r.SetUserName(c.logged);
    r.SetHidden(c.hidden);
    WriteLastCalls({NumberedCall(1), NumberedCall(2), r});
    ReadAndDraw();
    std::string expected = c.shown;
    // The added blanks make the test fail if anything is left behind a short name.
    expected.resize(19, ' ');
    EXPECT_EQ(Cells(21, 21, 19), expected);
    EXPECT_EQ(Attr(21, 21), c.attr);
    // The location column starts right after: a long name never runs into it.
    EXPECT_EQ(Cells(40, 21, 8), " Town 03");
}

// White (0x0F) takes an exact match, case included, of a name that fits the 19 columns. The
// 24-character name is cut on screen and stays light cyan although log and dropfile agree, while
// the one of exactly 19 turns white. A hidden record shows the replacement text in light cyan even
// to its own caller.
INSTANTIATE_TEST_SUITE_P(
    Names, NameColumn,
    ::testing::Values(
        NameCase{"OwnName", "Mira Ostrander", "Mira Ostrander", false, "Mira Ostrander", 0x0F},
        NameCase{"SomeoneElse", "Mira Ostrander", "Pell Kaskari", false, "Pell Kaskari", 0x0B},
        NameCase{"CaseMatters", "Mira Ostrander", "MIRA OSTRANDER", false, "MIRA OSTRANDER", 0x0B},
        NameCase{"HiddenCaller", "Mira Ostrander", "Severin Mallow", true, "HiDDEN USER", 0x0B},
        NameCase{"HiddenIsTheCaller", "Severin Mallow", "Severin Mallow", true, "HiDDEN USER", 0x0B},
        NameCase{"OwnNameLongerThan19", "Rosamund Teague-Larkspur", "Rosamund Teague-Larkspur", false,
                 "Rosamund Teague-Lar", 0x0B},
        NameCase{"OwnNameOf19", "Rosamund Teague-Lar", "Rosamund Teague-Lar", false, "Rosamund Teague-Lar",
                 0x0F}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
    const char* name;
    const char* stored;
    const char* shown;  // columns 7-12
    friend void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }
};

class SpeedColumn : public DoorScreen, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedColumn, AbbreviatedOrAsStored) {
    const SpeedCase& c = GetParam();
    kit::LastCallRecord r = NumberedCall(3);
    r.SetSpeed(c.stored);
    WriteLastCalls({NumberedCall(1), NumberedCall(2), r});
    ReadAndDraw();
    EXPECT_EQ(Cells(7, 21, 6), c.shown);
}

// Speeds in the table become four characters, right-aligned, so 9600 is " 9k6" and 28800 is
// "28k8". Case matters: Local becomes 64k0, while local is shown as stored, like 57600. UnKnow
// gives the same text as 28800, and an empty speed leaves all six columns blank.
INSTANTIATE_TEST_SUITE_P(
    Speeds, SpeedColumn,
    ::testing::Values(SpeedCase{"Unknown", "UnKnow", "28k8  "}, SpeedCase{"Local", "Local", "64k0  "},
                      SpeedCase{"LowerCaseLocal", "local", "local "}, SpeedCase{"B28800", "28800", "28k8  "},
                      SpeedCase{"B33600", "33600", "33k6  "}, SpeedCase{"B64000", "64000", "64k0  "},
                      SpeedCase{"B26400", "26400", "26k4  "}, SpeedCase{"B24000", "24000", "24k0  "},
                      SpeedCase{"B21600", "21600", "21k6  "}, SpeedCase{"B19200", "19200", "19k2  "},
                      SpeedCase{"B16800", "16800", "16k8  "}, SpeedCase{"B14400", "14400", "14k4  "},
                      SpeedCase{"B12000", "12000", "12k0  "}, SpeedCase{"B9600", "9600", " 9k6  "},
                      SpeedCase{"B2400", "2400", " 2k4  "}, SpeedCase{"NotInTheTable", "57600", "57600 "},
                      SpeedCase{"Empty", "", "      "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
