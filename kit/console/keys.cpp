// Key input from both sides of the call. A local extended key (character 0
// and a scan code) is folded into 128-255 by one table, the caller's ANSI
// cursor keys are decoded into the same codes, and the wait for a key is the
// one polling loop in which the watchdog runs and the sysop's hot keys are
// served.

#include "kit/console/keys.h"

#include <array>

#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "kit/console/hotkeys.h"
#include "kit/console/watchdog.h"
#include "kit/core/kit_state.h"
#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"

namespace kit {

namespace {

constexpr uint8_t KEY_ESC = 27;

// Interrupt 15h AX = 1000h: give up the time slice (DESQview-style
// multitaskers). Interrupt 2Fh AX = 1680h: release the time slice (Windows
// and OS/2 DOS boxes). A plain DOS machine returns from both at once.
constexpr uint8_t INT_SYSTEM = 0x15;
constexpr uint16_t SYS_GIVE_UP_TIME_SLICE = 0x1000;
constexpr uint8_t INT_MULTIPLEX = 0x2F;
constexpr uint16_t MUX_RELEASE_TIME_SLICE = 0x1680;

// The fold rule: each range of scan codes and what is added to it (modulo
// 256). Codes outside every range come back unchanged: Alt-Esc (1),
// Alt-Backspace (14), Alt-Enter (28), 39-43 and 51-58, keypad minus (74),
// centre (76) and plus (78), and everything above 140.
struct FoldRange {
    uint8_t first;
    uint8_t last;
    uint8_t add;
};
constexpr FoldRange FOLD_RANGES[] = {
    {15, 25, 128},   // Shift-Tab, Alt-Q ... Alt-P, Alt-[ Alt-]
    {30, 38, 128},   // Alt-A ... Alt-L
    {44, 50, 128},   // Alt-Z ... Alt-M
    {59, 68, 128},   // F1 ... F10
    {71, 73, 128},   // Home, Up, PgUp
    {75, 75, 128},   // Left
    {77, 77, 128},   // Right
    {79, 127, 128},  // End, Down, PgDn, Ins, Del, the shifted F keys, Ctrl cursor keys, Alt-1 ... Alt-8
    {128, 140, 6},   // Alt-9, Alt-0, Alt-minus, Alt-equals, Ctrl-PgUp, F11, F12 and their shifted forms
};

constexpr std::array<uint8_t, 256> BuildFoldTable() {
    std::array<uint8_t, 256> table{};
    for (int s = 0; s < 256; ++s)
        table[s] = static_cast<uint8_t>(s);
    for (const FoldRange& r : FOLD_RANGES)
        for (int s = r.first; s <= r.last; ++s)
            table[s] = static_cast<uint8_t>(s + r.add);
    return table;
}
constexpr std::array<uint8_t, 256> FOLD_TABLE = BuildFoldTable();

// The final letter of a caller's cursor-key sequence (ESC "[" letter), upper
// case, and the code it stands for.
struct CursorFinal {
    uint8_t letter;
    uint8_t code;
};
constexpr CursorFinal CURSOR_FINALS[] = {
    {'A', KEY_UP}, {'B', KEY_DOWN}, {'C', KEY_RIGHT}, {'D', KEY_LEFT}, {'H', KEY_HOME}, {'K', KEY_END},
};

uint8_t UpCase(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

bool RemoteSideOpen() {
    return !KitState.LocalMode && KitState.Port != nullptr;
}

// Interrupt 16h function 01h: a service point, so the keyboard and the
// lines move on while the wait polls.
bool LocalKeyWaiting() {
    return pc::bios::PeekKey().has_value();
}

// Local type-ahead goes: the head catches up with the tail. The keyboard
// interrupt writes the same two words, hence the closed interrupt flag.
void EmptyKeyboardBuffer() {
    pc::InterruptGuard guard;
    pc::WriteWord(pc::bda::SEGMENT, pc::bda::KEYBOARD_HEAD,
                  pc::ReadWord(pc::bda::SEGMENT, pc::bda::KEYBOARD_TAIL));
}

}  // namespace

uint8_t FoldScanCode(uint8_t scan) {
    return FOLD_TABLE[scan];
}

uint8_t ReadLocalKey() {
    const uint16_t key = pc::bios::ReadKey();
    const uint8_t ch = static_cast<uint8_t>(key);
    if (ch != 0) return ch;
    return FoldScanCode(static_cast<uint8_t>(key >> 8));
}

void ReadRemoteKey(uint8_t& key) {
    comm::SerialPort& port = *KitState.Port;
    comm::DriverTable.RxTake(port, key);
    // A receive error or an empty ring: what else waits is not to be trusted.
    if (comm::CommStatus != comm::ST_OK) comm::RxDiscard(port);
}

bool KeyAvailable() {
    if (LocalKeyWaiting()) return true;
    return RemoteSideOpen() && comm::DriverTable.RxReady(*KitState.Port);
}

void GiveUpTimeSlice() {
    pc::Regs system;
    system.ax = SYS_GIVE_UP_TIME_SLICE;
    pc::Interrupt(INT_SYSTEM, system);
    pc::Regs multiplex;
    multiplex.ax = MUX_RELEASE_TIME_SLICE;
    pc::Interrupt(INT_MULTIPLEX, multiplex);
}

uint8_t WaitForKey() {
    for (;;) {
        uint8_t key = 0;
        KitState.LastKeyRemote = true;
        StartInactivityCountdown();
        bool hotKeyHandled = false;
        while (!hotKeyHandled) {
            WatchdogCarrierCheck();
            // The port is looked at only in a pass without a local key.
            if (LocalKeyWaiting()) {
                key = ReadLocalKey();
                KitState.LastKeyRemote = false;
                if (!KitState.SysopKeysOff && SysopHotKey(key)) {
                    // Handled: the key is consumed and counts as activity.
                    hotKeyHandled = true;
                    continue;
                }
            } else if (RemoteSideOpen() && comm::DriverTable.RxReady(*KitState.Port)) {
                ReadRemoteKey(key);
                // A local key that gave nothing (a BIOS key word of 0) may
                // have come first in this wait; the key now is the caller's.
                KitState.LastKeyRemote = true;
            }
            GiveUpTimeSlice();
            InactivityWarningCheck();
            TimeLimitCheck();
            InactivityTimeoutCheck();
            // A NUL from either side is no key: the wait goes on.
            if (key != 0) return key;
        }
    }
}

uint8_t GetKey() {
    uint8_t key = WaitForKey();
    if (KitState.LastKeyRemote && key == KEY_ESC) {
        // The window is a count of polls, not a time: a caller's cursor key
        // arrives as three bytes in quick succession.
        bool more = false;
        for (int poll = 0; poll < ESC_WAIT_POLLS && !more; ++poll)
            more = KeyAvailable();
        if (more) {
            key = WaitForKey();
            if (key == '[') {
                key = WaitForKey();
                const uint8_t letter = UpCase(key);
                for (const CursorFinal& f : CURSOR_FINALS)
                    if (f.letter == letter) return f.code;
                // Any other final ends the sequence and is returned as it came.
            }
        }
    }
    EmptyKeyboardBuffer();
    return key;
}

}  // namespace kit
