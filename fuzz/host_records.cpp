// The host records' readers against any bytes. The first byte picks the kind;
// the rest is the record (cut to its size or padded with zeros), held in an
// allocation of exactly its size so that the address sanitizer stops any read
// past it. Every accessor is read and compared with the bytes at its field's
// offset (a text's length byte above its width reading as the width, each
// kind's flag rule), the indexed ones also past their ends. Every value read
// is then written back into a copy, which must differ from the record only
// where a write cannot keep the byte: a text's length clamped to its width, a
// flag as 0 or 1. The input as a name goes to the two layout look-ups.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "kit/core/host_records.h"

namespace {

using fuzzing::Check;
using kit::FieldType;
using kit::RecordField;
using kit::RecordLayout;

// How a flag byte becomes a bool. NonZero takes any byte but 0 as true, ExactlyOne takes only 1,
// so a byte of 2 is true under the first and false under the second. LastCall is the one record
// here checked with ExactlyOne.
enum class FlagRule { NonZero, ExactlyOne };

// The bytes a field reads as, independent of the accessors.
uint32_t LittleEndian(const uint8_t* rec, std::size_t offset, std::size_t n) {
    uint32_t v = 0;
    // Goes from the highest byte down, so the lowest lands in the low bits: bytes 34h 12h give
    // 1234h. The test comes before the decrement because i is unsigned and could never be seen
    // below 0. More than four bytes would push the first ones out of v.
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | rec[offset + i];
    return v;
}

std::string_view TextAt(const uint8_t* rec, std::size_t offset, std::size_t width) {
    // The byte at offset is the length and the characters follow it. With a width of 25, a length
    // byte of 200 gives 25 characters, so the view never leaves the field.
    const std::size_t length = rec[offset] > width ? width : rec[offset];
    return {reinterpret_cast<const char*>(rec + offset + 1), length};
}

// Reads a record's accessors and writes what they read into a copy.
template <typename R> class Reader {
public:
    // Reads come from rec and writes go to copy, so an earlier write cannot change what a later
    // accessor reads. Both are held by reference and must outlive the Reader. The copy has to
    // start out equal to rec, or the bytes no setter touches would fail CheckWrittenBack.
    Reader(const R& rec, R& copy, FlagRule rule) : rec_(rec), copy_(copy), rule_(rule) {}

    template <typename V> void Number(const RecordField& f, V (R::*get)() const, void (R::*set)(V)) {
        // LittleEndian returns 32 bits and the comparison below is made in 32 bits, so a wider
        // accessor would be compared only in part.
        static_assert(sizeof(V) <= 4);
        const V v = (rec_.*get)();
        const uint32_t raw = LittleEndian(rec_.bytes.data(), f.offset, f.Bytes());
        Check(sizeof(V) == f.Bytes(), "a number accessor of another size than its field");
        // Both sides pass through V before they are widened, so that a signed field extends its
        // sign on each. For a 16-bit signed field holding FFh FFh, raw is 0000FFFFh while v is -1;
        // converted to V first, raw also becomes FFFFFFFFh.
        Check(static_cast<uint32_t>(v) == static_cast<uint32_t>(static_cast<V>(raw)),
              "a number accessor reads other bytes than its field");
        (copy_.*set)(v);
        ++read_;
    }

    void Text(const RecordField& f, base::Text (R::*get)() const, void (R::*set)(const base::Text&)) {
        const base::Text v = (rec_.*get)();
        Check(f.type == FieldType::TEXT, "a text accessor on a field that is no text");
        // The accessor has to apply the same clamp as TextAt: a length byte above the width must
        // read as the full width, neither as empty nor as more characters.
        Check(v.View() == TextAt(rec_.bytes.data(), f.offset, f.width), "a text accessor reads other bytes");
        (copy_.*set)(v);
        ++read_;
    }

    void Flag(const RecordField& f, bool (R::*get)() const, void (R::*set)(bool)) {
        const uint8_t raw = rec_.bytes[f.offset];
        Check(f.type == FieldType::FLAG, "a flag accessor on a field that is no flag");
        // The raw byte is judged by the record's own rule, so a flag byte of 2 must read as true
        // in a dropfile and as false in a last-call record.
        Check((rec_.*get)() == (rule_ == FlagRule::NonZero ? raw != 0 : raw == 1), "a flag breaks its rule");
        (copy_.*set)((rec_.*get)());
        ++read_;
    }

    // Fields read some other way (tables and slots), counted by the caller.
    void Counted() { ++read_; }
    // One count per layout field, which CheckAllRead compares with the layout's size.
    std::size_t FieldsRead() const { return read_; }

private:
    const R& rec_;
    R& copy_;
    FlagRule rule_;
    std::size_t read_ = 0;
};

// The copy must equal the record but where a write could not keep a byte.
template <typename R>
void CheckWrittenBack(const R& rec, const R& copy, const RecordLayout& layout, FlagRule rule) {
    // Starts from the record as it was and changes only the bytes a setter may normalise. A text's
    // bytes beyond its length stay as they were, so a text setter that cleared the unused tail of
    // its field would fail the comparison.
    auto expected = std::make_unique<R>(rec);
    const auto clampLength = [&](std::size_t offset, std::size_t width) {
        // The cast loses nothing: the branch is taken only when a byte is greater than width, so
        // width is below 255 here.
        if (expected->bytes[offset] > width) expected->bytes[offset] = static_cast<uint8_t>(width);
    };
    for (const RecordField& f : layout.fields) {
        switch (f.type) {
        case FieldType::TEXT: clampLength(f.offset, f.width); break;
        case FieldType::TEXT_TABLE:
            // Each table entry has its own length byte, one stride after the previous entry's, and
            // is clamped by itself.
            for (std::size_t e = 0; e < f.entries; ++e)
                clampLength(f.offset + e * f.stride, f.width);
            break;
        case FieldType::FLAG: {
            uint8_t& b = expected->bytes[f.offset];
            // Follows the rule the Reader used, since the setter was given the bool and not the
            // byte: 2 becomes 1 under NonZero and 0 under ExactlyOne.
            b = (rule == FlagRule::NonZero ? b != 0 : b == 1) ? 1 : 0;
            break;
        }
        // The remaining types get no adjustment, so a number must come back byte for byte.
        default: break;
        }
    }
    // Compares the whole record, not field by field, so a setter that spills into a neighbouring
    // field or a gap between fields is caught as well.
    Check(copy.bytes == expected->bytes, "writing back what was read changes other bytes");
}

template <typename R> void CheckAllRead(const Reader<R>& reader, const RecordLayout& layout) {
    // Only totals are compared, so each layout field must add exactly one to the count. A field
    // added to a layout needs its own line in that record's function, or every run for that kind
    // stops here.
    Check(reader.FieldsRead() == layout.fields.size(),
          "a field of the layout that this target does not read");
}

void DropFile(const kit::DropFileRecord& rec) {
    using R = kit::DropFileRecord;
    // The copy sits in its own heap allocation, so the address sanitizer also sees a setter that
    // writes past the end of the record.
    auto copy = std::make_unique<R>(rec);
    Reader<R> r(rec, *copy, FlagRule::NonZero);
    r.Text(kit::DF_USER_NAME, &R::UserName, &R::SetUserName);
    r.Text(kit::DF_LOCATION, &R::Location, &R::SetLocation);
    r.Text(kit::DF_PHONE_NUMBER, &R::PhoneNumber, &R::SetPhoneNumber);
    r.Text(kit::DF_LAST_CALL_TIME, &R::LastCallTime, &R::SetLastCallTime);
    r.Text(kit::DF_LAST_CALL_DATE, &R::LastCallDate, &R::SetLastCallDate);
    r.Text(kit::DF_FIRST_CALL_DATE, &R::FirstCallDate, &R::SetFirstCallDate);
    r.Text(kit::DF_BIRTH_DATE, &R::BirthDate, &R::SetBirthDate);
    r.Number(kit::DF_MESSAGES_POSTED, &R::MessagesPosted, &R::SetMessagesPosted);
    r.Number(kit::DF_MESSAGES_RECEIVED, &R::MessagesReceived, &R::SetMessagesReceived);
    r.Number(kit::DF_SECURITY_LEVEL, &R::SecurityLevel, &R::SetSecurityLevel);
    r.Number(kit::DF_LAST_CONFERENCE, &R::LastConference, &R::SetLastConference);
    r.Number(kit::DF_NUMBER_OF_CALLS, &R::NumberOfCalls, &R::SetNumberOfCalls);
    r.Number(kit::DF_UPLOAD_COUNT, &R::UploadCount, &R::SetUploadCount);
    r.Number(kit::DF_DOWNLOAD_COUNT, &R::DownloadCount, &R::SetDownloadCount);
    r.Number(kit::DF_RATIO, &R::Ratio, &R::SetRatio);
    r.Number(kit::DF_RATIO_TYPE, &R::RatioType, &R::SetRatioType);
    r.Number(kit::DF_SCREEN_LENGTH, &R::ScreenLength, &R::SetScreenLength);
    r.Number(kit::DF_COMPUTER_TYPE, &R::ComputerType, &R::SetComputerType);
    r.Number(kit::DF_TIME_PER_DAY, &R::TimePerDay, &R::SetTimePerDay);
    r.Number(kit::DF_DOWNLOAD_BYTES_PER_DAY, &R::DownloadBytesPerDay, &R::SetDownloadBytesPerDay);
    r.Number(kit::DF_UPLOADED_BYTES, &R::UploadedBytes, &R::SetUploadedBytes);
    r.Number(kit::DF_DOWNLOADED_BYTES, &R::DownloadedBytes, &R::SetDownloadedBytes);
    r.Flag(kit::DF_KILL_USER_MARK, &R::KillUserMark, &R::SetKillUserMark);
    r.Flag(kit::DF_VIP_MARK, &R::VipMark, &R::SetVipMark);
    r.Text(kit::DF_SYSOP_COMMENT, &R::SysopComment, &R::SetSysopComment);
    r.Number(kit::DF_UPLOADED_THIS_WEEK, &R::UploadedThisWeek, &R::SetUploadedThisWeek);
    r.Number(kit::DF_DOWNLOADED_THIS_WEEK, &R::DownloadedThisWeek, &R::SetDownloadedThisWeek);
    r.Number(kit::DF_BEST_UPLOAD_CPS, &R::BestUploadCps, &R::SetBestUploadCps);
    r.Number(kit::DF_BEST_DOWNLOAD_CPS, &R::BestDownloadCps, &R::SetBestDownloadCps);
    r.Number(kit::DF_BYTE_CREDIT, &R::ByteCredit, &R::SetByteCredit);
    r.Number(kit::DF_FILE_CREDIT, &R::FileCredit, &R::SetFileCredit);
    r.Number(kit::DF_UPLOADED_THIS_MONTH, &R::UploadedThisMonth, &R::SetUploadedThisMonth);
    r.Number(kit::DF_DOWNLOADED_THIS_MONTH, &R::DownloadedThisMonth, &R::SetDownloadedThisMonth);
    r.Flag(kit::DF_CHAT_MARK, &R::ChatMark, &R::SetChatMark);
    r.Number(kit::DF_COM_PORT, &R::ComPort, &R::SetComPort);
    r.Number(kit::DF_CONNECT_SPEED, &R::ConnectSpeed, &R::SetConnectSpeed);
    r.Number(kit::DF_LOCKED_SPEED, &R::LockedSpeed, &R::SetLockedSpeed);
    r.Number(kit::DF_CURRENT_CONFERENCE, &R::CurrentConference, &R::SetCurrentConference);
    r.Number(kit::DF_NODE_NUMBER, &R::NodeNumber, &R::SetNodeNumber);
    r.Number(kit::DF_MINUTES_LEFT, &R::MinutesLeft, &R::SetMinutesLeft);
    r.Flag(kit::DF_USES_ANSI, &R::UsesAnsi, &R::SetUsesAnsi);
    r.Flag(kit::DF_LOCAL_CALL, &R::LocalCall, &R::SetLocalCall);
    r.Number(kit::DF_SERIAL_DRIVER, &R::SerialDriver, &R::SetSerialDriver);
    CheckAllRead(r, kit::DROPFILE_LAYOUT);
    CheckWrittenBack(rec, *copy, kit::DROPFILE_LAYOUT, FlagRule::NonZero);
}

// Indices a caller's record could hold: each valid one, the first few past
// the end, and the largest.
template <typename Get> void ReadIndexed(std::size_t count, std::size_t first, Get get) {
    // With count 4 and first 1 this visits 0 to 6: 0, 5 and 6 are outside and 1 to 4 inside. With
    // first 0 there is no index below the range to try.
    for (std::size_t i = 0; i < first + count + 2; ++i)
        get(i, i >= first && i < first + count);
    get(std::numeric_limits<std::size_t>::max(), false);
}

void HostConfig(const kit::HostConfigRecord& rec) {
    using R = kit::HostConfigRecord;
    auto copy = std::make_unique<R>(rec);
    Reader<R> r(rec, *copy, FlagRule::NonZero);
    const uint8_t* bytes = rec.bytes.data();
    r.Text(kit::HC_BOARD_NAME, &R::BoardName, &R::SetBoardName);
    r.Text(kit::HC_SYSOP_NAME, &R::SysopName, &R::SetSysopName);

    const RecordField& types = kit::HC_COMPUTER_TYPE_NAMES;
    // The callback checks both directions: an index outside must read as empty and leave the copy
    // untouched, an index inside must read its own entry and is written back.
    ReadIndexed(types.entries, 0, [&](std::size_t i, bool inside) {
        const base::Text v = rec.ComputerTypeName(i);
        if (!inside) {
            Check(v.Empty(), "a computer type past the table is not empty");
            // The snapshot is taken from the copy and not from rec, because earlier setters may
            // already have clamped a length there and the two need no longer be equal.
            auto before = std::make_unique<R>(*copy);
            copy->SetComputerTypeName(i, "past the end");
            Check(copy->bytes == before->bytes, "a computer type past the table was written");
            return;
        }
        Check(v.View() == TextAt(bytes, types.offset + i * types.stride, types.width),
              "a computer type reads other bytes");
        copy->SetComputerTypeName(i, v);
    });
    // The whole table is one field of the layout however many entries it has, so it counts once,
    // after the loop.
    r.Counted();

    r.Text(kit::HC_TEXT_DIRECTORY, &R::TextDirectory, &R::SetTextDirectory);

    // Colour strings and chat colours count from 1.
    const RecordField* const colours[] = {&kit::HC_COLOUR_STRING_1, &kit::HC_COLOUR_STRING_2,
                                          &kit::HC_COLOUR_STRING_3, &kit::HC_COLOUR_STRING_4};
    ReadIndexed(kit::COLOUR_STRING_COUNT, 1, [&](std::size_t slot, bool inside) {
        const base::Text v = rec.ColourString(slot);
        if (!inside) {
            Check(v.Empty(), "a colour string outside its slots is not empty");
            auto before = std::make_unique<R>(*copy);
            copy->SetColourString(slot, "\x1b[0m");
            Check(copy->bytes == before->bytes, "a colour string outside its slots was written");
            return;
        }
        // Slots count from 1 and the array from 0. The return above keeps slot 0 from wrapping
        // round in the subtraction, and COLOUR_STRING_COUNT must not exceed the fields listed in
        // the array.
        const RecordField& f = *colours[slot - 1];
        Check(v.View() == TextAt(bytes, f.offset, f.width), "a colour string reads other bytes");
        copy->SetColourString(slot, v);
        // Unlike the computer types, each colour string is a layout field of its own, so every
        // valid slot counts.
        r.Counted();
    });
    const RecordField* const chat[] = {&kit::HC_CHAT_COLOUR_1, &kit::HC_CHAT_COLOUR_2};
    ReadIndexed(kit::CHAT_COLOUR_COUNT, 1, [&](std::size_t slot, bool inside) {
        const base::Text v = rec.ChatColour(slot);
        if (!inside) {
            Check(v.Empty(), "a chat colour outside its slots is not empty");
            auto before = std::make_unique<R>(*copy);
            copy->SetChatColour(slot, "\x1b[0m");
            Check(copy->bytes == before->bytes, "a chat colour outside its slots was written");
            return;
        }
        const RecordField& f = *chat[slot - 1];
        Check(v.View() == TextAt(bytes, f.offset, f.width), "a chat colour reads other bytes");
        copy->SetChatColour(slot, v);
        // Counted per slot, as for the colour strings, and only after the return for slots
        // outside.
        r.Counted();
    });

    r.Number(kit::HC_COM_IRQ, &R::ComIrq, &R::SetComIrq);
    r.Number(kit::HC_COM_BASE_ADDRESS, &R::ComBaseAddress, &R::SetComBaseAddress);
    r.Text(kit::HC_BOARD_LOCATION, &R::BoardLocation, &R::SetBoardLocation);
    CheckAllRead(r, kit::HOST_CONFIG_LAYOUT);
    CheckWrittenBack(rec, *copy, kit::HOST_CONFIG_LAYOUT, FlagRule::NonZero);
}

void Conference(const kit::ConferenceRecord& rec) {
    using R = kit::ConferenceRecord;
    auto copy = std::make_unique<R>(rec);
    Reader<R> r(rec, *copy, FlagRule::NonZero);
    r.Text(kit::CF_NAME, &R::Name, &R::SetName);
    r.Text(kit::CF_DIRECTORY, &R::Directory, &R::SetDirectory);
    r.Flag(kit::CF_HAS_MESSAGE_BASE, &R::HasMessageBase, &R::SetHasMessageBase);
    CheckAllRead(r, kit::CONFERENCE_LAYOUT);
    CheckWrittenBack(rec, *copy, kit::CONFERENCE_LAYOUT, FlagRule::NonZero);
}

void BoardStats(const kit::BoardStatsRecord& rec) {
    using R = kit::BoardStatsRecord;
    auto copy = std::make_unique<R>(rec);
    Reader<R> r(rec, *copy, FlagRule::NonZero);
    r.Number(kit::BS_TOTAL_CALLS, &R::TotalCalls, &R::SetTotalCalls);
    r.Number(kit::BS_CALLS_TODAY, &R::CallsToday, &R::SetCallsToday);
    r.Number(kit::BS_MESSAGES_TODAY, &R::MessagesToday, &R::SetMessagesToday);
    r.Number(kit::BS_UPLOADS_TODAY, &R::UploadsToday, &R::SetUploadsToday);
    r.Number(kit::BS_DOWNLOADS_TODAY, &R::DownloadsToday, &R::SetDownloadsToday);
    r.Number(kit::BS_NEW_USERS_TODAY, &R::NewUsersToday, &R::SetNewUsersToday);
    r.Number(kit::BS_PAGES_TODAY, &R::PagesToday, &R::SetPagesToday);
    CheckAllRead(r, kit::BOARD_STATS_LAYOUT);
    CheckWrittenBack(rec, *copy, kit::BOARD_STATS_LAYOUT, FlagRule::NonZero);
}

void LastCall(const kit::LastCallRecord& rec) {
    using R = kit::LastCallRecord;
    auto copy = std::make_unique<R>(rec);
    // The same rule must go to the Reader and to CheckWrittenBack below; with different ones, a
    // flag byte of 2 would be written one way and expected the other.
    Reader<R> r(rec, *copy, FlagRule::ExactlyOne);
    r.Number(kit::LOG_NODE, &R::Node, &R::SetNode);
    r.Text(kit::LOG_USER_NAME, &R::UserName, &R::SetUserName);
    r.Text(kit::LOG_LOCATION, &R::Location, &R::SetLocation);
    r.Text(kit::LOG_DATE, &R::Date, &R::SetDate);
    r.Text(kit::LOG_TIME, &R::Time, &R::SetTime);
    r.Text(kit::LOG_SPEED, &R::Speed, &R::SetSpeed);
    r.Number(kit::LOG_CALL_NUMBER, &R::CallNumber, &R::SetCallNumber);
    r.Flag(kit::LOG_FLAG_D, &R::FlagD, &R::SetFlagD);
    r.Flag(kit::LOG_FLAG_U, &R::FlagU, &R::SetFlagU);
    r.Flag(kit::LOG_FLAG_P, &R::FlagP, &R::SetFlagP);
    r.Flag(kit::LOG_FLAG_R, &R::FlagR, &R::SetFlagR);
    r.Flag(kit::LOG_FLAG_W, &R::FlagW, &R::SetFlagW);
    r.Flag(kit::LOG_FLAG_C, &R::FlagC, &R::SetFlagC);
    r.Flag(kit::LOG_HIDDEN, &R::Hidden, &R::SetHidden);
    r.Flag(kit::LOG_FLAG_L, &R::FlagL, &R::SetFlagL);
    CheckAllRead(r, kit::LAST_CALL_LAYOUT);
    CheckWrittenBack(rec, *copy, kit::LAST_CALL_LAYOUT, FlagRule::ExactlyOne);
}

// The record in an allocation of exactly its size.
template <typename R> std::unique_ptr<R> Load(std::string_view bytes) {
    auto rec = std::make_unique<R>();
    // The smaller of the two sizes bounds the copy: a longer input would overrun the record, and a
    // shorter one must not be read past its end.
    std::memcpy(rec->bytes.data(), bytes.data(), bytes.size() < R::SIZE ? bytes.size() : R::SIZE);
    return rec;
}

void LookUps(std::string_view name) {
    // Finding nothing is a valid answer for either look-up; only a layout that is returned gets
    // checked.
    if (const RecordLayout* layout = kit::FindLayout(name))
        Check(layout->kind == name, "a kind found under another name");
    // A per-node file has one character more than the layout's name, so a stored name of 8
    // characters must be matched by 9.
    if (const RecordLayout* layout = kit::LayoutForFileName(name))
        Check(name.size() == layout->fileName.size() + (layout->perNode ? 1 : 0),
              "a host file found under a name of another length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::Input in(data, size);
    const uint8_t pick = in.Byte();
    const std::string_view bytes = in.Rest();
    // The remainder keeps every first byte usable. If there are five layouts, a byte of 7 gives 2
    // and picks the conference record.
    switch (pick % std::size(kit::HOST_RECORD_LAYOUTS)) {
    // The temporary that owns the record lives until the end of the full expression, so the
    // reference stays valid for the whole call.
    case 0: DropFile(*Load<kit::DropFileRecord>(bytes)); break;
    case 1: HostConfig(*Load<kit::HostConfigRecord>(bytes)); break;
    case 2: Conference(*Load<kit::ConferenceRecord>(bytes)); break;
    case 3: BoardStats(*Load<kit::BoardStatsRecord>(bytes)); break;
    default: LastCall(*Load<kit::LastCallRecord>(bytes)); break;
    }
    // The look-ups get all the remaining bytes, not cut to a record's size, whichever kind was
    // picked.
    LookUps(bytes);
    // A broken property never gets here, since Check aborts; libFuzzer expects 0 from a run that
    // completes.
    return 0;
}
