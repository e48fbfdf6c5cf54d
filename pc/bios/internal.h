#pragma once
// Parts of the BIOS shared between its source files and the devices that
// feed it; not for guest code.

#include <cstdint>
#include <optional>

#include "pc/core/settings.h"

namespace pc::bios {

void InitKeyboardArea();
std::optional<uint16_t> PeekBufferedKey();
uint16_t TakeBufferedKey();

// Builds the video fields of the data area for the adapter, clears the
// screen and hooks interrupt 10h.
void InstallVideo(const Settings& settings);
// The model byte, the configuration table, the equipment word, and the
// interrupt 15h and 2Fh routines.
void InstallSystem(const Settings& settings);

// Bits 5-4 of the equipment word: the display the machine started with. The
// video code owns them; the rest of the word belongs to the system code.
constexpr uint16_t EQUIP_VIDEO_MASK = 0x0030;
constexpr uint16_t EQUIP_VIDEO_COLOUR_80 = 0x0020;
constexpr uint16_t EQUIP_VIDEO_MONO = 0x0030;

// Goes up at every change of the screen's shape (mode set, font load), so
// the console can tell that its window belongs to an earlier screen without
// reading the data area on every byte.
uint32_t VideoGeometrySerial();

// The cell work behind interrupt 10h, shared with the console's direct path
// so both paths leave the same cells. Coordinates are 0-based on page 0;
// parts outside the screen are left alone.
//
// Scrolls the rectangle up (or down) by `lines`, filling the lines that come
// in with blanks in `attr`; 0 lines, or as many as the rectangle holds,
// clears it.
void ScrollCells(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                 uint8_t right);
// Writes `count` copies of the cell along the screen from (column, row),
// stopping at the end of the page.
void FillCells(uint8_t column, uint8_t row, uint8_t ch, uint8_t attr, uint16_t count);

// The short tone a BEL written to the screen makes.
void RingBell();

} // namespace pc::bios
