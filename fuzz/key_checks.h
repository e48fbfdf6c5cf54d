#pragma once
// What makes a key word one that a PC keyboard could have put in the BIOS
// buffer, for the targets whose parsers make keys.

#include <cstdint>

#include "pc/bios/bios.h"
#include "pc/terminal/keys.h"

namespace fuzzing {

// The highest scan code an enhanced keyboard gives (Alt with the keypad's
// Enter).
constexpr uint8_t MAX_SCAN_CODE = 0xA6;
constexpr uint16_t KEY_ALT_SPACE = 0x3920;  // the one Alt or Ctrl key word that keeps its character

inline bool ValidKey(const pc::terminal::KeyPress& k) {
    const uint8_t scan = static_cast<uint8_t>(k.key >> 8);
    const uint8_t ch = static_cast<uint8_t>(k.key & 0xFF);
    constexpr uint8_t FLAGS = pc::bios::KF_LEFT_SHIFT | pc::bios::KF_CTRL | pc::bios::KF_ALT;
    if (k.key == 0 || (k.shiftFlags & ~FLAGS) != 0) return false;
    if (scan > MAX_SCAN_CODE) return false;
    // Without a scan code only the keypad's Alt-number entry, which gives
    // bytes from 80h.
    if (scan == 0) return ch >= 0x80 && (k.shiftFlags & (pc::bios::KF_ALT | pc::bios::KF_CTRL)) == 0;
    // Alt keys carry no character; Ctrl keys a control character.
    if (k.shiftFlags & pc::bios::KF_ALT) return ch == 0 || k.key == KEY_ALT_SPACE;
    if (k.shiftFlags & pc::bios::KF_CTRL) return ch == 0 || ch < 0x20 || ch == 0x7F || k.key == KEY_ALT_SPACE;
    return true;
}

}  // namespace fuzzing
