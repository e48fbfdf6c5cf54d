// The sysop's shell, type-file and send-file commands, and running a
// command line for a door.
//
// A child program gets the caller's port unhooked: its interrupt vector is
// the one it found before the toolkit, and the UART's state is put back as
// the toolkit left it when the child is done, whatever the child did to it.

#include "kit/console/commands.h"

#include <array>

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/timers.h"
#include "kit/console/keys.h"
#include "kit/console/status_bar.h"
#include "kit/console/transfer_window.h"
#include "kit/core/kit_state.h"
#include "kit/exec/exec.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/core/memory.h"

namespace kit {

namespace {

constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_ESCAPE = 27;
// What the name takes: printable ASCII and the accented letters of code
// page 437 (80h-9Ah); the rest of the upper half are symbols and lines.
constexpr uint8_t FIRST_NAME_BYTE = 32;
constexpr uint8_t LAST_NAME_BYTE = 154;

constexpr uint8_t LINE_FILL = 0xC4;  // "─"
constexpr uint8_t NAME_FILL = 0xFA;  // "·", a free place in the name
constexpr uint8_t NAME_COLUMN = 3;
constexpr uint8_t NAME_ROW = 2;

constexpr const char* TYPE_FILE_TITLE = "[ ^Enter path + filename to display or Esc to quit^ ]";
constexpr const char* SEND_FILE_TITLE = "[ ^Enter path & filename of the file to send, Esc=Quit ^]";

constexpr const char* SHELL_LEAVING = "SysOp has left the building...";
constexpr const char* SHELL_BACK = "Thnx for waiting.";
// The interpreter's prompt: the way back on one line, the current directory
// and ">" on the next.
constexpr const char* SHELL_PROMPT = "PROMPT=Type \"EXIT\" to return to ZARNEX Version 2.67$_$p$g";

// What the caller typed while the sysop was away may still be coming in
// after the port is taken again (the line holds what the UART had no room
// for). It all goes, until the line has been quiet for a moment; a caller who
// keeps typing cannot hold the door longer than the bound.
constexpr int32_t TYPE_AHEAD_QUIET_TICKS = 3;
constexpr int32_t TYPE_AHEAD_BOUND_TICKS = 36;
// How long a child waits for the caller's output to leave, at most.
constexpr uint16_t OUTPUT_DRAIN_TICKS = 182;

// The plain BIOS key read: one byte per call, an extended key as 0 and then
// its scan code on the next call.
class PlainKeyReader {
public:
    uint8_t Next() {
        if (scanPending_) {
            scanPending_ = false;
            return scan_;
        }
        const uint16_t key = pc::bios::ReadKey();
        const uint8_t ch = static_cast<uint8_t>(key);
        if (ch == 0) {
            scan_ = static_cast<uint8_t>(key >> 8);
            scanPending_ = true;
        }
        return ch;
    }

private:
    uint8_t scan_ = 0;
    bool scanPending_ = false;
};

// The cells of the bar's two rows in video memory.
constexpr uint16_t BAR_ROW_BYTES = 2 * BAR_COLUMNS * 2;
using BarRows = std::array<uint8_t, BAR_ROW_BYTES>;

BarRows SaveBarRows() {
    BarRows rows{};
    const uint16_t segment = TextVideoSegment();
    for (uint16_t i = 0; i < BAR_ROW_BYTES; ++i)
        rows[i] = pc::ReadByte(segment, i);
    return rows;
}

void RestoreBarRows(const BarRows& rows) {
    const uint16_t segment = TextVideoSegment();
    for (uint16_t i = 0; i < BAR_ROW_BYTES; ++i)
        pc::WriteByte(segment, i, rows[i]);
}

void EchoLocally(uint8_t c) {
    pc::console::WriteChar(c);
}

void DiscardCallerTypeAhead() {
    DiscardAll();
    if (KitState.LocalMode || KitState.Port == nullptr) return;
    comm::SerialPort& port = *KitState.Port;
    comm::TickTimer bound, quiet;
    comm::SetTimer(bound, TYPE_AHEAD_BOUND_TICKS);
    comm::SetTimer(quiet, TYPE_AHEAD_QUIET_TICKS);
    while (!comm::TimerExpired(quiet) && !comm::TimerExpired(bound)) {
        if (comm::RxPending(port) > 0) {
            comm::RxDiscard(port);
            comm::SetTimer(quiet, TYPE_AHEAD_QUIET_TICKS);
        }
        GiveUpTimeSlice();
    }
}

}  // namespace

void PortOff() {
    if (KitState.LocalMode || KitState.Port == nullptr) return;
    comm::DriverTable.SavePortState(*KitState.Port, KitState.SavedPortState);
    comm::DriverTable.UnhookPort(*KitState.Port, true);
}

void PortOn() {
    if (KitState.LocalMode || KitState.Port == nullptr) return;
    comm::DriverTable.RestorePortState(*KitState.Port, KitState.SavedPortState);
    comm::DriverTable.HookPort(*KitState.Port, true);
}

uint16_t RunCommand(const Text& command) {
    // What the caller has been sent goes out first, or a paced line would
    // hold it (the shell's greeting, say) until the child is done.
    DrainCallerOutput(OUTPUT_DRAIN_TICKS);
    PortOff();
    const Text parameters = command.Empty() ? Text() : Text("/C ") + command;
    const uint16_t result = DoExec("", parameters, SWAP_TOOLKIT_OPTIONS, NEEDED_ALWAYS_SWAP, true);
    PortOn();
    return result;
}

Text PromptFileName(const Text& title) {
    const bool barWasShown = KitState.BarShown;
    const BarRows doorRows = SaveBarRows();
    const Text line1 = Text(" ") + CentreText(title, BAR_COLUMNS, LINE_FILL);
    const Text line2 = Text(" [^") + Text::Repeat(NAME_FILL, FILE_NAME_PROMPT_MAX) + "^]";
    DrawBar(line1, line2);
    SaveCursorPos();
    pc::console::SetTextAttr(ColourAttr(KitState.BarHighlightColour, KitState.BarBackground));
    BiosMoveCursor(NAME_COLUMN, NAME_ROW);

    PlainKeyReader keys;
    Text name;
    uint8_t key = 0;
    do {
        key = keys.Next();
        if (key >= FIRST_NAME_BYTE && key <= LAST_NAME_BYTE) {
            if (name.Length() < FILE_NAME_PROMPT_MAX) {
                name.Append(key);
                EchoLocally(key);
            }
        } else if (key == KEY_BACKSPACE && !name.Empty()) {
            name.SetLength(name.Length() - 1);
            EchoLocally(KEY_BACKSPACE);
            EchoLocally(NAME_FILL);
            EchoLocally(KEY_BACKSPACE);
        } else if (key == KEY_ESCAPE) {
            name = Text();
        }
    } while (key != KEY_ENTER && key != KEY_ESCAPE);

    RestoreCursorPos();
    // The bar goes back to what it was: the page that was showing, or gone
    // again with the door's own rows under it, so no prompt is left standing
    // that no longer takes keys.
    if (barWasShown && KitState.BarPage != 0) {
        ShowBarPage(KitState.BarPage);
    } else {
        RemoveBar();
        RestoreBarRows(doorRows);
    }
    return name;
}

void SysopShell() {
    WriteText(SHELL_LEAVING);
    PutEnv(SHELL_PROMPT);
    // A shell that cannot run (no interpreter, no memory, no terminal for
    // it) comes back as a result code; the caller is greeted back either way.
    RunCommand(Text());
    DiscardCallerTypeAhead();
    WriteText(SHELL_BACK);
}

void SysopTypeFile() {
    const Text name = PromptFileName(TYPE_FILE_TITLE);
    if (!FileExists(name)) return;
    NewLine();
    DisplayFile(name, true);
}

void SysopSendFile() {
    const Text name = PromptFileName(SEND_FILE_TITLE);
    if (!FileExists(name)) return;
    SendFileByZmodem(name);
}

}  // namespace kit
