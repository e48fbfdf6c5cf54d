#include "door/last_callers.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "base/installed_files.h"
#include "kit/console/keys.h"
#include "kit/console/watchdog.h"
#include "kit/core/host_files.h"
#include "kit/core/host_records.h"
#include "kit/core/kit_state.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/console.h"
#include "pc/dos/dos.h"
#include "pc/terminal/terminal.h"
#include "runtime/files.h"
#include "runtime/io.h"
#include "runtime/random.h"

namespace door {

LastCallersRecord LastCallers;

namespace {

using kit::KitState;

// The opening screen installed with the door, used when the current folder
// has none: its name, the ".ANS" the display-file code adds, and the DOS
// path limit that name with it must keep.
constexpr std::string_view OPENING_SCREEN_FILE = "QRB_SCN1";
constexpr std::size_t OPENING_SCREEN_EXTENSION = 4;
constexpr std::size_t OPENING_SCREEN_PATH_MAX = 79;

constexpr std::string_view HIDDEN_NAME = "HiDDEN USER";
constexpr std::string_view FLAG_OFF = "|08_";

constexpr uint8_t LIST_FIRST_SLOT = 3;  // slots 1 and 2 are read but not drawn
constexpr uint8_t LIST_BASE_ROW = 24;   // slot s goes on row 24 - s

constexpr uint8_t COLUMN_NODE = 2;
constexpr uint8_t COLUMN_SPEED = 7;
constexpr uint8_t COLUMN_TIME = 14;
constexpr uint8_t COLUMN_NAME = 21;
constexpr uint8_t COLUMN_LOCATION = 41;
constexpr uint8_t COLUMN_FLAG_D = 64;
constexpr uint8_t COLUMN_FLAG_U = 65;
constexpr uint8_t COLUMN_FLAG_P = 66;
constexpr uint8_t COLUMN_FLAG_R = 67;
constexpr uint8_t COLUMN_FLAG_C = 68;
constexpr uint8_t COLUMN_FLAG_W = 69;
constexpr uint8_t COLUMN_FLAG_L = 70;
constexpr uint8_t COLUMN_NUMBER = 74;

constexpr uint8_t WEATHER_COLUMN = 48;
constexpr uint8_t WEATHER_ROW = 3;
constexpr uint8_t COUNTER_LEFT = 60;
constexpr uint8_t COUNTER_RIGHT = 76;
constexpr uint8_t COUNTER_FIRST_ROW = 5;

constexpr uint8_t PROMPT_COLUMN = 63;
constexpr uint8_t PROMPT_ROW = 22;

struct PromptPhase {
    std::string_view colour;  // the SGR parameters after ESC "["
    int16_t hundredths;
};
// Dark grey, grey, white held for a second and a half, grey, dark grey.
constexpr PromptPhase PROMPT_PHASES[] = {
    {"0;1;30m", 7}, {"0;37m", 7}, {"0;1;37m", 150}, {"0;37m", 7}, {"0;1;30m", 7},
};
constexpr std::string_view PROMPT_TEXT = "SMASH A KEY!";

constexpr char ESC = '\x1b';

Text HostFileName(std::string_view name) {
    Text path = KitState.HostDir;
    path += name;
    return path;
}

Text Decimal(int32_t value) {
    return kit::IntToText(value, 0);
}

Text FlagText(bool on, std::string_view onText) {
    return Text(on ? onText : FLAG_OFF);
}

// Why a host file would not open, in the caller's words: only a file that
// is not there is "NOT FOUND"; one the host is writing is in use.
void CannotOpen(std::string_view fileName, int dosError) {
    Text message = "ERROR! FILE ";
    message += fileName;
    if (dosError == static_cast<int>(pc::dos::Error::FileNotFound) ||
        dosError == static_cast<int>(pc::dos::Error::PathNotFound))
        message += " NOT FOUND!";
    else if (kit::IsSharingRefusal(dosError))
        message += " IS IN USE!";
    else
        message += " CANNOT BE OPENED!";
    kit::WriteLine(message);
}

// Opens a host file for reading, sharing it with the other nodes that read
// it (and kept from the host while it writes). On failure the caller is told
// why and the result is false.
bool OpenHostFile(runtime::FileRec& file, std::string_view name, uint16_t recordSize) {
    const runtime::IoCheckOff unchecked;
    const int error = kit::OpenSharedReadOnly(file, HostFileName(name), recordSize);
    if (error == 0) return true;
    CannotOpen(name, error);
    return false;
}

void FillSlot(CallerSlot& slot, const kit::LastCallRecord& record) {
    slot.Node = Decimal(record.Node());
    slot.Name = record.Hidden() ? Text(HIDDEN_NAME) : base::Copy(record.UserName(), 1, SLOT_TEXT_LENGTH);
    slot.Location = base::Copy(record.Location(), 1, SLOT_TEXT_LENGTH);
    slot.Speed = base::Copy(record.Speed(), 1, SLOT_TEXT_LENGTH);
    slot.Date = base::Copy(record.Date(), 1, SLOT_TEXT_LENGTH);
    slot.Time = base::Copy(record.Time(), 1, SLOT_TIME_LENGTH);
    slot.Number = Decimal(record.CallNumber());
    slot.FlagD = FlagText(record.FlagD(), "|11d");
    slot.FlagU = FlagText(record.FlagU(), "|31U");
    slot.FlagP = FlagText(record.FlagP(), "|11p");
    slot.FlagR = FlagText(record.FlagR(), "|11R");
    slot.FlagW = FlagText(record.FlagW(), "|11W");
    slot.FlagC = FlagText(record.FlagC(), "|11c");
    slot.FlagL = Text(record.FlagL() ? "|11l" : "|11g");
}

void WriteAt(uint8_t column, uint8_t row, const Text& text) {
    kit::MoveCursor(column, row);
    kit::WriteText(text);
}

Text Coloured(std::string_view code, const Text& text) {
    return Text(code) + text;
}

void DrawSlot(CallerSlot& slot, uint8_t row) {
    WriteAt(COLUMN_NODE, row, Text("|010") + slot.Node + Text("|09 / "));
    const bool ownName = slot.Name == KitState.DropFile.UserName();
    WriteAt(COLUMN_NAME, row, Coloured(ownName ? "|15" : "|11", slot.Name));
    WriteAt(COLUMN_LOCATION, row, Coloured("|11", slot.Location));
    slot.Speed = AbbreviateSpeed(slot.Speed);
    WriteAt(COLUMN_SPEED, row, Coloured("|11", slot.Speed));
    WriteAt(COLUMN_TIME, row, Coloured("|07", slot.Time));
    WriteAt(COLUMN_FLAG_D, row, Coloured("|11", slot.FlagD));
    WriteAt(COLUMN_FLAG_U, row, Coloured("|11", slot.FlagU));
    WriteAt(COLUMN_FLAG_P, row, Coloured("|11", slot.FlagP));
    WriteAt(COLUMN_FLAG_R, row, Coloured("|11", slot.FlagR));
    WriteAt(COLUMN_FLAG_C, row, Coloured("|11", slot.FlagC));
    WriteAt(COLUMN_FLAG_W, row, slot.FlagW);
    WriteAt(COLUMN_FLAG_L, row, slot.FlagL);
    WriteAt(COLUMN_NUMBER, row, Coloured("|01", slot.Number));
}

}  // namespace

void InitLastCallers() {
    LastCallers = LastCallersRecord{};
}

Text AbbreviateSpeed(const Text& stored) {
    for (const SpeedAbbreviation& a : SPEED_ABBREVIATIONS)
        if (stored == a.stored) return Text(a.shown);
    return stored;
}

Text OpeningScreenName() {
    const Text here(OPENING_SCREEN);
    if (kit::FileExists(here) || kit::FileExists(here + ".ANS") || kit::FileExists(here + ".ASC"))
        return here;
    const std::string folder = base::InstalledDataFolder();
    if (folder.empty()) return here;
    const std::string installed = folder + std::string(OPENING_SCREEN_FILE);
    // With an extension the name must still be a DOS path the display-file
    // code takes whole.
    if (installed.size() + OPENING_SCREEN_EXTENSION > OPENING_SCREEN_PATH_MAX) {
        pc::terminal::ReportOnStandardError(
            std::string(program_invocation_short_name) + ": the installed opening screen " + installed +
            " is beyond the DOS path limit of " + std::to_string(OPENING_SCREEN_PATH_MAX) +
            " characters; install with a shorter PREFIX");
        return here;
    }
    return Text(installed);
}

void ShowOpeningScreen() {
    kit::ClearScreen();
    kit::DisplayFile(OpeningScreenName(), false);
}

void ReadBoardCounters() {
    runtime::FileRec file;
    // Nothing to read: the counters stay empty and the screen is still
    // drawn, so the caller gets the list and the key prompt.
    if (!OpenHostFile(file, kit::BOARD_STATS_FILE_NAME, kit::BOARD_STATS_SIZE)) return;
    // The host keeps one record; should there be more, the last one counts.
    // A read that fails part-way is a run-time fault (I/O checking is on).
    kit::BoardStatsRecord record;
    while (!runtime::Eof(file)) {
        runtime::Read(file, record.bytes.data());
        LastCallers.TotalCalls = Decimal(record.TotalCalls());
        LastCallers.CallsToday = Decimal(record.CallsToday());
        LastCallers.MessagesToday = Decimal(record.MessagesToday());
        LastCallers.UploadsToday = Decimal(record.UploadsToday());
        LastCallers.DownloadsToday = Decimal(record.DownloadsToday());
        LastCallers.NewUsersToday = Decimal(record.NewUsersToday());
        LastCallers.PagesToday = Decimal(record.PagesToday());
    }
    runtime::Close(file);
}

void InitWeatherTexts() {
    for (std::size_t i = 0; i < WEATHER_COUNT; ++i)
        LastCallers.WeatherTexts[i] = Text(WEATHER_TEXTS[i]);
}

void ReadLastCallers() {
    runtime::FileRec file;
    kit::LastCallRecord record;

    // First pass: how many calls the log holds.
    if (!OpenHostFile(file, kit::LAST_CALL_FILE_NAME, kit::LAST_CALL_SIZE)) return;
    int32_t count = 0;
    while (!runtime::Eof(file)) {
        runtime::Read(file, record.bytes.data());
        ++count;
    }
    runtime::Close(file);
    const int32_t first =
        count > static_cast<int32_t>(CALLER_SLOTS) ? count - static_cast<int32_t>(CALLER_SLOTS) : 0;

    // Second pass: the records after `first` fill the slots in file order.
    // The host may log a call between the two passes, so more than ten can
    // qualify; the oldest slot then makes room, and the slots still hold the
    // last ten.
    if (!OpenHostFile(file, kit::LAST_CALL_FILE_NAME, kit::LAST_CALL_SIZE)) return;
    std::size_t filled = 0;
    int32_t number = 0;
    while (!runtime::Eof(file)) {
        runtime::Read(file, record.bytes.data());
        if (++number <= first) continue;
        if (filled == CALLER_SLOTS) {
            for (std::size_t i = 1; i < CALLER_SLOTS; ++i)
                LastCallers.Slots[i - 1] = LastCallers.Slots[i];
            --filled;
        }
        FillSlot(LastCallers.Slots[filled++], record);
    }
    runtime::Close(file);
}

void DrawLastCallers() {
    for (std::size_t s = LIST_FIRST_SLOT; s <= CALLER_SLOTS; ++s)
        DrawSlot(LastCallers.Slots[s - 1], static_cast<uint8_t>(LIST_BASE_ROW - s));

    kit::MoveCursor(WEATHER_COLUMN, WEATHER_ROW);
    runtime::Randomize();
    const uint32_t r = runtime::Random(WEATHER_COUNT);
    kit::WriteText(LastCallers.WeatherTexts[r]);

    // No colour codes of their own: they show in the weather's light grey.
    WriteAt(COUNTER_LEFT, COUNTER_FIRST_ROW, LastCallers.CallsToday);
    WriteAt(COUNTER_RIGHT, COUNTER_FIRST_ROW, LastCallers.MessagesToday);
    WriteAt(COUNTER_LEFT, COUNTER_FIRST_ROW + 1, LastCallers.NewUsersToday);
    WriteAt(COUNTER_RIGHT, COUNTER_FIRST_ROW + 1, LastCallers.UploadsToday);
    WriteAt(COUNTER_LEFT, COUNTER_FIRST_ROW + 2, LastCallers.DownloadsToday);
    WriteAt(COUNTER_RIGHT, COUNTER_FIRST_ROW + 2, LastCallers.PagesToday);
}

void SmashAKeyPrompt() {
    kit::MoveCursor(PROMPT_COLUMN, PROMPT_ROW);
    // The caller's keys and the hot keys wait for GetKey, but a caller who
    // never presses one must not hold the node: the call ends here as in
    // any other wait when its time runs out or the caller stays idle for
    // the inactivity limit. (The warnings would be written over the list.)
    kit::StartInactivityCountdown();
    for (;;) {
        for (const PromptPhase& phase : PROMPT_PHASES) {
            Text text = Text::FromChar(ESC);
            text += "[";
            text += phase.colour;
            text += PROMPT_TEXT;
            kit::WriteText(text);
            DelayHundredths(phase.hundredths);
            kit::MoveCursor(PROMPT_COLUMN, pc::console::WhereY());
        }
        if (kit::KeyAvailable()) break;
        kit::WatchdogEndChecks();
    }
    kit::GetKey();
}

void DelayHundredths(int16_t n) {
    if (n <= 0) return;
    // Every read of the DOS time is an idle call, so the wait gives the host
    // its processor back and moves a simulated clock.
    uint8_t previous = pc::dos::GetTime().hundredths;
    int32_t elapsed = 0;
    while (elapsed < n) {
        const uint8_t now = pc::dos::GetTime().hundredths;
        elapsed += now >= previous ? now - previous : now + 100 - previous;
        previous = now;
    }
}

}  // namespace door
