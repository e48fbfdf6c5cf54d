#pragma once
// Small services the whole toolkit shares: ANSI colour sequences from PC
// colours, the Shift keys, the cursor's shape and absolute position, a file
// test, number and text formatting, the time and date as text, and two
// sounds. Only the remembered cursor shape is state.

#include <cstdint>

#include "base/text.h"

namespace kit {

using base::Text;

// "04261537": the ANSI colour digit of PC colours 0-7.
extern const char ANSI_COLOUR_DIGITS[9];
extern const char* const DAY_NAMES[7];     // indexed by the DOS day of the week, 0 = Sunday
extern const char* const MONTH_NAMES[13];  // 1-12; entry 0 is empty

// ESC "[" then "5;" (blinking, colour >= 128) or "0;", "1;" for bright, "3" and
// the digit; no final "m".
Text AnsiForegroundCode(uint8_t colour);
// ";4" and the digit when continuing a sequence, else ESC "[4" and the digit.
Text AnsiBackgroundCode(uint8_t colour, bool continuing);
bool ShiftHeld();
// "B" block, "H" half, "U" underline, "N" none; any case; others do nothing.
void SetCursorShape(char letter);
void HideCursor();
void RestoreCursor();
void BiosMoveCursor(uint8_t column, uint8_t row);
// The segment of text video memory the BIOS video mode byte points to:
// B000h in the monochrome mode 7, B800h otherwise.
uint16_t TextVideoSegment();
bool FileExists(const Text& name);
int16_t TextToInt(const Text& s);
Text IntToText(int32_t value, uint8_t width);
Text RealToText(double value, uint8_t width, uint8_t decimals);
Text PadText(const Text& s, uint8_t width, uint8_t fill);
Text CentreText(const Text& s, uint8_t width, uint8_t fill);
Text LeftText(const Text& s, uint8_t n);
Text UpperText(const Text& s);
Text TwoDigits(uint16_t n);
Text TimeText(char format);
Text DateText(char format);
void ClearWindow();
void Beep();

// Module start-up (nothing to do but reset the remembered shape).
void InitScreenUtils();

}  // namespace kit
