// The sysop's hot keys. The dispatcher is one table, looked at in its order;
// a key matches at most one row, and a row that asks for Shift is no hot key
// while Shift is up, so the key goes to the door. Only local keys come here:
// a caller's byte that happens to have a hot key's code never does.

#include "kit/console/hotkeys.h"

#include "comm/timers.h"
#include "kit/console/chat.h"
#include "kit/console/commands.h"
#include "kit/console/keys.h"
#include "kit/console/status_bar.h"
#include "kit/console/watchdog.h"
#include "kit/core/kit_state.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "pc/core/cpu.h"
#include "runtime/exit.h"
#include "runtime/random.h"

namespace kit {

namespace {

constexpr uint16_t CLICK_HZ = 200;
constexpr uint16_t CLICK_MS = 5;

// The kill-user sweep: one hertz a millisecond between the two, about two
// seconds, down when the flag goes on and up when it goes off.
constexpr uint16_t SWEEP_HIGH_HZ = 4000;
constexpr uint16_t SWEEP_LOW_HZ = 2000;
constexpr uint16_t SWEEP_STEP_MS = 1;

constexpr int LEVEL_STEP = 5;
constexpr int LEVEL_MAX = 255;
constexpr int TIME_LIMIT_MAX = 999;
constexpr int TIME_SMALL_STEP = 1;
constexpr int TIME_LARGE_STEP = 5;

constexpr uint8_t PAGE_COUNTERS = 2;
constexpr uint8_t PAGE_IDENTITY = 1;
constexpr uint8_t ROW_LEVEL = 1;
constexpr uint8_t ROW_MINUTES = 2;

// Exit code of a caller sent back to the host: no hang-up, the host goes on.
constexpr int EXIT_THROWN_OUT = 1;
constexpr int THROW_OUT_COUNT_FROM = 5;
constexpr uint16_t THROW_OUT_COUNT_MS = 200;

// Garbage: 8 ... 22 characters, each from 33 ... 254.
constexpr uint32_t GARBAGE_LENGTH_RANGE = 15;
constexpr uint32_t GARBAGE_MIN_LENGTH = 8;
constexpr uint32_t GARBAGE_CHAR_RANGE = 222;
constexpr uint32_t GARBAGE_FIRST_CHAR = 33;

constexpr uint8_t BEL = 7;
constexpr const char* LOCKOUT_SCREEN = "LOCKOUT";

// Interrupt 10h function 12h, BL = 10h: return EGA information. Without an
// EGA or VGA BIOS nothing answers and CX keeps what it was given.
constexpr uint8_t INT_VIDEO = 0x10;
constexpr uint16_t VID_ALTERNATE_SELECT = 0x1200;
constexpr uint8_t ALT_EGA_INFORMATION = 0x10;
constexpr uint16_t EGA_PROBE_CX = 0xFFFF;

constexpr uint8_t MODE_COLOUR_TEXT = 3;
constexpr uint8_t MODE_MONO_TEXT = 7;
constexpr uint8_t FIRST_ROW_BELOW_BAR = 3;

// The page-2 values, written in place when that page is showing.
void UpdateCounterPage(uint8_t row, int32_t value) {
    if (!KitState.BarShown || KitState.BarPage != PAGE_COUNTERS) return;
    WriteBarCell(KitState.BarHighlightColour, KitState.BarBackground, BAR_VALUE_COLUMN, row,
                 IntToText(value, BAR_VALUE_WIDTH));
}

void SetLevel(int level) {
    KitState.DropFile.SetSecurityLevel(static_cast<uint16_t>(level));
    UpdateCounterPage(ROW_LEVEL, level);
    Click();
}

void ChangeTimeLimit(int by) {
    int limit = KitState.TimeLimit + by;
    if (limit > TIME_LIMIT_MAX) limit = TIME_LIMIT_MAX;
    if (limit < 0) limit = 0;
    KitState.TimeLimit = static_cast<int16_t>(limit);
    // The page shows what is left of the call, not the limit.
    UpdateCounterPage(ROW_MINUTES, MinutesLeft());
    Click();
}

void Sweep(bool down) {
    if (down) {
        for (uint16_t hz = SWEEP_HIGH_HZ; hz >= SWEEP_LOW_HZ; --hz) {
            pc::speaker::Sound(hz);
            comm::DelayMs(SWEEP_STEP_MS);
        }
    } else {
        for (uint16_t hz = SWEEP_LOW_HZ; hz <= SWEEP_HIGH_HZ; ++hz) {
            pc::speaker::Sound(hz);
            comm::DelayMs(SWEEP_STEP_MS);
        }
    }
    pc::speaker::NoSound();
}

// --- The actions, one per table row ---------------------------------------

void ShowPageOfKey(uint8_t key) {
    ShowBarPage(static_cast<uint8_t>(key - KEY_F1 + 1));
}

void HideBar(uint8_t) {
    ShowBarPage(BAR_REMOVE_PAGE);
}

void ToggleVip(uint8_t) {
    const bool on = !KitState.DropFile.VipMark();
    KitState.DropFile.SetVipMark(on);
    if (KitState.BarShown && KitState.BarPage == PAGE_IDENTITY)
        WriteBarMarker(on, BAR_VIP_MARKER_COLOUR, BAR_VIP_COLUMN, 1);
    Click();
}

void ToggleKillUser(uint8_t) {
    const bool on = !KitState.DropFile.KillUserMark();
    KitState.DropFile.SetKillUserMark(on);
    Sweep(on);
    if (KitState.BarShown && KitState.BarPage == PAGE_COUNTERS)
        WriteBarMarker(on, BAR_ALERT_MARKER_COLOUR, BAR_KILL_USER_COLUMN, 2);
}

void RingCaller(uint8_t) {
    WriteText(Text::FromChar(BEL));
}

void ScreenLines(uint8_t) {
    ToggleScreenLines();
}

void RaiseLevel(uint8_t) {
    int level = KitState.DropFile.SecurityLevel() + LEVEL_STEP;
    if (level > LEVEL_MAX) level = LEVEL_MAX;
    SetLevel(level);
}

void LowerLevel(uint8_t) {
    int level = KitState.DropFile.SecurityLevel() - LEVEL_STEP;
    if (level < 0 || level > LEVEL_MAX) level = 0;
    SetLevel(level);
}

void AddMinute(uint8_t) {
    ChangeTimeLimit(TIME_SMALL_STEP);
}
void TakeMinute(uint8_t) {
    ChangeTimeLimit(-TIME_SMALL_STEP);
}
void AddFiveMinutes(uint8_t) {
    ChangeTimeLimit(TIME_LARGE_STEP);
}
void TakeFiveMinutes(uint8_t) {
    ChangeTimeLimit(-TIME_LARGE_STEP);
}

void StartChat(uint8_t) {
    Chat();
}

[[noreturn]] void ThrowOut(uint8_t) {
    SetColour(15, 0);
    ClearScreen();
    WriteLine(Text::FromChar(BEL));
    WriteLine("The Sysop is throwing you out of the door!");
    WriteLine(Text("Standby as control returns to ") + KitState.HostConfig.BoardName());
    for (int n = THROW_OUT_COUNT_FROM; n >= 1; --n) {
        Text count = IntToText(n, 0);
        count += ' ';
        WriteText(count);
        comm::DelayMs(THROW_OUT_COUNT_MS);
    }
    WriteText("Poff!");
    // The caller stays connected: the host takes the call back.
    runtime::Halt(EXIT_THROWN_OUT);
}

[[noreturn]] void HangUp(uint8_t) {
    HangUpAndExit();
}

void SendGarbage(uint8_t) {
    const uint32_t length = runtime::Random(GARBAGE_LENGTH_RANGE) + GARBAGE_MIN_LENGTH;
    for (uint32_t i = 0; i < length; ++i)
        WriteText(
            Text::FromChar(static_cast<uint8_t>(runtime::Random(GARBAGE_CHAR_RANGE) + GARBAGE_FIRST_CHAR)));
}

void TypeFile(uint8_t) {
    SysopTypeFile();
}

void CleanScreen(uint8_t) {
    ClearScreen();
}

void Shell(uint8_t) {
    SysopShell();
}

void SendFile(uint8_t) {
    SysopSendFile();
}

[[noreturn]] void LockOut(uint8_t) {
    KitState.DropFile.SetSecurityLevel(0);
    DisplayFile(KitState.HostConfig.TextDirectory() + LOCKOUT_SCREEN, false);
    HangUpAndExit();
}

struct HotKeyRow {
    uint8_t first;  // the key codes the row takes, first ... last
    uint8_t last;
    bool needsShift;
    void (*action)(uint8_t key);
};

constexpr HotKeyRow HOT_KEYS[] = {
    {KEY_F1, KEY_F1 + 8, false, ShowPageOfKey},
    {KEY_F10, KEY_F10, false, HideBar},
    {KEY_INSERT, KEY_INSERT, true, ToggleVip},
    {KEY_DELETE, KEY_DELETE, true, ToggleKillUser},
    {KEY_HOME, KEY_HOME, true, RingCaller},
    {KEY_END, KEY_END, true, ScreenLines},
    {KEY_PGUP, KEY_PGUP, true, RaiseLevel},
    {KEY_PGDN, KEY_PGDN, true, LowerLevel},
    {KEY_UP, KEY_UP, true, AddMinute},
    {KEY_DOWN, KEY_DOWN, true, TakeMinute},
    {KEY_RIGHT, KEY_RIGHT, true, AddFiveMinutes},
    {KEY_LEFT, KEY_LEFT, true, TakeFiveMinutes},
    {KEY_ALT_C, KEY_ALT_C, false, StartChat},
    {KEY_ALT_Q, KEY_ALT_Q, false, ThrowOut},
    {KEY_ALT_H, KEY_ALT_H, false, HangUp},
    {KEY_ALT_G, KEY_ALT_G, false, SendGarbage},
    {KEY_ALT_T, KEY_ALT_T, false, TypeFile},
    {KEY_ALT_S, KEY_ALT_S, false, CleanScreen},
    {KEY_ALT_J, KEY_ALT_J, false, Shell},
    {KEY_ALT_Z, KEY_ALT_Z, false, SendFile},
    {KEY_ALT_L, KEY_ALT_L, false, LockOut},
};

// Interrupt 10h AX = 1200h, BL = 10h with CX preset: an EGA or VGA BIOS
// answers with its switch settings in CX.
bool EgaOrVgaPresent() {
    pc::Regs regs;
    regs.ax = VID_ALTERNATE_SELECT;
    regs.SetBL(ALT_EGA_INFORMATION);
    regs.cx = EGA_PROBE_CX;
    pc::Interrupt(INT_VIDEO, regs);
    return regs.cx != EGA_PROBE_CX;
}

}  // namespace

bool SysopHotKey(uint8_t key) {
    for (const HotKeyRow& row : HOT_KEYS) {
        if (key < row.first || key > row.last) continue;
        if (row.needsShift && !ShiftHeld()) return false;
        row.action(key);
        return true;
    }
    return false;
}

void Click() {
    pc::speaker::Sound(CLICK_HZ);
    comm::DelayMs(CLICK_MS);
    pc::speaker::NoSound();
}

void ToggleScreenLines() {
    const uint8_t attr = pc::console::TextAttr();
    if (EgaOrVgaPresent() && !KitState.ExtendedLines) {
        // 80x25 colour with the 8x8 font: 43 lines on an EGA, 50 on a VGA.
        pc::console::SetTextMode(MODE_COLOUR_TEXT, true);
        KitState.ExtendedLines = true;
    } else {
        pc::console::SetTextMode(KitState.Monochrome ? MODE_MONO_TEXT : MODE_COLOUR_TEXT);
        KitState.ExtendedLines = false;
    }
    pc::console::SetTextAttr(attr);
    const uint8_t rows = pc::console::ScreenRows();
    if (KitState.BarShown) {
        pc::console::SetWindow(1, FIRST_ROW_BELOW_BAR, BAR_COLUMNS, rows);
        ShowBarPage(KitState.BarPage);
    } else {
        pc::console::SetWindow(1, 1, BAR_COLUMNS, rows);
    }
}

}  // namespace kit
