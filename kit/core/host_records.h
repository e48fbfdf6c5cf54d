#pragma once
// The host's record files: the per-node dropfile and configuration, the
// conference list, the board's call counters and its caller log.
//
// Each record is a byte array of exactly its size. Every field is described
// once, as a constant RecordField (name, offset, type, width); the accessors
// below read and write through those constants, and the field tables built
// from the same constants drive the host stand-in tool, so an offset is never
// written twice. Bytes no field names are carried through untouched.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/record.h"
#include "base/text.h"

namespace kit {

enum class FieldType : uint8_t {
    U8,
    U16,
    S16,
    U32,
    S32,
    FLAG,      // one byte; what counts as on is the record's own rule
    TEXT,      // length byte and up to `width` characters
    TEXT_TABLE // `entries` texts of `width` characters, one every `stride` bytes
};

struct RecordField {
    std::string_view name;
    std::size_t offset = 0;
    FieldType type = FieldType::U8;
    std::size_t width = 0;   // characters of a text or of each table entry
    std::size_t entries = 1; // table entries
    std::size_t stride = 0;  // bytes from one table entry to the next
    bool showHex = false;    // a value people read in hexadecimal (I/O addresses)

    // Bytes the field covers in its record.
    constexpr std::size_t Bytes() const {
        switch (type) {
        case FieldType::U8:
        case FieldType::FLAG: return 1;
        case FieldType::U16:
        case FieldType::S16: return 2;
        case FieldType::U32:
        case FieldType::S32: return 4;
        case FieldType::TEXT: return width + 1;
        case FieldType::TEXT_TABLE: return entries == 0 ? 0 : (entries - 1) * stride + width + 1;
        }
        return 0;
    }
    constexpr std::size_t End() const { return offset + Bytes(); }
};

constexpr RecordField Field(std::string_view name, std::size_t offset, FieldType type) {
    return RecordField{name, offset, type};
}
constexpr RecordField TextField(std::string_view name, std::size_t offset, std::size_t width) {
    return RecordField{name, offset, FieldType::TEXT, width};
}

// A record kind as the files hold it: its size, whether a file holds one
// record or a list of them, and its fields in offset order.
struct RecordLayout {
    std::string_view kind;     // the tool's name for it: "dropfile", "config", ...
    std::string_view fileName; // the host's file name; the node digit follows for the per-node files
    bool perNode = false;      // the node digit is appended to fileName
    bool severalRecords = false;
    std::size_t size = 0;
    std::span<const RecordField> fields;
};

// True when the fields lie inside a record of `size` bytes, in offset order
// and without overlapping: checked at compile time for every table below.
constexpr bool LayoutIsSound(std::span<const RecordField> fields, std::size_t size) {
    std::size_t end = 0;
    for (const RecordField& f : fields) {
        if (f.offset < end || f.End() > size || f.Bytes() == 0) return false;
        if (f.type == FieldType::TEXT_TABLE && f.stride < f.width + 1) return false;
        end = f.End();
    }
    return true;
}

// The accessors of a record kind reach its bytes only through its
// RecordField constants; the field's declared type picks the access.
template <std::size_t Size> struct HostRecord : base::FixedRecord<Size> {
protected:
    template <const RecordField& F> auto Get() const {
        if constexpr (F.type == FieldType::U8 || F.type == FieldType::FLAG)
            return this->U8(F.offset);
        else if constexpr (F.type == FieldType::U16)
            return this->U16(F.offset);
        else if constexpr (F.type == FieldType::S16)
            return this->S16(F.offset);
        else if constexpr (F.type == FieldType::U32)
            return this->U32(F.offset);
        else if constexpr (F.type == FieldType::S32)
            return this->S32(F.offset);
        else {
            static_assert(F.type == FieldType::TEXT, "tables are read by entry");
            return this->Str(F.offset, F.width);
        }
    }
    template <const RecordField& F, typename V> void Put(const V& v) {
        if constexpr (F.type == FieldType::U8 || F.type == FieldType::FLAG)
            this->SetU8(F.offset, v);
        else if constexpr (F.type == FieldType::U16)
            this->SetU16(F.offset, v);
        else if constexpr (F.type == FieldType::S16)
            this->SetS16(F.offset, v);
        else if constexpr (F.type == FieldType::U32)
            this->SetU32(F.offset, v);
        else if constexpr (F.type == FieldType::S32)
            this->SetS32(F.offset, v);
        else {
            static_assert(F.type == FieldType::TEXT, "tables are written by entry");
            this->SetStr(F.offset, F.width, v);
        }
    }
    // A table entry; an entry past the table's end reads as empty and is
    // never written, so an index taken from a caller's record cannot reach
    // past the table into the fields behind it.
    template <const RecordField& F> base::Text Entry(std::size_t i) const {
        static_assert(F.type == FieldType::TEXT_TABLE);
        if (i >= F.entries) return {};
        return this->Str(F.offset + i * F.stride, F.width);
    }
    template <const RecordField& F> void PutEntry(std::size_t i, const base::Text& v) {
        static_assert(F.type == FieldType::TEXT_TABLE);
        if (i < F.entries) this->SetStr(F.offset + i * F.stride, F.width, v);
    }
};

// ---------------------------------------------------------------------------
// The dropfile: one record, the whole of VLMDOOR.DA<node>. Its flags are on
// for any byte but 0.

inline constexpr std::size_t DROPFILE_SIZE = 1704;
inline constexpr uint8_t DRIVER_FOSSIL = 3; // serial driver byte: anything else is the UART

inline constexpr RecordField DF_USER_NAME = TextField("UserName", 0, 30);
inline constexpr RecordField DF_LOCATION = TextField("Location", 31, 30);
inline constexpr RecordField DF_PHONE_NUMBER = TextField("PhoneNumber", 78, 15);
inline constexpr RecordField DF_LAST_CALL_TIME = TextField("LastCallTime", 94, 8);
inline constexpr RecordField DF_LAST_CALL_DATE = TextField("LastCallDate", 103, 8);
inline constexpr RecordField DF_FIRST_CALL_DATE = TextField("FirstCallDate", 112, 8);
inline constexpr RecordField DF_BIRTH_DATE = TextField("BirthDate", 121, 8);
inline constexpr RecordField DF_MESSAGES_POSTED = Field("MessagesPosted", 1139, FieldType::U16);
inline constexpr RecordField DF_MESSAGES_RECEIVED = Field("MessagesReceived", 1141, FieldType::U16);
inline constexpr RecordField DF_SECURITY_LEVEL = Field("SecurityLevel", 1143, FieldType::U16);
inline constexpr RecordField DF_LAST_CONFERENCE = Field("LastConference", 1145, FieldType::U16);
inline constexpr RecordField DF_NUMBER_OF_CALLS = Field("NumberOfCalls", 1147, FieldType::U16);
inline constexpr RecordField DF_UPLOAD_COUNT = Field("UploadCount", 1149, FieldType::U16);
inline constexpr RecordField DF_DOWNLOAD_COUNT = Field("DownloadCount", 1151, FieldType::U16);
inline constexpr RecordField DF_RATIO = Field("Ratio", 1153, FieldType::U16);
inline constexpr RecordField DF_RATIO_TYPE = Field("RatioType", 1155, FieldType::U16);
inline constexpr RecordField DF_SCREEN_LENGTH = Field("ScreenLength", 1157, FieldType::U16);
inline constexpr RecordField DF_COMPUTER_TYPE = Field("ComputerType", 1159, FieldType::U16);
inline constexpr RecordField DF_TIME_PER_DAY = Field("TimePerDay", 1161, FieldType::U16);
inline constexpr RecordField DF_DOWNLOAD_BYTES_PER_DAY = Field("DownloadBytesPerDay", 1165, FieldType::S32);
inline constexpr RecordField DF_UPLOADED_BYTES = Field("UploadedBytes", 1173, FieldType::S32);
inline constexpr RecordField DF_DOWNLOADED_BYTES = Field("DownloadedBytes", 1177, FieldType::S32);
inline constexpr RecordField DF_KILL_USER_MARK = Field("KillUserMark", 1184, FieldType::FLAG);
inline constexpr RecordField DF_VIP_MARK = Field("VipMark", 1193, FieldType::FLAG);
inline constexpr RecordField DF_SYSOP_COMMENT = TextField("SysopComment", 1205, 45);
inline constexpr RecordField DF_UPLOADED_THIS_WEEK = Field("UploadedThisWeek", 1251, FieldType::S32);
inline constexpr RecordField DF_DOWNLOADED_THIS_WEEK = Field("DownloadedThisWeek", 1255, FieldType::S32);
inline constexpr RecordField DF_BEST_UPLOAD_CPS = Field("BestUploadCps", 1260, FieldType::U16);
inline constexpr RecordField DF_BEST_DOWNLOAD_CPS = Field("BestDownloadCps", 1262, FieldType::U16);
inline constexpr RecordField DF_BYTE_CREDIT = Field("ByteCredit", 1264, FieldType::S32);
inline constexpr RecordField DF_FILE_CREDIT = Field("FileCredit", 1268, FieldType::U16);
inline constexpr RecordField DF_UPLOADED_THIS_MONTH = Field("UploadedThisMonth", 1272, FieldType::S32);
inline constexpr RecordField DF_DOWNLOADED_THIS_MONTH = Field("DownloadedThisMonth", 1276, FieldType::S32);
inline constexpr RecordField DF_CHAT_MARK = Field("ChatMark", 1285, FieldType::FLAG);
inline constexpr RecordField DF_COM_PORT = Field("ComPort", 1306, FieldType::U8);
inline constexpr RecordField DF_CONNECT_SPEED = Field("ConnectSpeed", 1307, FieldType::S32);
inline constexpr RecordField DF_LOCKED_SPEED = Field("LockedSpeed", 1311, FieldType::S32);
inline constexpr RecordField DF_CURRENT_CONFERENCE = Field("CurrentConference", 1315, FieldType::U8);
inline constexpr RecordField DF_NODE_NUMBER = Field("NodeNumber", 1316, FieldType::U8);
inline constexpr RecordField DF_MINUTES_LEFT = Field("MinutesLeft", 1317, FieldType::S16);
inline constexpr RecordField DF_USES_ANSI = Field("UsesAnsi", 1319, FieldType::FLAG);
inline constexpr RecordField DF_LOCAL_CALL = Field("LocalCall", 1383, FieldType::FLAG);
inline constexpr RecordField DF_SERIAL_DRIVER = Field("SerialDriver", 1384, FieldType::U8);

inline constexpr RecordField DROPFILE_FIELDS[] = {
    DF_USER_NAME,
    DF_LOCATION,
    DF_PHONE_NUMBER,
    DF_LAST_CALL_TIME,
    DF_LAST_CALL_DATE,
    DF_FIRST_CALL_DATE,
    DF_BIRTH_DATE,
    DF_MESSAGES_POSTED,
    DF_MESSAGES_RECEIVED,
    DF_SECURITY_LEVEL,
    DF_LAST_CONFERENCE,
    DF_NUMBER_OF_CALLS,
    DF_UPLOAD_COUNT,
    DF_DOWNLOAD_COUNT,
    DF_RATIO,
    DF_RATIO_TYPE,
    DF_SCREEN_LENGTH,
    DF_COMPUTER_TYPE,
    DF_TIME_PER_DAY,
    DF_DOWNLOAD_BYTES_PER_DAY,
    DF_UPLOADED_BYTES,
    DF_DOWNLOADED_BYTES,
    DF_KILL_USER_MARK,
    DF_VIP_MARK,
    DF_SYSOP_COMMENT,
    DF_UPLOADED_THIS_WEEK,
    DF_DOWNLOADED_THIS_WEEK,
    DF_BEST_UPLOAD_CPS,
    DF_BEST_DOWNLOAD_CPS,
    DF_BYTE_CREDIT,
    DF_FILE_CREDIT,
    DF_UPLOADED_THIS_MONTH,
    DF_DOWNLOADED_THIS_MONTH,
    DF_CHAT_MARK,
    DF_COM_PORT,
    DF_CONNECT_SPEED,
    DF_LOCKED_SPEED,
    DF_CURRENT_CONFERENCE,
    DF_NODE_NUMBER,
    DF_MINUTES_LEFT,
    DF_USES_ANSI,
    DF_LOCAL_CALL,
    DF_SERIAL_DRIVER,
};
static_assert(LayoutIsSound(DROPFILE_FIELDS, DROPFILE_SIZE));

struct DropFileRecord : HostRecord<DROPFILE_SIZE> {
    base::Text UserName() const { return Get<DF_USER_NAME>(); }
    void SetUserName(const base::Text& v) { Put<DF_USER_NAME>(v); }
    base::Text Location() const { return Get<DF_LOCATION>(); }
    void SetLocation(const base::Text& v) { Put<DF_LOCATION>(v); }
    base::Text PhoneNumber() const { return Get<DF_PHONE_NUMBER>(); }
    void SetPhoneNumber(const base::Text& v) { Put<DF_PHONE_NUMBER>(v); }
    base::Text LastCallTime() const { return Get<DF_LAST_CALL_TIME>(); }
    void SetLastCallTime(const base::Text& v) { Put<DF_LAST_CALL_TIME>(v); }
    base::Text LastCallDate() const { return Get<DF_LAST_CALL_DATE>(); }
    void SetLastCallDate(const base::Text& v) { Put<DF_LAST_CALL_DATE>(v); }
    base::Text FirstCallDate() const { return Get<DF_FIRST_CALL_DATE>(); }
    void SetFirstCallDate(const base::Text& v) { Put<DF_FIRST_CALL_DATE>(v); }
    base::Text BirthDate() const { return Get<DF_BIRTH_DATE>(); }
    void SetBirthDate(const base::Text& v) { Put<DF_BIRTH_DATE>(v); }

    uint16_t MessagesPosted() const { return Get<DF_MESSAGES_POSTED>(); }
    void SetMessagesPosted(uint16_t v) { Put<DF_MESSAGES_POSTED>(v); }
    uint16_t MessagesReceived() const { return Get<DF_MESSAGES_RECEIVED>(); }
    void SetMessagesReceived(uint16_t v) { Put<DF_MESSAGES_RECEIVED>(v); }
    uint16_t SecurityLevel() const { return Get<DF_SECURITY_LEVEL>(); }
    void SetSecurityLevel(uint16_t v) { Put<DF_SECURITY_LEVEL>(v); }
    uint16_t LastConference() const { return Get<DF_LAST_CONFERENCE>(); }
    void SetLastConference(uint16_t v) { Put<DF_LAST_CONFERENCE>(v); }
    uint16_t NumberOfCalls() const { return Get<DF_NUMBER_OF_CALLS>(); }
    void SetNumberOfCalls(uint16_t v) { Put<DF_NUMBER_OF_CALLS>(v); }
    uint16_t UploadCount() const { return Get<DF_UPLOAD_COUNT>(); }
    void SetUploadCount(uint16_t v) { Put<DF_UPLOAD_COUNT>(v); }
    uint16_t DownloadCount() const { return Get<DF_DOWNLOAD_COUNT>(); }
    void SetDownloadCount(uint16_t v) { Put<DF_DOWNLOAD_COUNT>(v); }
    uint16_t Ratio() const { return Get<DF_RATIO>(); }
    void SetRatio(uint16_t v) { Put<DF_RATIO>(v); }
    // 0 files and bytes, 1 files only, 2 bytes only, 3 disabled.
    uint16_t RatioType() const { return Get<DF_RATIO_TYPE>(); }
    void SetRatioType(uint16_t v) { Put<DF_RATIO_TYPE>(v); }
    // Lines on the caller's screen: the page length of the More prompt.
    uint16_t ScreenLength() const { return Get<DF_SCREEN_LENGTH>(); }
    void SetScreenLength(uint16_t v) { Put<DF_SCREEN_LENGTH>(v); }
    // Index into the configuration's computer-type names.
    uint16_t ComputerType() const { return Get<DF_COMPUTER_TYPE>(); }
    void SetComputerType(uint16_t v) { Put<DF_COMPUTER_TYPE>(v); }
    uint16_t TimePerDay() const { return Get<DF_TIME_PER_DAY>(); }
    void SetTimePerDay(uint16_t v) { Put<DF_TIME_PER_DAY>(v); }

    int32_t DownloadBytesPerDay() const { return Get<DF_DOWNLOAD_BYTES_PER_DAY>(); }
    void SetDownloadBytesPerDay(int32_t v) { Put<DF_DOWNLOAD_BYTES_PER_DAY>(v); }
    int32_t UploadedBytes() const { return Get<DF_UPLOADED_BYTES>(); }
    void SetUploadedBytes(int32_t v) { Put<DF_UPLOADED_BYTES>(v); }
    int32_t DownloadedBytes() const { return Get<DF_DOWNLOADED_BYTES>(); }
    void SetDownloadedBytes(int32_t v) { Put<DF_DOWNLOADED_BYTES>(v); }

    bool KillUserMark() const { return Get<DF_KILL_USER_MARK>() != 0; }
    void SetKillUserMark(bool on) { Put<DF_KILL_USER_MARK>(uint8_t{on}); }
    bool VipMark() const { return Get<DF_VIP_MARK>() != 0; }
    void SetVipMark(bool on) { Put<DF_VIP_MARK>(uint8_t{on}); }
    base::Text SysopComment() const { return Get<DF_SYSOP_COMMENT>(); }
    void SetSysopComment(const base::Text& v) { Put<DF_SYSOP_COMMENT>(v); }

    int32_t UploadedThisWeek() const { return Get<DF_UPLOADED_THIS_WEEK>(); }
    void SetUploadedThisWeek(int32_t v) { Put<DF_UPLOADED_THIS_WEEK>(v); }
    int32_t DownloadedThisWeek() const { return Get<DF_DOWNLOADED_THIS_WEEK>(); }
    void SetDownloadedThisWeek(int32_t v) { Put<DF_DOWNLOADED_THIS_WEEK>(v); }
    uint16_t BestUploadCps() const { return Get<DF_BEST_UPLOAD_CPS>(); }
    void SetBestUploadCps(uint16_t v) { Put<DF_BEST_UPLOAD_CPS>(v); }
    uint16_t BestDownloadCps() const { return Get<DF_BEST_DOWNLOAD_CPS>(); }
    void SetBestDownloadCps(uint16_t v) { Put<DF_BEST_DOWNLOAD_CPS>(v); }
    int32_t ByteCredit() const { return Get<DF_BYTE_CREDIT>(); }
    void SetByteCredit(int32_t v) { Put<DF_BYTE_CREDIT>(v); }
    uint16_t FileCredit() const { return Get<DF_FILE_CREDIT>(); }
    void SetFileCredit(uint16_t v) { Put<DF_FILE_CREDIT>(v); }
    int32_t UploadedThisMonth() const { return Get<DF_UPLOADED_THIS_MONTH>(); }
    void SetUploadedThisMonth(int32_t v) { Put<DF_UPLOADED_THIS_MONTH>(v); }
    // The second monthly counter, the one the status bar shows on its
    // download line.
    int32_t DownloadedThisMonth() const { return Get<DF_DOWNLOADED_THIS_MONTH>(); }
    void SetDownloadedThisMonth(int32_t v) { Put<DF_DOWNLOADED_THIS_MONTH>(v); }
    // The mark the status bar shows after "Chat [".
    bool ChatMark() const { return Get<DF_CHAT_MARK>() != 0; }
    void SetChatMark(bool on) { Put<DF_CHAT_MARK>(uint8_t{on}); }

    // COM port number, 1-8.
    uint8_t ComPort() const { return Get<DF_COM_PORT>(); }
    void SetComPort(uint8_t v) { Put<DF_COM_PORT>(v); }
    // Bits per second of the connection and of the locked port.
    int32_t ConnectSpeed() const { return Get<DF_CONNECT_SPEED>(); }
    void SetConnectSpeed(int32_t v) { Put<DF_CONNECT_SPEED>(v); }
    int32_t LockedSpeed() const { return Get<DF_LOCKED_SPEED>(); }
    void SetLockedSpeed(int32_t v) { Put<DF_LOCKED_SPEED>(v); }
    uint8_t CurrentConference() const { return Get<DF_CURRENT_CONFERENCE>(); }
    void SetCurrentConference(uint8_t v) { Put<DF_CURRENT_CONFERENCE>(v); }
    uint8_t NodeNumber() const { return Get<DF_NODE_NUMBER>(); }
    void SetNodeNumber(uint8_t v) { Put<DF_NODE_NUMBER>(v); }
    // Minutes left for this call; the door writes it back at exit.
    int16_t MinutesLeft() const { return Get<DF_MINUTES_LEFT>(); }
    void SetMinutesLeft(int16_t v) { Put<DF_MINUTES_LEFT>(v); }
    bool UsesAnsi() const { return Get<DF_USES_ANSI>() != 0; }
    void SetUsesAnsi(bool on) { Put<DF_USES_ANSI>(uint8_t{on}); }
    // The caller sits at the board's own keyboard: no port.
    bool LocalCall() const { return Get<DF_LOCAL_CALL>() != 0; }
    void SetLocalCall(bool on) { Put<DF_LOCAL_CALL>(uint8_t{on}); }
    // DRIVER_FOSSIL or, for any other value, the UART.
    uint8_t SerialDriver() const { return Get<DF_SERIAL_DRIVER>(); }
    void SetSerialDriver(uint8_t v) { Put<DF_SERIAL_DRIVER>(v); }
};

// ---------------------------------------------------------------------------
// The host configuration: one record, the whole of VELMORA.CF<node>.

inline constexpr std::size_t HOST_CONFIG_SIZE = 15211;
// The computer-type names: 16 bytes an entry from 1232, as many as fit
// before the text directory at 1798 (35 entries end at 1792).
inline constexpr std::size_t COMPUTER_TYPE_COUNT = 35;
inline constexpr std::size_t COLOUR_STRING_COUNT = 4;
inline constexpr std::size_t CHAT_COLOUR_COUNT = 2;

inline constexpr RecordField HC_BOARD_NAME = TextField("BoardName", 501, 30);
inline constexpr RecordField HC_SYSOP_NAME = TextField("SysopName", 532, 30);
inline constexpr RecordField HC_COMPUTER_TYPE_NAMES{"ComputerTypeName",  1232, FieldType::TEXT_TABLE, 15,
                                                    COMPUTER_TYPE_COUNT, 16};
// Directory of the toolkit's own screens. 79 characters: the name built from
// it is cut to 79 anyway.
inline constexpr RecordField HC_TEXT_DIRECTORY = TextField("TextDirectory", 1798, 79);
inline constexpr RecordField HC_COLOUR_STRING_1 = TextField("ColourString1", 1920, 10);
inline constexpr RecordField HC_COLOUR_STRING_2 = TextField("ColourString2", 1931, 10);
inline constexpr RecordField HC_COLOUR_STRING_3 = TextField("ColourString3", 1942, 10);
inline constexpr RecordField HC_COLOUR_STRING_4 = TextField("ColourString4", 1953, 10);
inline constexpr RecordField HC_CHAT_COLOUR_1 = TextField("ChatColour1", 3662, 10);
inline constexpr RecordField HC_CHAT_COLOUR_2 = TextField("ChatColour2", 3673, 10);
// The caller's COM port as the board has it wired; 0 leaves the driver's
// default.
inline constexpr RecordField HC_COM_IRQ = Field("ComIrq", 5053, FieldType::U8);
inline constexpr RecordField HC_COM_BASE_ADDRESS{"ComBaseAddress", 5054, FieldType::U16, 0, 1, 0, true};
inline constexpr RecordField HC_BOARD_LOCATION = TextField("BoardLocation", 5271, 30);

inline constexpr RecordField HOST_CONFIG_FIELDS[] = {
    HC_BOARD_NAME,      HC_SYSOP_NAME,       HC_COMPUTER_TYPE_NAMES, HC_TEXT_DIRECTORY, HC_COLOUR_STRING_1,
    HC_COLOUR_STRING_2, HC_COLOUR_STRING_3,  HC_COLOUR_STRING_4,     HC_CHAT_COLOUR_1,  HC_CHAT_COLOUR_2,
    HC_COM_IRQ,         HC_COM_BASE_ADDRESS, HC_BOARD_LOCATION,
};
static_assert(LayoutIsSound(HOST_CONFIG_FIELDS, HOST_CONFIG_SIZE));
static_assert(HC_COMPUTER_TYPE_NAMES.End() <= HC_TEXT_DIRECTORY.offset);

struct HostConfigRecord : HostRecord<HOST_CONFIG_SIZE> {
    base::Text BoardName() const { return Get<HC_BOARD_NAME>(); }
    void SetBoardName(const base::Text& v) { Put<HC_BOARD_NAME>(v); }
    base::Text SysopName() const { return Get<HC_SYSOP_NAME>(); }
    void SetSysopName(const base::Text& v) { Put<HC_SYSOP_NAME>(v); }
    // Name of computer type `type` (from 0); empty past the table's end.
    base::Text ComputerTypeName(std::size_t type) const { return Entry<HC_COMPUTER_TYPE_NAMES>(type); }
    void SetComputerTypeName(std::size_t type, const base::Text& v) {
        PutEntry<HC_COMPUTER_TYPE_NAMES>(type, v);
    }
    base::Text TextDirectory() const { return Get<HC_TEXT_DIRECTORY>(); }
    void SetTextDirectory(const base::Text& v) { Put<HC_TEXT_DIRECTORY>(v); }
    // Colour strings 1-4 (complete ANSI sequences); empty for any other slot.
    base::Text ColourString(std::size_t slot) const;
    void SetColourString(std::size_t slot, const base::Text& v);
    // Chat colours 1 and 2; empty for any other slot.
    base::Text ChatColour(std::size_t slot) const;
    void SetChatColour(std::size_t slot, const base::Text& v);
    uint8_t ComIrq() const { return Get<HC_COM_IRQ>(); }
    void SetComIrq(uint8_t v) { Put<HC_COM_IRQ>(v); }
    uint16_t ComBaseAddress() const { return Get<HC_COM_BASE_ADDRESS>(); }
    void SetComBaseAddress(uint16_t v) { Put<HC_COM_BASE_ADDRESS>(v); }
    base::Text BoardLocation() const { return Get<HC_BOARD_LOCATION>(); }
    void SetBoardLocation(const base::Text& v) { Put<HC_BOARD_LOCATION>(v); }
};

// ---------------------------------------------------------------------------
// The conference list: CONFER.CFG, one record per conference.

inline constexpr std::size_t CONFERENCE_SIZE = 718;

inline constexpr RecordField CF_NAME = TextField("Name", 0, 16);
// Ends in "\".
inline constexpr RecordField CF_DIRECTORY = TextField("Directory", 17, 79);
inline constexpr RecordField CF_HAS_MESSAGE_BASE = Field("HasMessageBase", 691, FieldType::FLAG);

inline constexpr RecordField CONFERENCE_FIELDS[] = {CF_NAME, CF_DIRECTORY, CF_HAS_MESSAGE_BASE};
static_assert(LayoutIsSound(CONFERENCE_FIELDS, CONFERENCE_SIZE));

struct ConferenceRecord : HostRecord<CONFERENCE_SIZE> {
    base::Text Name() const { return Get<CF_NAME>(); }
    void SetName(const base::Text& v) { Put<CF_NAME>(v); }
    base::Text Directory() const { return Get<CF_DIRECTORY>(); }
    void SetDirectory(const base::Text& v) { Put<CF_DIRECTORY>(v); }
    bool HasMessageBase() const { return Get<CF_HAS_MESSAGE_BASE>() != 0; }
    void SetHasMessageBase(bool on) { Put<CF_HAS_MESSAGE_BASE>(uint8_t{on}); }
};

// ---------------------------------------------------------------------------
// The board's call counters: BBS.DAT. The host keeps one record; a reader
// that goes through the whole file ends up with the last.

inline constexpr std::size_t BOARD_STATS_SIZE = 139;

inline constexpr RecordField BS_TOTAL_CALLS = Field("TotalCalls", 0, FieldType::S32);
inline constexpr RecordField BS_CALLS_TODAY = Field("CallsToday", 17, FieldType::U16);
inline constexpr RecordField BS_MESSAGES_TODAY = Field("MessagesToday", 19, FieldType::U16);
inline constexpr RecordField BS_UPLOADS_TODAY = Field("UploadsToday", 21, FieldType::U16);
inline constexpr RecordField BS_DOWNLOADS_TODAY = Field("DownloadsToday", 23, FieldType::U16);
inline constexpr RecordField BS_NEW_USERS_TODAY = Field("NewUsersToday", 25, FieldType::U16);
inline constexpr RecordField BS_PAGES_TODAY = Field("PagesToday", 37, FieldType::U16);

inline constexpr RecordField BOARD_STATS_FIELDS[] = {
    BS_TOTAL_CALLS,     BS_CALLS_TODAY,     BS_MESSAGES_TODAY, BS_UPLOADS_TODAY,
    BS_DOWNLOADS_TODAY, BS_NEW_USERS_TODAY, BS_PAGES_TODAY,
};
static_assert(LayoutIsSound(BOARD_STATS_FIELDS, BOARD_STATS_SIZE));

struct BoardStatsRecord : HostRecord<BOARD_STATS_SIZE> {
    int32_t TotalCalls() const { return Get<BS_TOTAL_CALLS>(); }
    void SetTotalCalls(int32_t v) { Put<BS_TOTAL_CALLS>(v); }
    uint16_t CallsToday() const { return Get<BS_CALLS_TODAY>(); }
    void SetCallsToday(uint16_t v) { Put<BS_CALLS_TODAY>(v); }
    uint16_t MessagesToday() const { return Get<BS_MESSAGES_TODAY>(); }
    void SetMessagesToday(uint16_t v) { Put<BS_MESSAGES_TODAY>(v); }
    uint16_t UploadsToday() const { return Get<BS_UPLOADS_TODAY>(); }
    void SetUploadsToday(uint16_t v) { Put<BS_UPLOADS_TODAY>(v); }
    uint16_t DownloadsToday() const { return Get<BS_DOWNLOADS_TODAY>(); }
    void SetDownloadsToday(uint16_t v) { Put<BS_DOWNLOADS_TODAY>(v); }
    uint16_t NewUsersToday() const { return Get<BS_NEW_USERS_TODAY>(); }
    void SetNewUsersToday(uint16_t v) { Put<BS_NEW_USERS_TODAY>(v); }
    // Times a caller paged the sysop for a chat today.
    uint16_t PagesToday() const { return Get<BS_PAGES_TODAY>(); }
    void SetPagesToday(uint16_t v) { Put<BS_PAGES_TODAY>(v); }
};

// ---------------------------------------------------------------------------
// The caller log: LASTCALL.DAT, one record per call, oldest first. Its flags
// count only when the byte is exactly 1. (Its constants say LOG_, since the C
// library's locale header already owns LC_.)

inline constexpr std::size_t LAST_CALL_SIZE = 124;

inline constexpr RecordField LOG_NODE = Field("Node", 0, FieldType::U8);
inline constexpr RecordField LOG_USER_NAME = TextField("UserName", 1, 30);
inline constexpr RecordField LOG_LOCATION = TextField("Location", 32, 30);
inline constexpr RecordField LOG_DATE = TextField("Date", 63, 8);
// 17 characters: all there is before the speed at 90. The list shows the
// first five ("14:05").
inline constexpr RecordField LOG_TIME = TextField("Time", 72, 17);
// "28800", "Local", "UnKnow"...
inline constexpr RecordField LOG_SPEED = TextField("Speed", 90, 6);
// The board's running call count at this call, shown in the list's last
// column.
inline constexpr RecordField LOG_CALL_NUMBER = Field("CallNumber", 97, FieldType::U16);
// The activity marks, named after the letters the list shows for them.
inline constexpr RecordField LOG_FLAG_D = Field("FlagD", 99, FieldType::FLAG);
inline constexpr RecordField LOG_FLAG_U = Field("FlagU", 100, FieldType::FLAG);
inline constexpr RecordField LOG_FLAG_P = Field("FlagP", 101, FieldType::FLAG);
inline constexpr RecordField LOG_FLAG_R = Field("FlagR", 102, FieldType::FLAG);
inline constexpr RecordField LOG_FLAG_W = Field("FlagW", 103, FieldType::FLAG);
inline constexpr RecordField LOG_FLAG_C = Field("FlagC", 104, FieldType::FLAG);
inline constexpr RecordField LOG_HIDDEN = Field("Hidden", 106, FieldType::FLAG);
// Shown as l when 1, as g otherwise.
inline constexpr RecordField LOG_FLAG_L = Field("FlagL", 110, FieldType::FLAG);

inline constexpr RecordField LAST_CALL_FIELDS[] = {
    LOG_NODE,   LOG_USER_NAME, LOG_LOCATION, LOG_DATE,   LOG_TIME,   LOG_SPEED,  LOG_CALL_NUMBER, LOG_FLAG_D,
    LOG_FLAG_U, LOG_FLAG_P,    LOG_FLAG_R,   LOG_FLAG_W, LOG_FLAG_C, LOG_HIDDEN, LOG_FLAG_L,
};
static_assert(LayoutIsSound(LAST_CALL_FIELDS, LAST_CALL_SIZE));

struct LastCallRecord : HostRecord<LAST_CALL_SIZE> {
    uint8_t Node() const { return Get<LOG_NODE>(); }
    void SetNode(uint8_t v) { Put<LOG_NODE>(v); }
    base::Text UserName() const { return Get<LOG_USER_NAME>(); }
    void SetUserName(const base::Text& v) { Put<LOG_USER_NAME>(v); }
    base::Text Location() const { return Get<LOG_LOCATION>(); }
    void SetLocation(const base::Text& v) { Put<LOG_LOCATION>(v); }
    base::Text Date() const { return Get<LOG_DATE>(); }
    void SetDate(const base::Text& v) { Put<LOG_DATE>(v); }
    base::Text Time() const { return Get<LOG_TIME>(); }
    void SetTime(const base::Text& v) { Put<LOG_TIME>(v); }
    base::Text Speed() const { return Get<LOG_SPEED>(); }
    void SetSpeed(const base::Text& v) { Put<LOG_SPEED>(v); }
    uint16_t CallNumber() const { return Get<LOG_CALL_NUMBER>(); }
    void SetCallNumber(uint16_t v) { Put<LOG_CALL_NUMBER>(v); }
    bool FlagD() const { return Get<LOG_FLAG_D>() == 1; }
    void SetFlagD(bool on) { Put<LOG_FLAG_D>(uint8_t{on}); }
    bool FlagU() const { return Get<LOG_FLAG_U>() == 1; }
    void SetFlagU(bool on) { Put<LOG_FLAG_U>(uint8_t{on}); }
    bool FlagP() const { return Get<LOG_FLAG_P>() == 1; }
    void SetFlagP(bool on) { Put<LOG_FLAG_P>(uint8_t{on}); }
    bool FlagR() const { return Get<LOG_FLAG_R>() == 1; }
    void SetFlagR(bool on) { Put<LOG_FLAG_R>(uint8_t{on}); }
    bool FlagW() const { return Get<LOG_FLAG_W>() == 1; }
    void SetFlagW(bool on) { Put<LOG_FLAG_W>(uint8_t{on}); }
    bool FlagC() const { return Get<LOG_FLAG_C>() == 1; }
    void SetFlagC(bool on) { Put<LOG_FLAG_C>(uint8_t{on}); }
    bool Hidden() const { return Get<LOG_HIDDEN>() == 1; }
    void SetHidden(bool on) { Put<LOG_HIDDEN>(uint8_t{on}); }
    bool FlagL() const { return Get<LOG_FLAG_L>() == 1; }
    void SetFlagL(bool on) { Put<LOG_FLAG_L>(uint8_t{on}); }
};

// ---------------------------------------------------------------------------
// The five kinds together, for the tool and for anything that handles host
// files generically.

inline constexpr std::string_view DROPFILE_NAME = "VLMDOOR.DA";    // node digit follows
inline constexpr std::string_view HOST_CONFIG_NAME = "VELMORA.CF"; // node digit follows
inline constexpr std::string_view CONFERENCE_FILE_NAME = "CONFER.CFG";
inline constexpr std::string_view BOARD_STATS_FILE_NAME = "BBS.DAT";
inline constexpr std::string_view LAST_CALL_FILE_NAME = "LASTCALL.DAT";

inline constexpr RecordLayout DROPFILE_LAYOUT{"dropfile", DROPFILE_NAME, true,
                                              false,      DROPFILE_SIZE, DROPFILE_FIELDS};
inline constexpr RecordLayout HOST_CONFIG_LAYOUT{"config", HOST_CONFIG_NAME, true,
                                                 false,    HOST_CONFIG_SIZE, HOST_CONFIG_FIELDS};
inline constexpr RecordLayout CONFERENCE_LAYOUT{"conference", CONFERENCE_FILE_NAME, false,
                                                true,         CONFERENCE_SIZE,      CONFERENCE_FIELDS};
inline constexpr RecordLayout BOARD_STATS_LAYOUT{"boardstats", BOARD_STATS_FILE_NAME, false,
                                                 true,         BOARD_STATS_SIZE,      BOARD_STATS_FIELDS};
inline constexpr RecordLayout LAST_CALL_LAYOUT{"lastcall", LAST_CALL_FILE_NAME, false,
                                               true,       LAST_CALL_SIZE,      LAST_CALL_FIELDS};

inline constexpr RecordLayout HOST_RECORD_LAYOUTS[] = {DROPFILE_LAYOUT, HOST_CONFIG_LAYOUT, CONFERENCE_LAYOUT,
                                                       BOARD_STATS_LAYOUT, LAST_CALL_LAYOUT};

static_assert(sizeof(DropFileRecord) == DROPFILE_SIZE);
static_assert(sizeof(HostConfigRecord) == HOST_CONFIG_SIZE);
static_assert(sizeof(ConferenceRecord) == CONFERENCE_SIZE);
static_assert(sizeof(BoardStatsRecord) == BOARD_STATS_SIZE);
static_assert(sizeof(LastCallRecord) == LAST_CALL_SIZE);

// The layout of a kind by the tool's name for it ("dropfile", "config",
// "conference", "boardstats", "lastcall"); nullptr for any other name.
const RecordLayout* FindLayout(std::string_view kind);
// The layout whose host file has this name (without its folder; case does
// not matter, as on DOS): VLMDOOR.DA?, VELMORA.CF?, CONFER.CFG, BBS.DAT,
// LASTCALL.DAT. nullptr for any other name.
const RecordLayout* LayoutForFileName(std::string_view fileName);

} // namespace kit
