#include "kit/output/macros.h"

#include <cstddef>

#include "kit/core/host_files.h"
#include "kit/core/host_records.h"
#include "kit/core/kit_state.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "runtime/files.h"
#include "runtime/io.h"

namespace kit {

using base::Text;

namespace {

constexpr char ESC = '\x1b';
constexpr uint8_t AT = '@';
constexpr const char* KIT_VERSION = "2.67";
constexpr const char* CLEAR_TO_END_OF_LINE_MACRO = "@CLREOL@";
// The longest key collected after an "@": far longer than any keyword, so a
// key that long never matches.
constexpr std::size_t MACRO_KEY_MAX = 21;

const char* const RATIO_TYPE_TEXTS[] = {"files+bytes", "files only", "bytes only", "disabled"};
constexpr std::size_t RATIO_TYPE_COUNT = sizeof RATIO_TYPE_TEXTS / sizeof RATIO_TYPE_TEXTS[0];

Text Number(int32_t value) {
    return IntToText(value, 0);
}

const DropFileRecord& Drop() {
    return KitState.DropFile;
}
const HostConfigRecord& Config() {
    return KitState.HostConfig;
}

// The first record of BBS.DAT, read each time a counter is asked for (the
// host updates it while the door runs). False when the file cannot be
// opened, or holds no whole record.
bool ReadBoardStats(BoardStatsRecord& stats) {
    Text name = KitState.HostDir;
    name += BOARD_STATS_FILE_NAME;
    runtime::IoCheckOff unchecked;
    runtime::FileRec file;
    if (OpenSharedReadOnly(file, name, BOARD_STATS_SIZE) != 0) return false;
    uint16_t records = 0;
    runtime::BlockRead(file, stats.bytes.data(), 1, &records);
    const bool read = runtime::IOResult() == 0 && records == 1;
    runtime::Close(file);
    runtime::IOResult();
    return read;
}

// A counter of BBS.DAT, "0" when the file gives none: the macro must be
// replaced either way, or the scan would find it again and try forever.
Text BoardCounter(int32_t (*field)(const BoardStatsRecord&)) {
    BoardStatsRecord stats;
    if (!ReadBoardStats(stats)) return "0";
    return Number(field(stats));
}

Text RatioTypeText() {
    const uint16_t type = Drop().RatioType();
    return type < RATIO_TYPE_COUNT ? Text(RATIO_TYPE_TEXTS[type]) : Text();
}

Text ConferenceName() {
    LookUpConference(Drop().CurrentConference());
    return KitState.Conference.Name();
}

struct MacroKeyword {
    const char* Keyword;  // with its closing "@", in capitals
    Text (*Value)();
};

// Keywords are unique, so the order only decides how fast a key is found.
const MacroKeyword MACRO_KEYWORDS[] = {
    {"USERNAME@", [] { return Drop().UserName(); }},
    {"LOCATION@", [] { return Drop().Location(); }},
    {"BOARDNAME@", [] { return Config().BoardName(); }},
    {"SYSOP@", [] { return Config().SysopName(); }},
    {"BBSLOCATION@", [] { return Config().BoardLocation(); }},
    {"KITVERSION@", [] { return Text(KIT_VERSION); }},
    {"SECLEVELS@", [] { return Number(Drop().SecurityLevel()); }},
    {"PHONENR@", [] { return Drop().PhoneNumber(); }},
    {"LASTTIME@", [] { return Drop().LastCallTime(); }},
    {"LASTDATE@", [] { return Drop().LastCallDate(); }},
    {"LASTCONF@", [] { return Number(Drop().LastConference()); }},
    {"MPOSTED@", [] { return Number(Drop().MessagesPosted()); }},
    {"MRECIVED@", [] { return Number(Drop().MessagesReceived()); }},
    {"UPS@", [] { return Number(Drop().UploadCount()); }},
    {"DOWNS@", [] { return Number(Drop().DownloadCount()); }},
    {"RATIO@", [] { return Number(Drop().Ratio()); }},
    {"RATIOTYPE@", RatioTypeText},
    // The accessor reads nothing past the table's end: a type beyond it is
    // an empty name.
    {"COMPUTERTYPE@", [] { return Config().ComputerTypeName(Drop().ComputerType()); }},
    {"TIMEDAY@", [] { return Number(Drop().TimePerDay()); }},
    {"TOPUPCPS@", [] { return Number(Drop().BestUploadCps()); }},
    {"TOPDOWNCPS@", [] { return Number(Drop().BestDownloadCps()); }},
    {"DOWNBDAY@", [] { return Number(Drop().DownloadBytesPerDay()); }},
    {"UPK@", [] { return Number(Drop().UploadedBytes()); }},
    {"DOWNK@", [] { return Number(Drop().DownloadedBytes()); }},
    {"CONFNAME@", ConferenceName},
    {"CALLS@", [] { return Number(Drop().NumberOfCalls()); }},
    // The dropfile's own count, which only the exit changes: the same all
    // call long, whatever the sysop adds.
    {"TIMELEFT@", [] { return Number(Drop().MinutesLeft()); }},
    {"DATE@", [] { return DateText('M'); }},
    {"TIME@", [] { return TimeText('E'); }},
    {"NODENR@", [] { return Number(Drop().NodeNumber()); }},
    {"TOTALSCALLS@", [] { return BoardCounter([](const BoardStatsRecord& s) { return s.TotalCalls(); }); }},
    {"TODAYCALLS@",
     [] { return BoardCounter([](const BoardStatsRecord& s) { return int32_t{s.CallsToday()}; }); }},
    {"BAUD@", [] { return KitState.LocalMode ? Text("Local") : Number(Drop().ConnectSpeed()); }},
    {"MOREON@", [] { return Text(); }},
    {"MOREOFF@", [] { return Text(); }},
    // The clear goes out now, ahead of the text it was found in.
    {"CLS@",
     [] {
         ClearScreen();
         return Text();
     }},
};
static_assert(sizeof MACRO_KEYWORDS / sizeof MACRO_KEYWORDS[0] == 36);

const MacroKeyword* FindKeyword(const Text& key) {
    const Text upper = UpperText(key);
    for (const MacroKeyword& entry : MACRO_KEYWORDS)
        if (upper == entry.Keyword) return &entry;
    return nullptr;
}

// The characters after the "@" at `at`, up to and including the next "@",
// never more than MACRO_KEY_MAX and never past the end.
Text CollectKey(const Text& text, std::size_t at) {
    Text key;
    for (std::size_t i = at + 1; i <= text.Length() && key.Length() < MACRO_KEY_MAX; ++i) {
        key += static_cast<char>(text.At(i));
        if (text.At(i) == AT) break;
    }
    return key;
}

}  // namespace

void ExpandMacros(Text& text) {
    if (const std::size_t p = Pos(CLEAR_TO_END_OF_LINE_MACRO, text); p != 0) {
        Text sequence;
        sequence += ESC;
        sequence += "[0K";
        Delete(text, p, Text(CLEAR_TO_END_OF_LINE_MACRO).Length());
        Insert(sequence, text, p);
    }
    // Values are scanned again, so a value that names its own macro (a
    // caller who calls himself @USERNAME@) would be replaced forever. No
    // honest text holds more macros than it has bytes.
    for (std::size_t replaced = 0; replaced < Text::MAX_LENGTH; ++replaced) {
        const std::size_t at = Pos(AT, text);
        if (at == 0) return;
        const Text key = CollectKey(text, at);
        const MacroKeyword* keyword = FindKeyword(key);
        if (keyword == nullptr) return;
        Text expanded = Copy(text, 1, at - 1);
        expanded += keyword->Value();
        expanded += Copy(text, at + 1 + key.Length(), Text::MAX_LENGTH);
        text = expanded;
    }
}

}  // namespace kit
