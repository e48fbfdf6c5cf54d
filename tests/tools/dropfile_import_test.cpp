// hostfiles import: another board's dropfile read into the node's own
// records. The fixtures are written from the published layouts, one value of
// its own on every line, so a field taken from the wrong line shows.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/core/host_records.h"
#include "tests/support/support.h"
#include "tools/hostfiles/commands.h"
#include "tools/hostfiles/dropfile_import.h"
#include "tools/hostfiles/field_values.h"

namespace {

using hostfiles::DropFormat;
using hostfiles::ImportedCall;
using hostfiles::ImportError;
using testing_support::ReadFile;
using testing_support::SourcePath;
using testing_support::TempDir;

// Searched for in everything an import writes. The check has force only while a fixture carries
// this same text as its password line.
constexpr const char* PASSWORD = "SecretTide9";

struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the tool inside the test process with "import" put before args and nothing to read on its
// input, so the exit code and both outputs can be checked without starting a program.
ToolRun Import(const std::vector<std::string>& args) {
    std::vector<std::string> all{"import"};
    all.insert(all.end(), args.begin(), args.end());
    std::istringstream in;
    std::ostringstream out, err;
    const int code = hostfiles::RunHostFiles(all, in, out, err);
    return {code, out.str(), err.str()};
}

// A field of a written record as the text form writes its value: numbers in
// decimal, texts as their code page 437 bytes.
std::string Value(const std::string& record, const kit::RecordField& field) {
    // Turning both field types into strings lets one table hold texts and numbers together: 38
    // minutes left is compared as "38".
    const base::ConstBytes bytes(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    if (field.type == kit::FieldType::TEXT) return hostfiles::ReadText(bytes, field, 0);
    return std::to_string(hostfiles::ReadInteger(bytes, field));
}

// Refers to the record layout's own field, which gives Value its place and type and gives a failed
// check its name.
struct Expect {
    const kit::RecordField& field;
    std::string value;
};

// One import and what must come of it. The two field lists name only the fields to check, while
// invented must match the report's list in full and in order. The leftOut text must be a complete
// end of a line, and start is the entire output of the --start run.
struct FormatCase {
    const char* fixture;
    std::vector<std::string> options;
    std::string nodeDigit;
    std::vector<Expect> dropFile;
    std::vector<Expect> config;
    std::vector<std::string> invented;  // field names, in the report
    std::string leftOut;                // the report's line
    std::string start;                  // what --start prints
};

const FormatCase FORMAT_CASES[] = {
    {"DOOR32.SYS",
     {},
     "4",
     {
         {kit::DF_USER_NAME, "Tidewalker"},
         {kit::DF_SECURITY_LEVEL, "60"},
         {kit::DF_MINUTES_LEFT, "38"},
         {kit::DF_USES_ANSI, "1"},
         {kit::DF_NODE_NUMBER, "4"},
         {kit::DF_CONNECT_SPEED, "33600"},
         {kit::DF_COM_PORT, "1"},
         {kit::DF_LOCAL_CALL, "0"},
         {kit::DF_LOCATION, ""},
         {kit::DF_LOCKED_SPEED, "33600"},
         {kit::DF_SERIAL_DRIVER, "0"},
     },
     {
         {kit::HC_BOARD_NAME, "Harbourlight BBS 2.1"},
         {kit::HC_SYSOP_NAME, "the sysop"},
         {kit::HC_COLOUR_STRING_1, "\x1b[0;37m"},
     },
     {"ComPort", "Location", "LockedSpeed", "ScreenLength", "SerialDriver", "BoardName", "SysopName",
      "TextDirectory", "colours"},
     "Left out, with no place in the node's records: line 5 user record number, line 6 real name",
     "4 1 fd:7,telnet uart\n"},
    {"DOOR32.SYS",
     {"--real-name", "--com", "3"},
     "4",
     {
         {kit::DF_USER_NAME, "Ottilie Brask"},
         {kit::DF_COM_PORT, "3"},
     },
     {},
     {"ComPort", "Location", "LockedSpeed", "ScreenLength", "SerialDriver", "BoardName", "SysopName",
      "TextDirectory", "colours"},
     "Left out, with no place in the node's records: line 5 user record number, line 7 alias",
     "4 3 fd:7,telnet uart\n"},
    {"DOOR.SYS",
     {},
     "3",
     {
         {kit::DF_COM_PORT, "2"},
         {kit::DF_CONNECT_SPEED, "19200"},
         {kit::DF_NODE_NUMBER, "3"},
         {kit::DF_LOCKED_SPEED, "57600"},
         {kit::DF_USER_NAME, "Kelpie"},
         {kit::DF_LOCATION, "Wrenmouth, Saltmarsh Coast"},
         {kit::DF_PHONE_NUMBER, "04 555-0141"},
         {kit::DF_SECURITY_LEVEL, "80"},
         {kit::DF_NUMBER_OF_CALLS, "412"},
         {kit::DF_LAST_CALL_DATE, "11-13-96"},
         {kit::DF_MINUTES_LEFT, "30"},
         {kit::DF_USES_ANSI, "1"},
         {kit::DF_SCREEN_LENGTH, "23"},
         {kit::DF_CURRENT_CONFERENCE, "4"},
         {kit::DF_UPLOAD_COUNT, "31"},
         {kit::DF_DOWNLOAD_COUNT, "144"},
         {kit::DF_BIRTH_DATE, "03-09-70"},
         {kit::DF_LAST_CALL_TIME, "18:05"},
         {kit::DF_UPLOADED_BYTES, "5242880"},
         {kit::DF_DOWNLOADED_BYTES, "20971520"},
         {kit::DF_SYSOP_COMMENT, "Sends tide reports from the pier."},
         {kit::DF_LOCAL_CALL, "0"},
         {kit::DF_SERIAL_DRIVER, "0"},
     },
     {
         {kit::HC_BOARD_NAME, "the board"},
         {kit::HC_SYSOP_NAME, "Tobiah Quennell"},
     },
     {"SerialDriver", "BoardName", "TextDirectory", "colours"},
     "Left out, with no place in the node's records: line 3 data bits, line 6 screen display, line 7 "
     "printer, line 8 page bell, line 9 caller alarm, line 10 real name, line 13 work/data phone, line 14 "
     "password, line 18 seconds left, line 22 expert mode, line 23 conferences registered in, line 25 "
     "expiration date, line 26 user record number, line 27 default protocol, line 30 download K today, line "
     "31 daily download limit K, line 33 main directory, line 34 GEN directory, line 37 event time, line 38 "
     "error-correcting connection, line 39 ANSI in NG mode, line 40 record locking, line 41 default colour, "
     "line 42 time credits, line 43 last new-files scan, line 44 time of this call, line 46 daily file "
     "limit, line 47 files downloaded today, line 51 doors opened, line 52 messages left",
     "3 2 stdio uart\n"},
    {"DORINFO3.DEF",
     {},
     "3",
     {
         {kit::DF_COM_PORT, "1"},
         {kit::DF_CONNECT_SPEED, "9600"},
         {kit::DF_USER_NAME, "Nim Quarrie"},
         {kit::DF_LOCATION, "Low Emberfold"},
         {kit::DF_USES_ANSI, "1"},
         {kit::DF_SECURITY_LEVEL, "40"},
         {kit::DF_MINUTES_LEFT, "52"},
         {kit::DF_SERIAL_DRIVER, "3"},
         {kit::DF_NODE_NUMBER, "3"},
         {kit::DF_LOCKED_SPEED, "9600"},
     },
     {
         {kit::HC_BOARD_NAME, "The Saltmarsh Lantern"},
         {kit::HC_SYSOP_NAME, "Tobiah Quennell"},
     },
     {"LockedSpeed", "ScreenLength", "TextDirectory", "colours"},
     "Left out, with no place in the node's records: line 6 networked flag",
     "3 1 stdio fossil\n"},
};

// Each format's fields land in the node's records, what the format lacks is
// invented and named, what has no place is named as left out, and the
// password goes nowhere.
TEST(DropfileImport, EveryFieldOfEachFormatReachesTheNodesRecords) {
    for (const FormatCase& c : FORMAT_CASES) {
        std::string options;
        for (const std::string& o : c.options)
            options += o + " ";
        // The options are part of the trace because two rows share a fixture name.
        SCOPED_TRACE(std::string(c.fixture) + " " + options);
        TempDir board;
        // A second folder shows that the records go to the path given last and not beside the
        // dropfile.
        TempDir node;
        board.Write(c.fixture, ReadFile(SourcePath(std::string("tests/tools/dropfiles/") + c.fixture)));
        std::vector<std::string> args = c.options;
        args.push_back(board.File(c.fixture));
        args.push_back(node.Path());
        const ToolRun run = Import(args);
        // Stops here on failure, since the checks below would otherwise read files that were never
        // written.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");

        // The node's digit ends both names: node 4 has VLMDOOR.DA4 and VELMORA.CF4.
        const std::string drop = node.Read("VLMDOOR.DA" + c.nodeDigit);
        const std::string config = node.Read("VELMORA.CF" + c.nodeDigit);
        // The sizes are settled first because Value reads at offsets that take a full record for
        // granted.
        ASSERT_EQ(drop.size(), kit::DROPFILE_SIZE);
        ASSERT_EQ(config.size(), kit::HOST_CONFIG_SIZE);
        for (const Expect& e : c.dropFile)
            EXPECT_EQ(Value(drop, e.field), e.value) << e.field.name;
        for (const Expect& e : c.config)
            EXPECT_EQ(Value(config, e.field), e.value) << e.field.name;

        std::vector<std::string> invented;
        // The report must contain the "Invented" heading; without it find gives npos and substr
        // throws.
        std::istringstream report(run.out.substr(run.out.find("Invented")));
        std::string line;
        // Drops the heading itself; the entries are the lines indented by two spaces that follow
        // it, up to the first line that is not.
        std::getline(report, line);
        while (std::getline(report, line) && line.starts_with("  "))
            invented.push_back(line.substr(2, line.find(' ', 2) - 2));
        EXPECT_EQ(invented, c.invented) << run.out;
        EXPECT_NE(run.out.find(c.leftOut + "\n"), std::string::npos) << run.out;

        // The error output needs no search, as it was found empty above.
        for (const std::string& written : {drop, config, run.out})
            EXPECT_EQ(written.find(PASSWORD), std::string::npos);

        // The second run uses the same paths, so it meets the records the first one wrote. The
        // option goes in front of the others, and nothing but the start line may be printed.
        args.insert(args.begin(), "--start");
        EXPECT_EQ(Import(args).out, c.start);
    }
}

// Calls the import directly, past the command line and the disk, so a test can look at the record
// and the list of changes. A refusal fails the test but still returns the call as it then stands.
ImportedCall ImportText(DropFormat format, const std::string& text,
                        const std::string& fileName = "DOOR32.SYS") {
    ImportedCall call;
    ImportError error;
    hostfiles::ImportOptions options;
    options.fileName = fileName;
    EXPECT_TRUE(hostfiles::ImportDropFile(format, text, options, call, error)) << error.message;
    return call;
}

std::string Door32(const std::string& name, const std::string& minutes = "45", const std::string& more = "") {
    return "2\r\n5\r\n38400\r\nBoard\r\n1\r\nReal Name\r\n" + name + "\r\n50\r\n" + minutes +
           "\r\n1\r\n1\r\n" + more;
}

// Texts and numbers from a board are outside input: what reaches the
// records is code page 437 without control bytes, within its field, and
// every change is named.
TEST(DropfileImport, OutsideTextAndNumbersAreMadeSafeAndNamed) {
    struct Case {
        const char* name;
        std::string text;
        std::string userName;
        std::string minutesLeft;
        std::string changed;  // one line of the report's "Changed to fit", or empty
    };
    // Only the control bytes of an escape sequence go, so its printable rest, such as "[2J", stays
    // in the name. UTF-8 is converted where code page 437 has the character: C3 B6 becomes 94. A
    // lone 94 is not valid UTF-8 and is kept, as are the three bytes of a character the code page
    // lacks. None of these three counts as a change to report.
    const Case cases[] = {
        {"escape sequences and bells", Door32("\x1b[2J\x1b[5mTide\x07walker"), "[2J[5mTidewalker", "45",
         "alias (line 7): control bytes taken out"},
        {"UTF-8 a Linux board writes", Door32("J\xc3\xb6rg M\xc3\xbcller"), "J\x94rg M\x81ller", "45", ""},
        {"code page 437 a DOS board writes", Door32("J\x94rg"), "J\x94rg", "45", ""},
        {"UTF-8 the code page cannot show", Door32("\xe2\x82\xac uro"), "\xe2\x82\xac uro", "45", ""},
        {"a name beyond the field", Door32(std::string(40, 'N')), std::string(30, 'N'), "45",
         "alias (line 7): cut to 30 characters"},
        {"spaces around", Door32("  Tidewalker \t"), "Tidewalker", "45", ""},
        {"minutes beyond the field", Door32("T", "99999"), "T", "32767",
         "MinutesLeft (line 9): held to the field's range, 32767"},
        {"LF line ends and lines after the layout", "2\n5\n38400\nB\n1\nR\nT\n50\n45\n1\n1\nextra\nmore\n",
         "T", "45", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportedCall call = ImportText(DropFormat::DOOR32, c.text);
        EXPECT_EQ(call.dropFile.UserName().Str(), c.userName);
        EXPECT_EQ(std::to_string(call.dropFile.MinutesLeft()), c.minutesLeft);
        // No expected text means that nothing at all may be reported; otherwise the list must hold
        // exactly that one entry. The call to front() runs only when the check fails, so it never
        // meets an empty list.
        if (c.changed.empty())
            EXPECT_TRUE(call.changed.empty()) << call.changed.front();
        else
            EXPECT_EQ(call.changed, std::vector<std::string>{c.changed});
    }
}

// A file that cannot describe a call is refused with the line to fix, and
// nothing is written.
TEST(DropfileImport, MalformedFilesAreRefusedWithTheLineAndNothingIsWritten) {
    // The err text is the end of the first error line, not the whole of it.
    struct Case {
        const char* fileName;
        std::string text;
        std::vector<std::string> options;
        std::string err;
    };
    const Case cases[] = {
        {"DOOR32.SYS",
         "2\r\n5\r\n38400\r\n",
         {},
         "DOOR32.SYS: DOOR32.SYS has 3 lines; its layout has 11 at least"},
        {"DOOR32.SYS", Door32("T", "soon"), {}, "DOOR32.SYS:9: MinutesLeft is not a number: \"soon\""},
        {"DOOR32.SYS",
         "7\r\n" + Door32("T").substr(3),
         {},
         "DOOR32.SYS:1: the comm type is not 0 (local), 1 (serial) or 2 (telnet): \"7\""},
        {"DOOR32.SYS",
         "2\r\n-3\r\n" + Door32("T").substr(6),
         {},
         "DOOR32.SYS:2: the comm handle is not a descriptor number: \"-3\""},
        {"DOOR32.SYS",
         Door32("T").substr(0, Door32("T").size() - 3) + "12\r\n",
         {},
         "DOOR32.SYS:11: node 12 has no file names of the door's: they end in one digit; give --node D "
         "(0-9)"},
        {"door.sys",
         "COM9:\r\n" + std::string(19, '\n'),
         {},
         "door.sys:1: the COM port is not COM0 to COM8: \"COM9:\""},
        {"BOARD.TXT",
         Door32("T"),
         {},
         "BOARD.TXT from its name (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF); give it "
         "with --format"},
        {"DOOR32.SYS", Door32("T"), {"--com", "9"}, "--com takes 1 to 8, not \"9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        dir.Write(c.fileName, c.text);
        std::vector<std::string> args = c.options;
        // With no node folder given, the dropfile's own folder is where records would appear, so
        // that is where their absence is checked.
        args.push_back(dir.File(c.fileName));
        const ToolRun run = Import(args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find("hostfiles: "), std::string::npos);
        // The message carries the temporary folder's path, which differs on each run, so only the
        // end of its first line is compared.
        const std::string reported = run.err.substr(0, run.err.find('\n'));
        EXPECT_TRUE(reported.ends_with(c.err)) << run.err;
        // Digit 1 is the node number on the last line of Door32's text.
        EXPECT_FALSE(testing_support::FileExists(dir.File("VLMDOOR.DA1")));
        EXPECT_FALSE(testing_support::FileExists(dir.File("VELMORA.CF1")));
    }
}

// The configuration is the board's, set up once: an import keeps every byte
// of it but what the board's dropfile says about the board, and writes over
// the files the door would find, whatever their case.
TEST(DropfileImport, AConfigurationThereIsKeptAndFilesAreFoundInAnyCase) {
    TempDir node;
    kit::HostConfigRecord config;
    // The two names are there to be replaced by the dropfile's; the text directory and the IRQ
    // have no source in it and must survive.
    config.SetBoardName(base::Text("Kept Name"));
    config.SetSysopName(base::Text("Kept Sysop"));
    config.SetTextDirectory(base::Text("TEXT\\"));
    config.SetComIrq(3);
    // A copy of the whole record, to be compared byte for byte after the import.
    const std::string before(reinterpret_cast<const char*>(config.View().data()), config.View().size());
    // Lower-case names, where the tool itself would write VELMORA.CF3 and VLMDOOR.DA3.
    node.Write("velmora.cf3", before);
    // The right size but filled with x, so the user name read back later can only come from the
    // import.
    node.Write("vlmdoor.da3", std::string(kit::DROPFILE_SIZE, 'x'));
    node.Write("DORINFO3.DEF", ReadFile(SourcePath("tests/tools/dropfiles/DORINFO3.DEF")));

    const ToolRun run = Import({node.File("DORINFO3.DEF")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // On a file system that tells case apart, an upper-case file here would mean a second
    // configuration beside the one the node already has.
    EXPECT_FALSE(testing_support::FileExists(node.File("VELMORA.CF3")));
    const std::string after = node.Read("velmora.cf3");
    EXPECT_EQ(Value(after, kit::HC_BOARD_NAME), "The Saltmarsh Lantern");
    EXPECT_EQ(Value(after, kit::HC_SYSOP_NAME), "Tobiah Quennell");
    // Everything outside the two names is as it was.
    std::string expected = before;
    // Takes these two fields from the new file in their full width, including any bytes past the
    // end of the text. They were checked by value above, so the comparison below covers the rest
    // of the record alone.
    for (const kit::RecordField* f : {&kit::HC_BOARD_NAME, &kit::HC_SYSOP_NAME})
        expected.replace(f->offset, f->Bytes(), after.substr(f->offset, f->Bytes()));
    EXPECT_EQ(after, expected);
    // The old dropfile was written over under its lower-case name.
    EXPECT_EQ(Value(node.Read("vlmdoor.da3"), kit::DF_USER_NAME), "Nim Quarrie");
    EXPECT_NE(run.out.find("VELMORA.CF3 kept"), std::string::npos) << run.out;

    // A file of the wrong size there is no configuration to keep.
    node.Write("velmora.cf3", "short");
    // The same import that succeeded above now stops at the five bytes of "short": a damaged
    // configuration is reported, not replaced by an invented one.
    const ToolRun refused = Import({node.File("DORINFO3.DEF")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("is no configuration: 5 bytes, not 15211"), std::string::npos) << refused.err;
}

}  // namespace
