#pragma once
// The local text console: a text window on the screen, a cursor relative to
// it, the current attribute, and writing with CR, LF and backspace, wrap at the
// window's right edge and scroll at its bottom. Everything lives in video
// memory; writes go there directly or through the BIOS video services.
//
// The cursor is the BIOS cursor of page 0, so moving it through interrupt 10h
// moves the console's cursor. Put outside the window that way (the status bar
// writes rows 1 and 2 above a window of rows 3 and down), writing works on the
// cursor's row and column while wrap and scroll still follow the window.
// Cells off the screen are never written.

#include <cstdint>
#include <string_view>

#include "pc/core/settings.h"

namespace pc::console {

void Install(const Settings& settings);

// Window corners in screen coordinates, 1-based and inclusive. An impossible
// window is ignored. Setting a window homes the cursor.
void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
uint8_t WindowLeft();
uint8_t WindowTop();
uint8_t WindowRight();
uint8_t WindowBottom();

// Cursor relative to the window, 1-based. A target outside the window is
// ignored: the cursor stays where it was. A cursor outside the window reads
// as its distance from the window's corner taken as a byte (a row above the
// window is 0, 255, ...), which GotoXY ignores in turn.
void GotoXY(uint8_t column, uint8_t row);
uint8_t WhereX();
uint8_t WhereY();

// Attribute: low nibble foreground, bits 4-6 background, bit 7 blink.
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);

// Writes one byte at the cursor: CR goes to column 1, LF to the next row
// (scrolling at the bottom; the new line takes the current attribute), BS one
// column left (not past the window's left edge, erasing nothing), BEL sounds
// a short tone on the speaker; every other byte shows as its glyph.
void WriteChar(uint8_t c);
void Write(std::string_view s);
void WriteLine(std::string_view s);  // s, then CR LF

void ClearScreen();       // clears the window in the current attribute, cursor home
void ClearToEndOfLine();  // from the cursor to the window's right edge

// Text modes: 3 colour, 7 monochrome; font8x8 gives 43 or 50 lines where the
// adapter has them. The window becomes the whole screen, as it does after any
// mode set or font load, whoever makes it. The attribute is kept.
void SetTextMode(uint8_t mode, bool font8x8 = false);
uint8_t ScreenRows();
uint8_t ScreenColumns();
uint8_t VideoMode();

// Direct writes into video memory (the default) or through the BIOS video
// services: every character as interrupt 10h function 09h, every cursor move
// as 02h, scrolls and window clears as 06h and the clear to the end of the
// line as 09h with a count, so a program hooking 10h sees all of it.
void SetDirectVideo(bool direct);
bool DirectVideo();

}  // namespace pc::console
