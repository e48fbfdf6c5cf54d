#pragma once
// The sysop's status bar: two lines at the top of the local screen with
// facts about the caller or help for the sysop's keys, never sent to the
// caller. While it is shown the door's text window starts at row 3, so the
// door never writes over it. A "^" in a bar line switches between the
// ordinary and the highlight colour and is not shown.

#include <cstdint>

#include "base/text.h"

namespace kit {

// Drawn in a page's "[ ]" when a flag is set: the diamond of code page 437.
constexpr uint8_t BAR_MARKER = 0x04;
// Blinking light green and blinking light red.
constexpr uint8_t BAR_VIP_MARKER_COLOUR = 0x8A;
constexpr uint8_t BAR_ALERT_MARKER_COLOUR = 0x8C;
// Fixed places of the markers and of the values the hot keys update.
constexpr uint8_t BAR_VIP_COLUMN = 78;        // page 1, row 1
constexpr uint8_t BAR_CHAT_COLUMN = 78;       // page 1, row 2
constexpr uint8_t BAR_KILL_USER_COLUMN = 62;  // page 2, row 2
constexpr uint8_t BAR_VALUE_COLUMN = 7;       // page 2: level on row 1, minutes left on row 2
constexpr uint8_t BAR_VALUE_WIDTH = 3;
constexpr uint8_t BAR_REMOVE_PAGE = 10;
constexpr uint8_t BAR_COLUMNS = 80;

// Pages 1-9 draw the bar (and BarPage remembers the page); 10 removes it.
// Any other number does nothing.
void ShowBarPage(uint8_t n);
// Draws the two lines on rows 1 and 2 and shows the bar if it was hidden.
// A line is cut at the screen's right edge; every byte shows as its glyph.
void DrawBar(const base::Text& line1, const base::Text& line2);
void RemoveBar();
// Writes text at a place on the bar rows (row 1 or 2, column 1-80) in the
// given colours, leaving the cursor where it was. A colour above 15 blinks.
void WriteBarCell(uint8_t colour, uint8_t background, uint8_t column, uint8_t row, const base::Text& text);
// The one saved-cursor slot: window-relative column and row, and the text
// attribute.
void SaveCursorPos();
void RestoreCursorPos();
// A page's flag in its "[ ]": set, the marker in markerColour; clear, a
// space in the bar's text colour; on the bar's background either way.
void WriteBarMarker(bool set, uint8_t markerColour, uint8_t column, uint8_t row);

// The attribute the console keeps for a colour on a background: the low
// three bits of the background, the colour's low nibble, and blink for a
// colour above 15.
uint8_t ColourAttr(uint8_t colour, uint8_t background);
// The attribute WriteBarCell uses for a colour on a background, with the
// monochrome display's rules when KitState.Monochrome is set.
uint8_t BarCellAttr(uint8_t colour, uint8_t background);

}  // namespace kit
