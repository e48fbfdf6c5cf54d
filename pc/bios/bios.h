#pragma once
// The BIOS: keyboard buffer and services (interrupt 16h), video services
// (interrupt 10h), the model byte and system configuration (interrupt 15h),
// and the multitasker time-slice calls the toolkit makes while it waits.

#include <cstdint>
#include <optional>

#include "pc/core/settings.h"

namespace pc::bios {

// Builds the BIOS data area, the model byte and configuration table, and
// installs the interrupt 10h, 15h, 16h and 2Fh routines. Called by Boot.
void Install(const Settings& settings);

// --- Keyboard --------------------------------------------------------------

// Shift-flag bits of 0040:0017.
constexpr uint8_t KF_RIGHT_SHIFT = 0x01;
constexpr uint8_t KF_LEFT_SHIFT = 0x02;
constexpr uint8_t KF_CTRL = 0x04;
constexpr uint8_t KF_ALT = 0x08;
constexpr uint8_t KF_SCROLL_LOCK = 0x10;
constexpr uint8_t KF_NUM_LOCK = 0x20;
constexpr uint8_t KF_CAPS_LOCK = 0x40;
constexpr uint8_t KF_INSERT = 0x80;

// A BIOS key word: scan code in the high byte, character in the low byte (0
// for an extended key).
constexpr uint16_t MakeKey(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>((scan << 8) | ch); }

// Stores a key at the buffer's tail as the keyboard interrupt would; false
// when the buffer is full (the key is lost, as on a PC).
bool PushKey(uint16_t key);
// Head differs from tail. A plain look at the data area: no service point.
bool KeyInBuffer();
uint8_t ShiftFlags();
void SetShiftFlags(uint8_t flags);

// Interrupt 16h, AH = 00h: waits (idling) for a key and takes it.
uint16_t ReadKey();
// Interrupt 16h, AH = 01h: the next key without taking it; an idle call.
std::optional<uint16_t> PeekKey();

// --- Video -----------------------------------------------------------------

struct VideoState {
    uint8_t mode = 3;        // 3 colour text, 7 monochrome text
    uint8_t rows = 25;       // 25, 43 or 50
    uint8_t columns = 80;
    uint16_t segment = 0xB800;
    uint8_t cursorStart = 6;  // scan lines; bit 5 of the start hides the cursor
    uint8_t cursorEnd = 7;
};
// The adapter's current state as the BIOS data area records it.
VideoState Video();
bool CursorHidden();
// Cursor of page 0, 0-based.
uint8_t CursorColumn();
uint8_t CursorRow();
void SetCursorPosition(uint8_t column, uint8_t row);
// Sets mode 3 or 7 (clearing the screen); with font8x8 in mode 3 switches to
// 43 (EGA) or 50 (VGA) lines when the adapter can. Other modes are taken as 3.
void SetVideoMode(uint8_t mode, bool font8x8 = false);

}  // namespace pc::bios
