// Stand-ins for the BIOS video queries and the speaker's bell hook the
// terminal uses, read straight from the BIOS data area. They are weak: the
// BIOS and speaker modules' own definitions take their place at link time,
// and this file goes once those modules define them.

#include "pc/bios.h"
#include "pc/memory.h"
#include "pc/speaker.h"

namespace pc::bios {

namespace {

constexpr uint16_t DEFAULT_CURSOR_TYPE = 0x0607;
constexpr uint8_t CURSOR_HIDE_BIT = 0x20;

uint16_t CursorType() {
    const uint16_t t = ReadWord(bda::SEGMENT, bda::CURSOR_TYPE);
    return t ? t : DEFAULT_CURSOR_TYPE;
}

} // namespace

__attribute__((weak)) VideoState Video() {
    VideoState v;
    const uint8_t mode = ReadByte(bda::SEGMENT, bda::VIDEO_MODE);
    v.mode = mode == 7 ? 7 : 3;
    v.segment = mode == 7 ? MONO_VIDEO_SEGMENT : COLOUR_VIDEO_SEGMENT;
    const uint16_t columns = ReadWord(bda::SEGMENT, bda::SCREEN_COLUMNS);
    v.columns = columns ? static_cast<uint8_t>(columns) : 80;
    const uint8_t lastRow = ReadByte(bda::SEGMENT, bda::SCREEN_ROWS_MINUS_ONE);
    v.rows = lastRow ? static_cast<uint8_t>(lastRow + 1) : 25;
    v.cursorStart = static_cast<uint8_t>(CursorType() >> 8);
    v.cursorEnd = static_cast<uint8_t>(CursorType());
    return v;
}

__attribute__((weak)) bool CursorHidden() {
    return (CursorType() >> 8) & CURSOR_HIDE_BIT;
}

__attribute__((weak)) uint8_t CursorColumn() {
    return ReadByte(bda::SEGMENT, bda::CURSOR_POSITIONS);
}

__attribute__((weak)) uint8_t CursorRow() {
    return ReadByte(bda::SEGMENT, bda::CURSOR_POSITIONS + 1);
}

} // namespace pc::bios

namespace pc::speaker {

__attribute__((weak)) void SetBellSink(BellSink) {}

} // namespace pc::speaker
