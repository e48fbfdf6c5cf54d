// The sysop's status bar. Its two rows are written through the BIOS cell
// service at absolute positions, so no byte of a caller's field (a CR, a LF,
// a BEL in a user name) can move the cursor or scroll the door's window, and
// nothing is written past the screen's right edge: a line longer than the
// bar is cut there rather than wrapping onto the door's first row.

#include "kit/console/status_bar.h"

#include "kit/console/watchdog.h"
#include "kit/core/kit_state.h"
#include "kit/screen/screen_utils.h"
#include "pc/bios/console.h"
#include "pc/core/cpu.h"

namespace kit {

namespace {

constexpr uint8_t INT_VIDEO = 0x10;
constexpr uint8_t VID_WRITE_CELL = 0x09;  // character and attribute at the cursor, CX times
constexpr uint8_t VIDEO_PAGE_0 = 0;

constexpr uint8_t BAR_TOGGLE_CHAR = '^';
constexpr uint8_t BLANK = ' ';
constexpr uint8_t BAR_ROWS = 2;
constexpr uint8_t FIRST_ROW_BELOW_BAR = BAR_ROWS + 1;

constexpr uint8_t ATTR_BLINK = 0x80;
constexpr uint8_t ATTR_FOREGROUND = 0x0F;
constexpr uint8_t BACKGROUND_BITS = 0x07;
constexpr uint8_t LAST_PLAIN_COLOUR = 15;

// The monochrome display's inverse background.
constexpr uint8_t MONO_INVERSE_BACKGROUND = 7;

constexpr int32_t BYTES_PER_MEGABYTE = 1000000;

// Where the toolkit's own credits go on the about page.
constexpr const char* CREDIT_LINE_START = " \xC4\xC4^[^ Using ^ZARNEX^ Version 2.67";
constexpr const char* CREDIT_LINE_MIDDLE = " \xFA"
                                           " Door toolkit for ^BBS^ sysops \xFA"
                                           " ";
constexpr const char* CREDIT_LINE_END = "^]^\xC4\xC4";

// A colour that would vanish on black is lifted to its visible twin.
uint8_t LiftForMonochrome(uint8_t colour) {
    if (colour <= 6) return 7;
    if (colour >= 8 && colour <= 14) return 15;
    if (colour >= 0x80 && colour <= 0x86) return 0x87;
    if (colour >= 0x88 && colour <= 0x8E) return 0x8F;
    return colour;
}

void PutCells(uint8_t column, uint8_t row, uint8_t ch, uint8_t attr, uint16_t count) {
    BiosMoveCursor(column, row);
    pc::Regs regs;
    regs.SetAH(VID_WRITE_CELL);
    regs.SetAL(ch);
    regs.SetBH(VIDEO_PAGE_0);
    regs.SetBL(attr);
    regs.cx = count;
    pc::Interrupt(INT_VIDEO, regs);
}

// One bar line from column 1, "^" switching the colour, then the rest of
// the row cleared in the colour the line ended with. The colour carries on
// from one line to the next, as the toggle does.
void DrawBarLine(uint8_t row, const Text& line, uint8_t& colour) {
    uint8_t column = 1;
    for (std::size_t i = 1; i <= line.Length(); ++i) {
        const uint8_t ch = line.At(i);
        if (ch == BAR_TOGGLE_CHAR) {
            colour = KitState.BarToggle ? KitState.BarTextColour : KitState.BarHighlightColour;
            KitState.BarToggle = !KitState.BarToggle;
            continue;
        }
        if (column > BAR_COLUMNS) continue;
        PutCells(column, row, ch, ColourAttr(colour, KitState.BarBackground), 1);
        ++column;
    }
    if (column <= BAR_COLUMNS)
        PutCells(column, row, BLANK, ColourAttr(colour, KitState.BarBackground),
                 static_cast<uint16_t>(BAR_COLUMNS - column + 1));
}

Text Number(int32_t value, uint8_t width) {
    return IntToText(value, width);
}

Text Padded(const Text& s, uint8_t width) {
    return PadText(s, width, BLANK);
}

Text Glyph(uint8_t c) {
    return Text::FromChar(c);
}

void BuildPage(uint8_t n, Text& line1, Text& line2) {
    const DropFileRecord& user = KitState.DropFile;
    switch (n) {
    case 1:  // who the caller is
        line1 = Text(" User [^") + Padded(user.UserName(), 30) + "^][^" + Padded(user.Location(), 30) +
                "^]  Vip [ ]";
        line2 = Text(" Comment [^") + Padded(user.SysopComment(), 45) + "^]  Help F5-F8   Chat [ ]";
        break;
    case 2:  // counters
        line1 = Text(" LvL [^") + Number(user.SecurityLevel(), 3) + "^] UL(#/Mb) [^" +
                Number(user.UploadCount(), 5) + "^/^" + Number(user.UploadedBytes() / BYTES_PER_MEGABYTE, 5) +
                "^] Posted  [^" + Number(user.MessagesPosted(), 5) + "^] Calls [^" +
                Number(user.NumberOfCalls(), 5) + "^]";
        line2 = Text(" Min [^") + Number(MinutesLeft(), 3) + "^] DL(#/Mb) [^" +
                Number(user.DownloadCount(), 5) + "^/^" +
                Number(user.DownloadedBytes() / BYTES_PER_MEGABYTE, 5) + "^] Recived [^" +
                Number(user.MessagesReceived(), 5) + "^] Kill User [ ]";
        break;
    case 3:  // period totals and credits
        line1 = Text(" UL Week [^") + Number(user.UploadedThisWeek(), 11) + "^]      UL Month [^" +
                Number(user.UploadedThisMonth(), 11) + "^]      Byte Cred [^" +
                Number(user.ByteCredit(), 11) + "^]";
        line2 = Text(" DL Week [^") + Number(user.DownloadedThisWeek(), 11) + "^]      DL Month [^" +
                Number(user.DownloadedThisMonth(), 11) + "^]      File Cred [^" +
                Number(static_cast<int16_t>(user.FileCredit()), 11) + "^]";
        break;
    case 4:  // line speeds and dates, the dates as the host stored them
        line1 = Text(" Baud rate  [^") + Number(user.ConnectSpeed(), 5) + "^] Top UL CPS [^" +
                Number(user.BestUploadCps(), 4) + "^] Lastdate [^" + user.LastCallDate() +
                "^] First date [^" + user.FirstCallDate() + "^]";
        line2 = Text(" Lock rate [^") + Number(user.LockedSpeed(), 6) + "^] Top DL CPS [^" +
                Number(user.BestDownloadCps(), 4) + "^] Lasttime [^" + user.LastCallTime() +
                "^] Birthdate  [^" + user.BirthDate() + "^]";
        break;
    case 5:  // the Alt keys
        line1 = " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen";
        line2 = "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout";
        break;
    case 6:  // the arrows and the page keys, with the arrow glyphs up, right, down, left
        line1 = Text(" Shift: [^") + Glyph(0x18) + "^] Inc Time 1 Min    [^" + Glyph(0x1A) +
                "^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]";
        line2 = Text("        [^") + Glyph(0x19) + "^] Dec Time 1 Min    [^" + Glyph(0x1B) +
                "^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]";
        break;
    case 7:  // the editing keys
        line1 = " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)";
        line2 = "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode";
        break;
    case 8:  // the function keys
        line1 = " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys";
        line2 = " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar";
        break;
    case 9:  // about the door and the toolkit
        line1 = KitState.AboutLine;
        line2 = Text(CREDIT_LINE_START) + CREDIT_LINE_MIDDLE + CREDIT_LINE_END;
        break;
    default: break;
    }
}

}  // namespace

uint8_t ColourAttr(uint8_t colour, uint8_t background) {
    uint8_t attr = static_cast<uint8_t>(((background & BACKGROUND_BITS) << 4) | (colour & ATTR_FOREGROUND));
    if (colour > LAST_PLAIN_COLOUR) attr |= ATTR_BLINK;
    return attr;
}

uint8_t BarCellAttr(uint8_t colour, uint8_t background) {
    if (KitState.Monochrome) {
        if (background == MONO_INVERSE_BACKGROUND) {
            colour = colour > ATTR_BLINK ? ATTR_BLINK : 0;
        } else {
            background = 0;
            colour = LiftForMonochrome(colour);
        }
    }
    return ColourAttr(colour, background);
}

void SaveCursorPos() {
    KitState.SavedCursor.column = pc::console::WhereX();
    KitState.SavedCursor.row = pc::console::WhereY();
    KitState.SavedCursor.attr = pc::console::TextAttr();
}

void RestoreCursorPos() {
    // A place outside the window (a row of 0 or less after the window moved
    // down) is ignored by the console, which homed the cursor already.
    pc::console::GotoXY(KitState.SavedCursor.column, KitState.SavedCursor.row);
    pc::console::SetTextAttr(KitState.SavedCursor.attr);
}

void DrawBar(const Text& line1, const Text& line2) {
    SaveCursorPos();
    HideCursor();
    uint8_t colour = KitState.BarTextColour;
    DrawBarLine(1, line1, colour);
    DrawBarLine(2, line2, colour);
    if (!KitState.BarShown) {
        pc::console::SetWindow(1, FIRST_ROW_BELOW_BAR, BAR_COLUMNS, pc::console::ScreenRows());
        // The same screen row is now two rows higher up in the window.
        KitState.SavedCursor.row = static_cast<uint8_t>(KitState.SavedCursor.row - BAR_ROWS);
    }
    KitState.BarShown = true;
    RestoreCursorPos();
    RestoreCursor();
}

void RemoveBar() {
    if (!KitState.BarShown) return;
    SaveCursorPos();
    HideCursor();
    pc::console::SetWindow(1, 1, BAR_COLUMNS, pc::console::ScreenRows());
    for (uint8_t row = 1; row <= BAR_ROWS; ++row) {
        pc::console::GotoXY(1, row);
        pc::console::ClearToEndOfLine();
    }
    KitState.SavedCursor.row = static_cast<uint8_t>(KitState.SavedCursor.row + BAR_ROWS);
    KitState.BarShown = false;
    RestoreCursorPos();
    RestoreCursor();
}

void WriteBarCell(uint8_t colour, uint8_t background, uint8_t column, uint8_t row, const Text& text) {
    if (row < 1 || row > BAR_ROWS || column < 1 || column > BAR_COLUMNS) return;
    const uint8_t attr = BarCellAttr(colour, background);
    SaveCursorPos();
    HideCursor();
    for (std::size_t i = 1; i <= text.Length() && column <= BAR_COLUMNS; ++i, ++column)
        PutCells(column, row, text.At(i), attr, 1);
    RestoreCursorPos();
    RestoreCursor();
}

void WriteBarMarker(bool set, uint8_t markerColour, uint8_t column, uint8_t row) {
    if (set)
        WriteBarCell(markerColour, KitState.BarBackground, column, row, Text::FromChar(BAR_MARKER));
    else
        WriteBarCell(KitState.BarTextColour, KitState.BarBackground, column, row, Text::FromChar(BLANK));
}

void ShowBarPage(uint8_t n) {
    if (n == BAR_REMOVE_PAGE) {
        RemoveBar();
        return;
    }
    if (n < 1 || n > 9) return;
    Text line1, line2;
    BuildPage(n, line1, line2);
    DrawBar(line1, line2);
    const DropFileRecord& user = KitState.DropFile;
    if (n == 1) {
        if (user.VipMark()) WriteBarMarker(true, BAR_VIP_MARKER_COLOUR, BAR_VIP_COLUMN, 1);
        if (user.ChatMark()) WriteBarMarker(true, BAR_ALERT_MARKER_COLOUR, BAR_CHAT_COLUMN, 2);
    } else if (n == 2) {
        if (user.KillUserMark()) WriteBarMarker(true, BAR_ALERT_MARKER_COLOUR, BAR_KILL_USER_COLUMN, 2);
    }
    KitState.BarPage = n;
}

}  // namespace kit
