#pragma once
// Draws a text screen of PC cells on an ANSI terminal: code page 437 glyphs
// as UTF-8, the sixteen PC colours as the terminal's sixteen (bright
// foregrounds as the bright colours 90-97, never bold), attribute bit 7 as the
// blink attribute (the PC's default meaning of the bit), the monochrome
// attributes of mode 7 as underline, bright and reverse, and the cursor's
// place, visibility and shape. Only cells that changed since the last frame
// are sent; a change of the screen's or the terminal's size redraws all.
//
// A terminal smaller than the screen shows the part around the cursor: the
// view moves as little as keeps the cursor in it, the rows above the text
// window (the status bar's) stay at the top, and the terminal's last row
// says what size the screen needs.
//
// The renderer only builds the byte string; the caller writes it to the tty,
// so tests read exactly what the terminal would get.

#include <cstdint>
#include <string>
#include <vector>

namespace pc::terminal {

struct CursorImage {
    int column = 0;  // 0-based
    int row = 0;
    bool visible = true;
    bool block = false;  // block, else underline
    friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

struct ScreenImage {
    int rows = 25;
    int columns = 80;
    const uint8_t* cells = nullptr;  // rows * columns character and attribute pairs
    bool monochrome = false;         // mode 7 attributes
    CursorImage cursor;
    // Rows at the top that a small terminal keeps in view whatever the
    // cursor does (those above the text window).
    int keptRows = 0;
};

class ScreenRenderer {
public:
    // The host terminal's size; 0 for a size it does not report (then the
    // whole screen is drawn). A change redraws everything at the next frame.
    void SetHostSize(int rows, int columns);
    // The terminal's contents are unknown (just switched to, or disturbed):
    // the next frame clears it and draws every cell.
    void Invalidate();
    // Appends to out what brings the terminal from the last frame to this
    // one; nothing when nothing changed.
    void Render(const ScreenImage& image, std::string& out);

private:
    // What of the screen the terminal shows: the screen row on each of its
    // rows, the first screen column and how many, and the line that says
    // the size needed (on the terminal's row noticeRow; empty when the
    // whole screen fits).
    struct View {
        std::vector<int> rows;
        int left = 0;
        int columns = 0;
        int noticeRow = -1;
        std::string notice;
        friend bool operator==(const View&, const View&) = default;
    };
    View Follow(const ScreenImage& image, int rows, int columns);
    void MoveTo(int row, int column, std::string& out);

    std::vector<uint8_t> shadow_;
    int shadowRows_ = 0;
    int shadowColumns_ = 0;
    bool shadowMono_ = false;
    bool valid_ = false;
    int hostRows_ = 0;
    int hostColumns_ = 0;
    int attr_ = -1;  // attribute the terminal is set to; -1 unknown
    // Where the terminal's cursor is after our output; -1 unknown.
    int termRow_ = -1;
    int termColumn_ = -1;
    View view_;        // as last drawn
    int viewTop_ = 0;  // first followed screen row
    int viewLeft_ = 0;
    CursorImage cursor_;  // as last shown (visible means shown on the terminal)
    bool cursorKnown_ = false;
    bool shapeKnown_ = false;
};

// The SGR sequence for a PC attribute.
std::string AttributeSgr(uint8_t attr, bool monochrome);

}  // namespace pc::terminal
