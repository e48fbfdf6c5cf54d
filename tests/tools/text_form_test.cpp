// The text form of the host files: what it accepts, what it refuses and
// that showing a file and writing it back gives the same bytes.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kit/core/host_records.h"
#include "tools/hostfiles/text_form.h"

namespace {

using hostfiles::FormatTextForm;
using hostfiles::FormError;
using hostfiles::ParseTextForm;

// Parses a text the test expects to be accepted. EXPECT stands here and not ASSERT because the
// function returns a value: a refused text fails the test with its line and message, and the
// caller gets an empty string, since a refusal leaves the output as it was.
std::string Build(const kit::RecordLayout& layout, std::string_view text) {
    std::string bytes;
    FormError error;
    EXPECT_TRUE(ParseTextForm(layout, text, bytes, error)) << "line " << error.line << ": " << error.message;
    return bytes;
}

// Copies out record number index, counted from 0. If the bytes are too short the test fails but
// the copy is skipped, so nothing is read past the end of the string and the caller gets a
// default-made record.
template <typename R> R Record(const std::string& bytes, std::size_t index = 0) {
    R rec;
    EXPECT_GE(bytes.size(), (index + 1) * R::SIZE);
    if (bytes.size() >= (index + 1) * R::SIZE)
        std::copy_n(bytes.data() + index * R::SIZE, R::SIZE, rec.bytes.data());
    return rec;
}

TEST(TextForm, EveryByteSurvivesQuotingAndUnquoting) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string quoted = hostfiles::QuoteText(all);
    std::size_t pos = 0;
    std::string back, error;
    ASSERT_TRUE(hostfiles::UnquoteText(quoted, pos, back, error)) << error;
    EXPECT_EQ(back, all);
    EXPECT_EQ(pos, quoted.size());
    // Control bytes are escaped, PC glyphs are shown as themselves.
    EXPECT_EQ(hostfiles::QuoteText("\x1b[0;37m"), "\"\\e[0;37m\"");
    EXPECT_EQ(hostfiles::QuoteText("\x01\x7f\xff"), "\"\\x01\\x7f\\xff\"");
    EXPECT_EQ(hostfiles::QuoteText("TEXT\\ \"\xb0\xc4\xf8"), "\"TEXT\\\\ \\\"░─°\"");
}

TEST(TextForm, AcceptsCommentsEscapesNumberFormsAndFlagWords) {
    const std::string bytes =
        Build(kit::DROPFILE_LAYOUT, "# a dropfile\r\n"
                                    "  username = \"Mära # not a comment\"   # but this is\r\n"
                                    "Location=\"\\x1b[1m\\e\\\\\\\"░\"\n"
                                    "SecurityLevel = 0x1F4\n"
                                    "MinutesLeft = -32768\n"
                                    "ConnectSpeed = 2147483647\n"
                                    "UsesAnsi = ON\n"
                                    "LocalCall = 1\n"
                                    "VipMark = off\n"
                                    "KillUserMark = 7\n"
                                    "\n");
    const auto rec = Record<kit::DropFileRecord>(bytes);
    ASSERT_EQ(bytes.size(), kit::DROPFILE_SIZE);
    EXPECT_EQ(rec.UserName(), "M\x84ra # not a comment");
    EXPECT_EQ(rec.Location(), "\x1b[1m\x1b\\\"\xb0");
    EXPECT_EQ(rec.SecurityLevel(), 500);
    EXPECT_EQ(rec.MinutesLeft(), -32768);
    EXPECT_EQ(rec.ConnectSpeed(), 2147483647);
    EXPECT_TRUE(rec.UsesAnsi());
    EXPECT_TRUE(rec.LocalCall());
    EXPECT_FALSE(rec.VipMark());
    // A flag written as a number keeps that number. The test reads the byte itself, since a true
    // or false answer could not tell 7 from 1.
    EXPECT_EQ(rec.bytes[kit::DF_KILL_USER_MARK.offset], 7);
}

TEST(TextForm, RecordLinesAndRawBytes) {
    struct Row {
        const char* name;
        const char* text;
        std::size_t records;
    };
    // For a kind of several records: nothing is an empty file, [record]
    // starts a record, and fields before the first [record] open one.
    const Row rows[] = {
        {"empty", "# nothing\n", 0},
        {"one empty record", "[record]\n", 1},
        {"fields then [record]", "Node = 1\n[record]\nNode = 2\n", 2},
        {"[record] before each", "[record]  # first\nNode = 1\n\n[record]\nNode = 2\n[record]\n", 3},
    };
    // Records are counted by length. In the last row the Node lines fill two records and the
    // closing [record] opens a third without fields, so 3 * LAST_CALL_SIZE is expected; in the row
    // before, Node = 1 opens the first record without a section line and [record] opens the
    // second.
    for (const Row& row : rows) {
        const std::string bytes = Build(kit::LAST_CALL_LAYOUT, row.text);
        EXPECT_EQ(bytes.size(), row.records * kit::LAST_CALL_SIZE) << row.name;
    }
    const std::string two = Build(kit::LAST_CALL_LAYOUT, "Node = 1\n[record]\nNode = 2\n");
    EXPECT_EQ(Record<kit::LastCallRecord>(two, 1).Node(), 2);

    // A one-record kind is one record even when empty.
    EXPECT_EQ(Build(kit::HOST_CONFIG_LAYOUT, "").size(), kit::HOST_CONFIG_SIZE);

    // Raw bytes land after the named fields, whatever the order of the lines,
    // so they can carry a length byte beyond a text's width.
    const auto rec = Record<kit::DropFileRecord>(
        Build(kit::DROPFILE_LAYOUT, "raw 0 = C8\nUserName = \"Ann\"\nraw 62 = 1 2 ff\nraw 1703 = 0A\n"));
    // UserName = "Ann" alone would leave its length, 3, in byte 0. The raw line stands before it
    // and still wins with 0xC8, that is 200, more than the 30 characters the field holds; the
    // letters from byte 1 on stay.
    EXPECT_EQ(rec.bytes[0], 0xC8);
    EXPECT_EQ(rec.bytes[1], 'A');
    // Raw values may be single hex digits in either case, and one line fills consecutive bytes
    // from its offset: 62, 63, 64. Offset 1703 is the last one of the 1704-byte record.
    EXPECT_EQ(rec.bytes[62], 1);
    EXPECT_EQ(rec.bytes[63], 2);
    EXPECT_EQ(rec.bytes[64], 0xFF);
    EXPECT_EQ(rec.bytes[1703], 0x0A);
}

TEST(TextForm, RefusesBadLinesNamingTheLine) {
    struct Row {
        const kit::RecordLayout* layout;
        const char* text;
        std::size_t line;
        const char* says;
    };
    const kit::RecordLayout* drop = &kit::DROPFILE_LAYOUT;
    const kit::RecordLayout* config = &kit::HOST_CONFIG_LAYOUT;
    const Row rows[] = {
        {drop, "UserName = \"A\"\nNoSuchField = 1\n", 2, "no field \"NoSuchField\""},
        {drop, "UserName = \"0123456789012345678901234567890\"", 1,
         "holds at most 30 characters; this text has 31"},
        {drop, "# comment\n\n  # indented comment\nSecurityLevel = 70000\n", 4, "does not fit (0..65535)"},
        {drop, "SecurityLevel = -1", 1, "does not fit"},
        {drop, "MinutesLeft = 32768", 1, "does not fit (-32768..32767)"},
        {drop, "ConnectSpeed = 99999999999999999999999", 1, "does not fit"},
        {drop, "ComPort = 256", 1, "does not fit (0..255)"},
        {drop, "UsesAnsi = 256", 1, "does not fit"},
        {drop, "UserName = \"5 \xe2\x82\xac\"", 1, "(U+20AC) has no code page 437 form"},
        {drop, "UserName = \"\xc3\"", 1, "not valid UTF-8"},
        {drop, "just some words", 1, "expected NAME = VALUE"},
        {drop, "= 5", 1, "without a field name"},
        {drop, "UserName = Mira", 1, "double quotes"},
        {drop, "UserName = \"Mira", 1, "no closing quote"},
        {drop, "UserName = \"Mira\" Ostrander", 1, "unexpected \"Ostrander\""},
        {drop, "UserName = \"\\q\"", 1, "unknown escape \\q"},
        {drop, "UserName = \"\\x1\"", 1, "two hex digits"},
        {drop, "SecurityLevel = 12abc", 1, "is a number, not \"12abc\""},
        {drop, "SecurityLevel = \"12\"", 1, "is a number"},
        {drop, "UsesAnsi = maybe", 1, "is a flag"},
        {drop, "UserName = \"A\"\nSecurityLevel = 1\nusername = \"B\"", 3,
         "given twice in one record (first on line 1)"},
        {drop, "UserName[1] = \"A\"", 1, "single field"},
        {drop, "UserName = \"A\"\n[record]\n", 2, "exactly one record"},
        {drop, "[records]", 1, "the only section line is [record]"},
        {drop, "[record] junk", 1, "the only section line is [record]"},
        {drop, "raw 1700 = 01 02 03 04 05", 1,
         "raw bytes 1700..1704 run past the end of the 1704-byte record"},
        {drop, "raw 62 = 4G", 1, "hex pairs"},
        {drop, "raw 62 = 123", 1, "hex pairs"},
        {drop, "raw 62 =", 1, "gives no bytes"},
        {drop, "raw x = 01", 1, "needs a byte offset"},
        {config, "ComputerTypeName = \"486\"", 1, "is a table"},
        {config, "ComputerTypeName[35] = \"486\"", 1, "entries 0..34"},
        {config, "ComputerTypeName[-1] = \"486\"", 1, "entries 0..34"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string bytes = "untouched";
        FormError error;
        EXPECT_FALSE(ParseTextForm(*row.layout, row.text, bytes, error));
        EXPECT_EQ(error.line, row.line);
        EXPECT_NE(error.message.find(row.says), std::string::npos) << error.message;
        EXPECT_EQ(bytes, "untouched");
    }
}

TEST(TextForm, ShowThenWriteReproducesRandomRecords) {
    std::mt19937 random(20240607);
    for (const kit::RecordLayout& layout : kit::HOST_RECORD_LAYOUTS) {
        SCOPED_TRACE(std::string(layout.kind));
        const std::size_t count = layout.severalRecords ? 3 : 1;
        std::string bytes(count * layout.size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        // Some zeros and short texts too, so the raw runs break up and the
        // text tails show.
        for (std::size_t i = 0; i < bytes.size(); i += 7)
            bytes[i] = 0;
        // A random length byte can exceed the field's width. Here the text fields of the first
        // record get half their width as length, so random bytes remain behind the text and have
        // to come back through raw lines. This runs after the zeroing, which could otherwise wipe
        // the lengths. Later records, and later entries of a table, keep what they had.
        for (const kit::RecordField& f : layout.fields)
            if (f.type == kit::FieldType::TEXT) bytes[f.offset] = static_cast<char>(f.width / 2);
        const std::string shown = FormatTextForm(layout, bytes);
        EXPECT_EQ(Build(layout, shown), bytes);
    }
}

TEST(TextForm, ShowsOnlyWhatIsThere) {
    kit::HostConfigRecord config;
    config.SetBoardName("Lantern");
    config.SetComputerTypeName(2, "286 AT");
    config.SetComBaseAddress(0x2F8);
    config.SetComIrq(3);
    // The text and its length byte take the first 8 bytes of the field, so a byte 20 further on
    // belongs to no shown value and needs a raw line. That line counts from the start of the
    // record: 521 means the field starts at 501.
    config.bytes[kit::HC_BOARD_NAME.offset + 20] = 0x41; // after the text, inside the field
    config.bytes[9000] = 0x07;
    const std::string shown =
        FormatTextForm(kit::HOST_CONFIG_LAYOUT, std::string(config.bytes.begin(), config.bytes.end()));
    EXPECT_NE(shown.find("BoardName           = \"Lantern\"\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ComputerTypeName[2] = \"286 AT\"\n"), std::string::npos);
    EXPECT_EQ(shown.find("ComputerTypeName[0]"), std::string::npos) << "empty entries are left out";
    EXPECT_NE(shown.find("ComBaseAddress      = 0x2F8\n"), std::string::npos);
    EXPECT_NE(shown.find("raw 521             = 41\n"), std::string::npos);
    EXPECT_NE(shown.find("raw 9000            = 07\n"), std::string::npos);
    std::size_t raws = 0;
    // Counting the raw lines shows that zero bytes outside the named values are left out: just the
    // two bytes set by hand may appear.
    for (std::size_t p = shown.find("raw "); p != std::string::npos; p = shown.find("raw ", p + 1))
        ++raws;
    EXPECT_EQ(raws, 2u) << shown;

    kit::LastCallRecord log;
    log.SetFlagD(true);
    log.bytes[kit::LOG_FLAG_U.offset] = 2;
    const std::string logShown =
        FormatTextForm(kit::LAST_CALL_LAYOUT, std::string(log.bytes.begin(), log.bytes.end()));
    EXPECT_NE(logShown.find("\n[record]"), std::string::npos);
    EXPECT_NE(logShown.find("FlagD      = on\n"), std::string::npos) << logShown;
    // A flag byte other than 0 or 1 is shown as its number, because "on" could not bring the 2
    // back. FlagP is 0 and still shown as off, unlike the empty table entries above.
    EXPECT_NE(logShown.find("FlagU      = 2\n"), std::string::npos);
    EXPECT_NE(logShown.find("FlagP      = off\n"), std::string::npos);
}

TEST(TextForm, FileSizesThatAreNoWholeRecordsAreNamed) {
    EXPECT_EQ(hostfiles::CheckFileSize(kit::DROPFILE_LAYOUT, kit::DROPFILE_SIZE), "");
    EXPECT_NE(hostfiles::CheckFileSize(kit::DROPFILE_LAYOUT, kit::DROPFILE_SIZE - 1), "");
    // A one-record kind needs its record, so an empty file is refused; for a kind of several
    // records an empty file simply holds none. One byte too few or too many is refused.
    EXPECT_NE(hostfiles::CheckFileSize(kit::DROPFILE_LAYOUT, 0), "");
    EXPECT_EQ(hostfiles::CheckFileSize(kit::LAST_CALL_LAYOUT, 0), "");
    EXPECT_EQ(hostfiles::CheckFileSize(kit::LAST_CALL_LAYOUT, 3 * kit::LAST_CALL_SIZE), "");
    EXPECT_NE(hostfiles::CheckFileSize(kit::LAST_CALL_LAYOUT, 3 * kit::LAST_CALL_SIZE + 1), "");
}

} // namespace
