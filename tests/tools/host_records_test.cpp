// The host records' accessors against their field tables: every accessor
// writes exactly the bytes its table entry names and reads back what it
// wrote, on a record full of other bytes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/core/host_records.h"

namespace {

using kit::RecordField;
using kit::RecordLayout;

// Each case pairs one setter with the check that reads it back. The lambdas may capture the test's
// texts by reference, because CheckAccessors runs them before those locals go out of scope.
template <typename R> struct AccessorCase {
    std::string_view field; // the table entry the accessor must stay inside
    std::function<void(R&)> set;
    std::function<bool(const R&)> readsBack;
};

// Returns the address of the element inside layout.fields, not of a copy, since CheckAccessors
// subtracts the array's start from it to get an index. The first match wins, and an unknown name
// gives nullptr.
const RecordField* FieldNamed(const RecordLayout& layout, std::string_view name) {
    for (const RecordField& f : layout.fields)
        if (f.name == name) return &f;
    return nullptr;
}

// Fills the record so that a stray write shows. Bytes 0, 1 and 2 become 11, 48 and 85, and the
// values wrap at 256. As 37 is odd, no value repeats within 256 consecutive bytes, so data copied
// from a nearby offset differs from what belongs there.
template <typename R> void Pattern(R& rec) {
    for (std::size_t i = 0; i < R::SIZE; ++i)
        rec.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
}

// Each setter on a patterned record: the value reads back, and no byte
// outside the field's extent in the table has changed.
template <typename R>
void CheckAccessors(const RecordLayout& layout, const std::vector<AccessorCase<R>>& cases) {
    // One mark for each table entry. Together with the lookup below it makes the check work both
    // ways: a case without an entry fails, and so does an entry without a case.
    std::vector<bool> covered(layout.fields.size(), false);
    for (const AccessorCase<R>& c : cases) {
        // Failures in this round carry a label such as "dropfile.UserName"; without it they would
        // point only at these shared lines.
        SCOPED_TRACE(std::string(layout.kind) + "." + std::string(c.field));
        const RecordField* f = FieldNamed(layout, c.field);
        // A failed ASSERT returns from this function only. The remaining cases and the coverage
        // check are skipped, but the calling test goes on to its next CheckAccessors call. It also
        // guards the uses of f below.
        ASSERT_NE(f, nullptr);
        covered[f - layout.fields.data()] = true;
        // A new record for each case, so one setter's bytes cannot hide or cause another's
        // failure.
        R rec;
        Pattern(rec);
        // The copy has to be taken after the pattern and before the setter, or the comparison
        // below would have nothing true to compare with.
        const R before = rec;
        c.set(rec);
        EXPECT_TRUE(c.readsBack(rec));
        // Bytes inside the field are left to readsBack, as the setter may change any of them.
        // End() is one past the last byte: UserName, with its length byte at 0 and 30 characters
        // after it, may change bytes 0 to 30, and checking resumes at 31.
        for (std::size_t i = 0; i < R::SIZE; ++i)
            if (i < f->offset || i >= f->End()) {
                // ASSERT rather than EXPECT, so a setter that overruns reports its first stray
                // byte and not one failure for each byte.
                ASSERT_EQ(rec.bytes[i], before.bytes[i]) << "byte " << i;
            }
    }
    // A field added to a table fails here until it gets a case of its own. This is reached only
    // when no ASSERT above has returned early.
    for (std::size_t i = 0; i < covered.size(); ++i)
        EXPECT_TRUE(covered[i]) << layout.fields[i].name << " has no accessor case";
}

// Texts that fill their fields, so an accessor with a narrower width than
// its table entry cuts them and fails to read them back.
base::Text Full(std::size_t n, char c = 'A') {
    return base::Text(std::string(n, c));
}

// The numbers are picked to show a wrong width or sign. 0xBEEF has its top bit set and two
// different bytes, so a one-byte or signed 16-bit accessor fails. -0x789ABCDE is stored as
// 0x87654322, four different bytes, and comes back negative only through a signed 32-bit read.
// 0xA5 is above 127, and -12345 needs a signed read.
TEST(HostRecords, DropFileAccessorsStayInTheirFields) {
    using R = kit::DropFileRecord;
    // The eight-character date also serves LastCallTime: the accessors are held to carrying text
    // through unchanged, not to its being a real date or time.
    const base::Text name = Full(30, 'N'), place = Full(30, 'L'), phone = Full(15, '5'), date = Full(8, '1'),
                     comment = Full(45, 'c');
    // The flags in this record are set to false because any byte but 0 reads as on. A patterned
    // byte other than 0 therefore starts as on, and a setter that did nothing would be caught.
    CheckAccessors<R>(
        kit::DROPFILE_LAYOUT,
        {
            {"UserName", [&](R& r) { r.SetUserName(name); },
             [&](const R& r) { return r.UserName() == name; }},
            {"Location", [&](R& r) { r.SetLocation(place); },
             [&](const R& r) { return r.Location() == place; }},
            {"PhoneNumber", [&](R& r) { r.SetPhoneNumber(phone); },
             [&](const R& r) { return r.PhoneNumber() == phone; }},
            {"LastCallTime", [&](R& r) { r.SetLastCallTime(date); },
             [&](const R& r) { return r.LastCallTime() == date; }},
            {"LastCallDate", [&](R& r) { r.SetLastCallDate(date); },
             [&](const R& r) { return r.LastCallDate() == date; }},
            {"FirstCallDate", [&](R& r) { r.SetFirstCallDate(date); },
             [&](const R& r) { return r.FirstCallDate() == date; }},
            {"BirthDate", [&](R& r) { r.SetBirthDate(date); },
             [&](const R& r) { return r.BirthDate() == date; }},
            {"MessagesPosted", [](R& r) { r.SetMessagesPosted(0xBEEF); },
             [](const R& r) { return r.MessagesPosted() == 0xBEEF; }},
            {"MessagesReceived", [](R& r) { r.SetMessagesReceived(0xBEEF); },
             [](const R& r) { return r.MessagesReceived() == 0xBEEF; }},
            {"SecurityLevel", [](R& r) { r.SetSecurityLevel(0xBEEF); },
             [](const R& r) { return r.SecurityLevel() == 0xBEEF; }},
            {"LastConference", [](R& r) { r.SetLastConference(0xBEEF); },
             [](const R& r) { return r.LastConference() == 0xBEEF; }},
            {"NumberOfCalls", [](R& r) { r.SetNumberOfCalls(0xBEEF); },
             [](const R& r) { return r.NumberOfCalls() == 0xBEEF; }},
            {"UploadCount", [](R& r) { r.SetUploadCount(0xBEEF); },
             [](const R& r) { return r.UploadCount() == 0xBEEF; }},
            {"DownloadCount", [](R& r) { r.SetDownloadCount(0xBEEF); },
             [](const R& r) { return r.DownloadCount() == 0xBEEF; }},
            {"Ratio", [](R& r) { r.SetRatio(0xBEEF); }, [](const R& r) { return r.Ratio() == 0xBEEF; }},
            {"RatioType", [](R& r) { r.SetRatioType(0xBEEF); },
             [](const R& r) { return r.RatioType() == 0xBEEF; }},
            {"ScreenLength", [](R& r) { r.SetScreenLength(0xBEEF); },
             [](const R& r) { return r.ScreenLength() == 0xBEEF; }},
            {"ComputerType", [](R& r) { r.SetComputerType(0xBEEF); },
             [](const R& r) { return r.ComputerType() == 0xBEEF; }},
            {"TimePerDay", [](R& r) { r.SetTimePerDay(0xBEEF); },
             [](const R& r) { return r.TimePerDay() == 0xBEEF; }},
            {"DownloadBytesPerDay", [](R& r) { r.SetDownloadBytesPerDay(-0x789ABCDE); },
             [](const R& r) { return r.DownloadBytesPerDay() == -0x789ABCDE; }},
            {"UploadedBytes", [](R& r) { r.SetUploadedBytes(-0x789ABCDE); },
             [](const R& r) { return r.UploadedBytes() == -0x789ABCDE; }},
            {"DownloadedBytes", [](R& r) { r.SetDownloadedBytes(-0x789ABCDE); },
             [](const R& r) { return r.DownloadedBytes() == -0x789ABCDE; }},
            {"KillUserMark", [](R& r) { r.SetKillUserMark(false); },
             [](const R& r) { return !r.KillUserMark(); }},
            {"VipMark", [](R& r) { r.SetVipMark(false); }, [](const R& r) { return !r.VipMark(); }},
            {"SysopComment", [&](R& r) { r.SetSysopComment(comment); },
             [&](const R& r) { return r.SysopComment() == comment; }},
            {"UploadedThisWeek", [](R& r) { r.SetUploadedThisWeek(-0x789ABCDE); },
             [](const R& r) { return r.UploadedThisWeek() == -0x789ABCDE; }},
            {"DownloadedThisWeek", [](R& r) { r.SetDownloadedThisWeek(-0x789ABCDE); },
             [](const R& r) { return r.DownloadedThisWeek() == -0x789ABCDE; }},
            {"BestUploadCps", [](R& r) { r.SetBestUploadCps(0xBEEF); },
             [](const R& r) { return r.BestUploadCps() == 0xBEEF; }},
            {"BestDownloadCps", [](R& r) { r.SetBestDownloadCps(0xBEEF); },
             [](const R& r) { return r.BestDownloadCps() == 0xBEEF; }},
            {"ByteCredit", [](R& r) { r.SetByteCredit(-0x789ABCDE); },
             [](const R& r) { return r.ByteCredit() == -0x789ABCDE; }},
            {"FileCredit", [](R& r) { r.SetFileCredit(0xBEEF); },
             [](const R& r) { return r.FileCredit() == 0xBEEF; }},
            {"UploadedThisMonth", [](R& r) { r.SetUploadedThisMonth(-0x789ABCDE); },
             [](const R& r) { return r.UploadedThisMonth() == -0x789ABCDE; }},
            {"DownloadedThisMonth", [](R& r) { r.SetDownloadedThisMonth(-0x789ABCDE); },
             [](const R& r) { return r.DownloadedThisMonth() == -0x789ABCDE; }},
            {"ChatMark", [](R& r) { r.SetChatMark(false); }, [](const R& r) { return !r.ChatMark(); }},
            {"ComPort", [](R& r) { r.SetComPort(0xA5); }, [](const R& r) { return r.ComPort() == 0xA5; }},
            {"ConnectSpeed", [](R& r) { r.SetConnectSpeed(-0x789ABCDE); },
             [](const R& r) { return r.ConnectSpeed() == -0x789ABCDE; }},
            {"LockedSpeed", [](R& r) { r.SetLockedSpeed(-0x789ABCDE); },
             [](const R& r) { return r.LockedSpeed() == -0x789ABCDE; }},
            {"CurrentConference", [](R& r) { r.SetCurrentConference(0xA5); },
             [](const R& r) { return r.CurrentConference() == 0xA5; }},
            {"NodeNumber", [](R& r) { r.SetNodeNumber(0xA5); },
             [](const R& r) { return r.NodeNumber() == 0xA5; }},
            {"MinutesLeft", [](R& r) { r.SetMinutesLeft(-12345); },
             [](const R& r) { return r.MinutesLeft() == -12345; }},
            {"UsesAnsi", [](R& r) { r.SetUsesAnsi(false); }, [](const R& r) { return !r.UsesAnsi(); }},
            {"LocalCall", [](R& r) { r.SetLocalCall(false); }, [](const R& r) { return !r.LocalCall(); }},
            {"SerialDriver", [](R& r) { r.SetSerialDriver(kit::DRIVER_FOSSIL); },
             [](const R& r) { return r.SerialDriver() == kit::DRIVER_FOSSIL; }},
        });
}

// The colour slots are counted from 1 and each has its own table entry. An accessor that is off by
// one slot writes outside the extent its case names, and the byte comparison catches it.
TEST(HostRecords, HostConfigAccessorsStayInTheirFields) {
    using R = kit::HostConfigRecord;
    const base::Text name = Full(30, 'B'), dir = Full(79, 'D'), colour = Full(10, 'c');
    CheckAccessors<R>(
        kit::HOST_CONFIG_LAYOUT,
        {
            {"BoardName", [&](R& r) { r.SetBoardName(name); },
             [&](const R& r) { return r.BoardName() == name; }},
            {"SysopName", [&](R& r) { r.SetSysopName(name); },
             [&](const R& r) { return r.SysopName() == name; }},
            {"ComputerTypeName",
             [](R& r) {
                 // One table entry covers the whole array, so the first and last names are both
                 // written to test its two ends. With 35 names 16 bytes apart from offset 1232,
                 // the last starts at 1232 + 34 * 16 = 1776 and ends at 1792; a wider step would
                 // leave the extent.
                 r.SetComputerTypeName(0, Full(15, 'x'));
                 r.SetComputerTypeName(kit::COMPUTER_TYPE_COUNT - 1, Full(15, 'y'));
             },
             [](const R& r) {
                 // Both names are read after both writes, and their letters differ, so an accessor
                 // that ignored the index would return 'y' for entry 0 and fail.
                 return r.ComputerTypeName(0) == Full(15, 'x') &&
                        r.ComputerTypeName(kit::COMPUTER_TYPE_COUNT - 1) == Full(15, 'y');
             }},
            {"TextDirectory", [&](R& r) { r.SetTextDirectory(dir); },
             [&](const R& r) { return r.TextDirectory() == dir; }},
            {"ColourString1", [&](R& r) { r.SetColourString(1, colour); },
             [&](const R& r) { return r.ColourString(1) == colour; }},
            {"ColourString2", [&](R& r) { r.SetColourString(2, colour); },
             [&](const R& r) { return r.ColourString(2) == colour; }},
            {"ColourString3", [&](R& r) { r.SetColourString(3, colour); },
             [&](const R& r) { return r.ColourString(3) == colour; }},
            {"ColourString4", [&](R& r) { r.SetColourString(4, colour); },
             [&](const R& r) { return r.ColourString(4) == colour; }},
            {"ChatColour1", [&](R& r) { r.SetChatColour(1, colour); },
             [&](const R& r) { return r.ChatColour(1) == colour; }},
            {"ChatColour2", [&](R& r) { r.SetChatColour(2, colour); },
             [&](const R& r) { return r.ChatColour(2) == colour; }},
            {"ComIrq", [](R& r) { r.SetComIrq(0xA5); }, [](const R& r) { return r.ComIrq() == 0xA5; }},
            {"ComBaseAddress", [](R& r) { r.SetComBaseAddress(0xBEEF); },
             [](const R& r) { return r.ComBaseAddress() == 0xBEEF; }},
            {"BoardLocation", [&](R& r) { r.SetBoardLocation(name); },
             [&](const R& r) { return r.BoardLocation() == name; }},
        });
}

// Three layouts share this test. Each CheckAccessors call stands alone, so a case that ends one
// call early still lets the other layouts be checked.
TEST(HostRecords, ConferenceBoardStatsAndLastCallAccessorsStayInTheirFields) {
    using C = kit::ConferenceRecord;
    CheckAccessors<C>(kit::CONFERENCE_LAYOUT, {
                                                  {"Name", [](C& r) { r.SetName(Full(16)); },
                                                   [](const C& r) { return r.Name() == Full(16); }},
                                                  {"Directory", [](C& r) { r.SetDirectory(Full(79)); },
                                                   [](const C& r) { return r.Directory() == Full(79); }},
                                                  {"HasMessageBase", [](C& r) { r.SetHasMessageBase(false); },
                                                   [](const C& r) { return !r.HasMessageBase(); }},
                                              });
    using B = kit::BoardStatsRecord;
    CheckAccessors<B>(kit::BOARD_STATS_LAYOUT,
                      {
                          {"TotalCalls", [](B& r) { r.SetTotalCalls(-0x789ABCDE); },
                           [](const B& r) { return r.TotalCalls() == -0x789ABCDE; }},
                          {"CallsToday", [](B& r) { r.SetCallsToday(0xBEEF); },
                           [](const B& r) { return r.CallsToday() == 0xBEEF; }},
                          {"MessagesToday", [](B& r) { r.SetMessagesToday(0xBEEF); },
                           [](const B& r) { return r.MessagesToday() == 0xBEEF; }},
                          {"UploadsToday", [](B& r) { r.SetUploadsToday(0xBEEF); },
                           [](const B& r) { return r.UploadsToday() == 0xBEEF; }},
                          {"DownloadsToday", [](B& r) { r.SetDownloadsToday(0xBEEF); },
                           [](const B& r) { return r.DownloadsToday() == 0xBEEF; }},
                          {"NewUsersToday", [](B& r) { r.SetNewUsersToday(0xBEEF); },
                           [](const B& r) { return r.NewUsersToday() == 0xBEEF; }},
                          {"PagesToday", [](B& r) { r.SetPagesToday(0xBEEF); },
                           [](const B& r) { return r.PagesToday() == 0xBEEF; }},
                      });
    using L = kit::LastCallRecord;
    // The flags here are set to true, unlike those of the other records. Only a byte of exactly 1
    // reads as on in this log, so a patterned byte with another value starts as off. Setting false
    // would then pass even if the setter stored nothing, while true proves that it stores a 1.
    CheckAccessors<L>(
        kit::LAST_CALL_LAYOUT,
        {
            {"Node", [](L& r) { r.SetNode(0xA5); }, [](const L& r) { return r.Node() == 0xA5; }},
            {"UserName", [](L& r) { r.SetUserName(Full(30)); },
             [](const L& r) { return r.UserName() == Full(30); }},
            {"Location", [](L& r) { r.SetLocation(Full(30)); },
             [](const L& r) { return r.Location() == Full(30); }},
            {"Date", [](L& r) { r.SetDate(Full(8)); }, [](const L& r) { return r.Date() == Full(8); }},
            {"Time", [](L& r) { r.SetTime(Full(17)); }, [](const L& r) { return r.Time() == Full(17); }},
            {"Speed", [](L& r) { r.SetSpeed(Full(6)); }, [](const L& r) { return r.Speed() == Full(6); }},
            {"CallNumber", [](L& r) { r.SetCallNumber(0xBEEF); },
             [](const L& r) { return r.CallNumber() == 0xBEEF; }},
            {"FlagD", [](L& r) { r.SetFlagD(true); }, [](const L& r) { return r.FlagD(); }},
            {"FlagU", [](L& r) { r.SetFlagU(true); }, [](const L& r) { return r.FlagU(); }},
            {"FlagP", [](L& r) { r.SetFlagP(true); }, [](const L& r) { return r.FlagP(); }},
            {"FlagR", [](L& r) { r.SetFlagR(true); }, [](const L& r) { return r.FlagR(); }},
            {"FlagW", [](L& r) { r.SetFlagW(true); }, [](const L& r) { return r.FlagW(); }},
            {"FlagC", [](L& r) { r.SetFlagC(true); }, [](const L& r) { return r.FlagC(); }},
            {"Hidden", [](L& r) { r.SetHidden(true); }, [](const L& r) { return r.Hidden(); }},
            {"FlagL", [](L& r) { r.SetFlagL(true); }, [](const L& r) { return r.FlagL(); }},
        });
}

// The length byte comes from a file and can claim more than the field holds. The getter must cut
// it to the field's width, or the text would run on into the fields that follow.
TEST(HostRecords, TextLengthAboveItsWidthReadsAsTheWidth) {
    kit::DropFileRecord rec;
    Pattern(rec);
    // Written straight into the bytes, because the point is a length the field has no room for.
    rec.bytes[0] = 200; // UserName is text 30
    const base::Text name = rec.UserName();
    ASSERT_EQ(name.Length(), 30u);
    // Compares with the raw bytes 1 to 30, the ones after the length byte, so that a text of the
    // right length taken from the wrong place also fails.
    EXPECT_EQ(name.View(), std::string_view(reinterpret_cast<const char*>(rec.bytes.data() + 1), 30));

    kit::LastCallRecord log;
    // The characters take bytes 91 to 96. Without the cut, a length of 255 would take in the call
    // number and whatever lies after it.
    log.bytes[90] = 0xFF; // Speed is text 6; the call number follows at 97
    EXPECT_EQ(log.Speed().Length(), 6u);
}

TEST(HostRecords, TableEntriesAndSlotsOutsideTheirRangeReadEmptyAndAreNeverWritten) {
    kit::HostConfigRecord rec;
    Pattern(rec);
    const kit::HostConfigRecord before = rec;
    // The count itself is the first index past the end. With 35 names, entry 35 would fall at 1232
    // + 35 * 16 = 1792, in reserved bytes, and entry 36 at 1808, inside TextDirectory. 0xFFFF
    // stands for an index far beyond the record.
    for (const std::size_t i :
         {kit::COMPUTER_TYPE_COUNT, kit::COMPUTER_TYPE_COUNT + 1, std::size_t{0xFFFF}}) {
        EXPECT_TRUE(rec.ComputerTypeName(i).Empty()) << "entry " << i;
        rec.SetComputerTypeName(i, "too far");
    }
    // Slots run from 1 up to and including the count, so 0 and count + 1 are the nearest wrong
    // values on either side. Slot 0 matters most, since taking 1 from an unsigned 0 wraps to a
    // huge index.
    for (const std::size_t slot : {std::size_t{0}, kit::COLOUR_STRING_COUNT + 1}) {
        EXPECT_TRUE(rec.ColourString(slot).Empty()) << "colour slot " << slot;
        rec.SetColourString(slot, "x");
    }
    for (const std::size_t slot : {std::size_t{0}, kit::CHAT_COLOUR_COUNT + 1}) {
        EXPECT_TRUE(rec.ChatColour(slot).Empty()) << "chat slot " << slot;
        rec.SetChatColour(slot, "x");
    }
    // One comparison of the whole record covers all the refused writes above, wherever they might
    // have landed. It does not tell which call made the change.
    EXPECT_EQ(rec.bytes, before.bytes);
    // The last entry ends before the text directory.
    EXPECT_LE(kit::HC_COMPUTER_TYPE_NAMES.End(), kit::HC_TEXT_DIRECTORY.offset);
}

TEST(HostRecords, FlagsFollowTheirRecordsRule) {
    // The dropfile and conference flags are on for any byte but 0; the caller
    // log's count only when exactly 1.
    struct Row {
        uint8_t byte;
        // Also what the conference record is expected to give.
        bool dropFileOn;
        bool logOn;
    };
    // 0 and 1 read the same under both rules; 2 and 0xFF are the rows that tell them apart.
    for (const Row& row :
         {Row{0, false, false}, Row{1, true, true}, Row{2, true, false}, Row{0xFF, true, false}}) {
        SCOPED_TRACE("byte " + std::to_string(row.byte));
        kit::DropFileRecord drop;
        // The raw byte is stored without the setters, so only the getter's reading of it is under
        // test, including values that a file may hold but a setter need not produce.
        drop.bytes[kit::DF_USES_ANSI.offset] = row.byte;
        drop.bytes[kit::DF_LOCAL_CALL.offset] = row.byte;
        EXPECT_EQ(drop.UsesAnsi(), row.dropFileOn);
        EXPECT_EQ(drop.LocalCall(), row.dropFileOn);
        kit::ConferenceRecord conf;
        conf.bytes[kit::CF_HAS_MESSAGE_BASE.offset] = row.byte;
        EXPECT_EQ(conf.HasMessageBase(), row.dropFileOn);
        kit::LastCallRecord log;
        log.bytes[kit::LOG_HIDDEN.offset] = row.byte;
        log.bytes[kit::LOG_FLAG_L.offset] = row.byte;
        EXPECT_EQ(log.Hidden(), row.logOn);
        EXPECT_EQ(log.FlagL(), row.logOn);
    }
}

// File names match in either case and only as a whole: the dropfile and config names vary in their
// last character, and one character too few or too many finds nothing. Kinds are matched exactly
// as spelled, so "DROPFILE" is not a kind.
TEST(HostRecords, LayoutsAreFoundByKindAndByHostFileName) {
    struct Row {
        const char* name;
        const char* kind; // nullptr: no layout
    };
    const Row rows[] = {
        {"VLMDOOR.DA1", "dropfile"},  {"vlmdoor.da0", "dropfile"},  {"VLMDOOR.DA", nullptr},
        {"VLMDOOR.DA12", nullptr},    {"VELMORA.CF3", "config"},    {"Velmora.Cf9", "config"},
        {"CONFER.CFG", "conference"}, {"confer.cfg", "conference"}, {"BBS.DAT", "boardstats"},
        {"LASTCALL.DAT", "lastcall"}, {"LASTCALL.BAK", nullptr},    {"BBS.DAT1", nullptr},
    };
    for (const Row& row : rows) {
        const kit::RecordLayout* layout = kit::LayoutForFileName(row.name);
        if (row.kind == nullptr) {
            EXPECT_EQ(layout, nullptr) << row.name;
        } else {
            ASSERT_NE(layout, nullptr) << row.name;
            EXPECT_EQ(layout->kind, row.kind) << row.name;
            // Compares addresses: both lookups must lead to the same layout object, not to two
            // equal ones.
            EXPECT_EQ(kit::FindLayout(row.kind), layout) << row.name;
        }
    }
    EXPECT_EQ(kit::FindLayout("DROPFILE"), nullptr);
}

} // namespace
