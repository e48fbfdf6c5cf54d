// The local text console. The cursor is the BIOS cursor of page 0, kept in
// absolute screen coordinates in the data area, so the terminal draws it and
// a program moving it through interrupt 10h moves the console's cursor too.
// The cursor may stand outside the window (the status bar writes its rows
// above a window that starts at row 3): writing there works on the cursor's
// row, and wrap and scroll still follow the window.
//
// Every byte the door shows passes through WriteChar, so the direct path
// touches only video memory and the cursor bytes; the window and the
// screen's shape are cached here and checked against the BIOS's geometry
// count, which any mode set or font load moves on.

#include "pc/bios/console.h"

#include "pc/bios/bios.h"
#include "pc/bios/internal.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"

namespace pc::console {

namespace {

constexpr uint8_t CH_BEL = 0x07;
constexpr uint8_t CH_BS = 0x08;
constexpr uint8_t CH_LF = 0x0A;
constexpr uint8_t CH_CR = 0x0D;
constexpr uint8_t CH_BLANK = 0x20;
constexpr uint8_t ATTR_NORMAL = 0x07;

// Interrupt 10h functions the BIOS path uses.
constexpr uint8_t VID_SET_CURSOR_POSITION = 0x02;
constexpr uint8_t VID_SCROLL_UP = 0x06;
constexpr uint8_t VID_WRITE_CELL = 0x09;

struct ConsoleState {
    // Window, 0-based and inclusive, in screen coordinates.
    uint8_t left = 0, top = 0, right = 79, bottom = 24;
    uint8_t attr = ATTR_NORMAL;
    bool direct = true;
    // The screen the window belongs to; no screen at all until the first
    // use, so even a call before the machine boots finds its pointers.
    uint32_t geometrySerial = UINT32_MAX;
    uint8_t columns = 80;
    uint8_t rows = 25;
    uint8_t* cells = nullptr;  // page 0 of video memory
    uint8_t* cursor = nullptr; // column, row of page 0 in the data area
};
ConsoleState g_con;

void Resync() {
    const bios::VideoState v = bios::Video();
    g_con.geometrySerial = bios::VideoGeometrySerial();
    g_con.columns = v.columns;
    g_con.rows = v.rows;
    g_con.cells = LinearPointer(static_cast<uint32_t>(v.segment) << 4);
    g_con.cursor = LinearPointer((static_cast<uint32_t>(bda::SEGMENT) << 4) + bda::CURSOR_POSITIONS);
    g_con.left = 0;
    g_con.top = 0;
    g_con.right = static_cast<uint8_t>(v.columns - 1);
    g_con.bottom = static_cast<uint8_t>(v.rows - 1);
}

// A new screen shape (set by anyone, through the console or not) makes the
// window the whole screen again.
inline void Sync() {
    if (g_con.geometrySerial != bios::VideoGeometrySerial()) Resync();
}

void BiosCall(uint8_t function, Regs& r) {
    r.SetAH(function);
    Interrupt(0x10, r);
}

void MoveCursor(unsigned x, unsigned y) {
    if (g_con.direct) {
        g_con.cursor[0] = static_cast<uint8_t>(x);
        g_con.cursor[1] = static_cast<uint8_t>(y);
        return;
    }
    Regs r;
    r.SetDL(static_cast<uint8_t>(x));
    r.SetDH(static_cast<uint8_t>(y));
    BiosCall(VID_SET_CURSOR_POSITION, r);
}

// Clears `count` cells from the cursor along its row.
void ClearFromCursor(unsigned count) {
    if (g_con.direct) {
        bios::FillCells(g_con.cursor[0], g_con.cursor[1], CH_BLANK, g_con.attr, static_cast<uint16_t>(count));
        return;
    }
    Regs r;
    r.SetAL(CH_BLANK);
    r.SetBL(g_con.attr);
    r.cx = static_cast<uint16_t>(count);
    BiosCall(VID_WRITE_CELL, r);
}

// Scrolls the window up by `lines`; 0 clears it, as interrupt 10h AH=06h does.
void ScrollWindow(uint8_t lines) {
    if (g_con.direct) {
        bios::ScrollCells(true, lines, g_con.attr, g_con.top, g_con.left, g_con.bottom, g_con.right);
        return;
    }
    Regs r;
    r.SetAL(lines);
    r.SetBH(g_con.attr);
    r.SetCH(g_con.top);
    r.SetCL(g_con.left);
    r.SetDH(g_con.bottom);
    r.SetDL(g_con.right);
    BiosCall(VID_SCROLL_UP, r);
}

void ScrollWindowUp() { ScrollWindow(1); }

void ClearWindowCells() { ScrollWindow(0); }

// Next row; at (or below) the window's bottom the window scrolls instead.
inline unsigned NextRow(unsigned y) {
    if (y >= g_con.bottom) {
        ScrollWindowUp();
        return g_con.bottom;
    }
    return y + 1;
}

} // namespace

void Install(const Settings&) {
    g_con = ConsoleState{};
    Resync();
}

void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    Sync();
    if (left < 1 || top < 1 || left > right || top > bottom || right > g_con.columns || bottom > g_con.rows)
        return;
    g_con.left = static_cast<uint8_t>(left - 1);
    g_con.top = static_cast<uint8_t>(top - 1);
    g_con.right = static_cast<uint8_t>(right - 1);
    g_con.bottom = static_cast<uint8_t>(bottom - 1);
    MoveCursor(g_con.left, g_con.top);
}

uint8_t WindowLeft() {
    Sync();
    return static_cast<uint8_t>(g_con.left + 1);
}
uint8_t WindowTop() {
    Sync();
    return static_cast<uint8_t>(g_con.top + 1);
}
uint8_t WindowRight() {
    Sync();
    return static_cast<uint8_t>(g_con.right + 1);
}
uint8_t WindowBottom() {
    Sync();
    return static_cast<uint8_t>(g_con.bottom + 1);
}

void GotoXY(uint8_t column, uint8_t row) {
    Sync();
    const unsigned x = g_con.left + column - 1u, y = g_con.top + row - 1u;
    if (column < 1 || row < 1 || x > g_con.right || y > g_con.bottom) return;
    MoveCursor(x, y);
}

// Outside the window these wrap as bytes do (a row above the window reads as
// 255 or 254), so handing them back to GotoXY is ignored rather than moving
// the cursor somewhere else.
uint8_t WhereX() {
    Sync();
    return static_cast<uint8_t>(g_con.cursor[0] - g_con.left + 1);
}
uint8_t WhereY() {
    Sync();
    return static_cast<uint8_t>(g_con.cursor[1] - g_con.top + 1);
}

uint8_t TextAttr() {
    return g_con.attr;
}
void SetTextAttr(uint8_t attr) {
    g_con.attr = attr;
}

void WriteChar(uint8_t c) {
    Sync();
    unsigned x = g_con.cursor[0], y = g_con.cursor[1];
    switch (c) {
    case CH_CR: x = g_con.left; break;
    case CH_LF: y = NextRow(y); break;
    case CH_BS:
        if (x > g_con.left) --x;
        break;
    case CH_BEL: bios::RingBell(); return;
    default:
        if (g_con.direct) {
            // A cursor the program put off the screen writes nothing there.
            if (x < g_con.columns && y < g_con.rows) {
                uint8_t* cell = g_con.cells + (y * g_con.columns + x) * 2;
                cell[0] = c;
                cell[1] = g_con.attr;
            }
        } else {
            Regs r;
            r.SetAL(c);
            r.SetBL(g_con.attr);
            r.cx = 1;
            BiosCall(VID_WRITE_CELL, r);
        }
        if (++x > g_con.right) {
            x = g_con.left;
            y = NextRow(y);
        }
        break;
    }
    MoveCursor(x, y);
}

void Write(std::string_view s) {
    for (const char c : s)
        WriteChar(static_cast<uint8_t>(c));
}

void WriteLine(std::string_view s) {
    Write(s);
    WriteChar(CH_CR);
    WriteChar(CH_LF);
}

void ClearScreen() {
    Sync();
    ClearWindowCells();
    MoveCursor(g_con.left, g_con.top);
}

void ClearToEndOfLine() {
    Sync();
    const unsigned x = g_con.cursor[0];
    if (x <= g_con.right) ClearFromCursor(g_con.right - x + 1u);
}

void SetTextMode(uint8_t mode, bool font8x8) {
    bios::SetVideoMode(mode, font8x8);
    Sync();
}

uint8_t ScreenRows() {
    Sync();
    return g_con.rows;
}
uint8_t ScreenColumns() {
    Sync();
    return g_con.columns;
}
uint8_t VideoMode() {
    return bios::Video().mode;
}

void SetDirectVideo(bool direct) {
    g_con.direct = direct;
}
bool DirectVideo() {
    return g_con.direct;
}

} // namespace pc::console
