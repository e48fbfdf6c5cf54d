// The local ANSI emulator: a byte-at-a-time parser of the sequences BBS
// screens use, and the commands it carries out on its executor.
//
// The parser keeps the raw bytes of the sequence it is reading (up to ten),
// because a sequence that turns out to be malformed is shown as the text it
// was. The behaviour follows the DOS console driver BBS screens were drawn
// for, not a VT100: a missing erase parameter clears everything, ESC[m turns
// bold on (the empty parameter counts as 1), and the background of a line
// scrolled in by LF is black.

#include "kit/screen/ansi.h"

#include "kit/screen/screen_utils.h"
#include "pc/bios/console.h"

namespace kit {

AnsiEmulatorRecord AnsiEmulator;

namespace {

constexpr uint8_t CH_BEL = 0x07;
constexpr uint8_t CH_BS = 0x08;
constexpr uint8_t CH_LF = 0x0A;
constexpr uint8_t CH_FF = 0x0C;
constexpr uint8_t CH_CR = 0x0D;
constexpr uint8_t CH_ESC = 0x1B;
constexpr uint8_t CH_SPACE = 0x20;

constexpr uint8_t ATTR_NORMAL = 0x07;
constexpr uint8_t ATTR_FOREGROUND = 0x0F;
constexpr uint8_t ATTR_BACKGROUND = 0xF0;
constexpr uint8_t ATTR_BRIGHT = 0x08;
constexpr uint8_t ATTR_BLINK = 0x80;

// The largest column or row a go-to can name; anything beyond lies outside
// every window.
constexpr int MAX_COORDINATE = 255;
constexpr int16_t MAX_VALUE = INT16_MAX;

// Erase modes of J and K.
constexpr int16_t ERASE_TO_END = 0;
constexpr int16_t ERASE_TO_CURSOR = 1;
constexpr int16_t ERASE_ALL = 2;

// SGR codes.
constexpr int16_t SGR_RESET = 0;
constexpr int16_t SGR_BOLD = 1;
constexpr int16_t SGR_UNDERLINE = 4;  // no underline in colour text: bold instead
constexpr int16_t SGR_BLINK = 5;
constexpr int16_t SGR_RAPID_BLINK = 6;
constexpr int16_t SGR_REVERSE = 7;
constexpr int16_t SGR_CONCEALED = 8;
constexpr int16_t SGR_REVERSE_OFF = 27;
constexpr int16_t SGR_FOREGROUND_FIRST = 30;
constexpr int16_t SGR_FOREGROUND_LAST = 37;
constexpr int16_t SGR_BACKGROUND_FIRST = 40;
constexpr int16_t SGR_BACKGROUND_LAST = 47;

// Mode command parameters: BIOS text modes 0-3, 40 or 80 columns.
constexpr int16_t MODE_LAST_TEXT = 3;
constexpr int16_t MODE_LAST_40_COLUMNS = 1;
constexpr uint8_t WIDTH_40 = 40;
constexpr uint8_t WIDTH_80 = 80;

// ANSI colour number to PC colour (the bit order of red and blue differs).
constexpr uint8_t PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

AnsiEmulatorRecord& A = AnsiEmulator;

const AnsiExecutor& Exec() {
    return *A.Executor;
}

bool IsDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}

uint8_t SwapNibbles(uint8_t attr) {
    return static_cast<uint8_t>((attr << 4) | (attr >> 4));
}

// Goes to a column and row counted as the parser counts them: anything below
// 1 is taken as 1, and a target past the largest coordinate is outside every
// window, so the cursor stays (as the console does for any target outside).
void GoTo(int column, int row) {
    if (column < 1) column = 1;
    if (row < 1) row = 1;
    if (column > MAX_COORDINATE || row > MAX_COORDINATE) return;
    Exec().GotoXY(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
}

// Goes there and says whether the cursor arrived; a row the window cannot
// show is skipped by the region clear rather than cleared at a stale place.
bool Reach(int column, int row) {
    GoTo(column, row);
    return Exec().WhereX() == column && Exec().WhereY() == row;
}

void ReplayPending() {
    for (uint8_t i = 0; i < A.PendingCount; ++i)
        Exec().WriteChar(A.Pending[i]);
}

// Replay of a sequence with an unknown final byte: form feed and bell keep
// their meaning there.
void ReplayPendingWithControls() {
    for (uint8_t i = 0; i < A.PendingCount; ++i) {
        const uint8_t b = A.Pending[i];
        if (b == CH_FF) {
            Exec().ClearWindow();
        } else if (b == CH_BEL) {
            Exec().Beep();
        } else {
            Exec().WriteChar(b);
        }
    }
}

void Abandon() {
    ReplayPending();
    AnsiReset();
}

// Columns a .. b of the cursor's row. Reaching the right edge is a clear to
// the end of the line, so the last space never wraps the cursor (and never
// scrolls the window) when the window is narrower than the erase width.
void ClearColumns(int a, int b) {
    if (b >= A.AnsiScreenWidth || b >= Exec().WindowWidth()) {
        Exec().ClearToEndOfLine();
        return;
    }
    for (int column = a; column <= b; ++column)
        Exec().WriteChar(CH_SPACE);
}

// Clears from (x1, y1) to (x2, y2) in reading order and puts the cursor back.
// When y2 lies above y1 (a 50-line screen erased below a row past the erase
// height) the first row's end and row y2 from its start are what is cleared.
void ClearRegion(int x1, int y1, int x2, int y2) {
    const uint8_t column = Exec().WhereX(), row = Exec().WhereY();
    if (Reach(x1, y1)) {
        if (y2 == y1) {
            ClearColumns(x1, x2);
        } else {
            Exec().ClearToEndOfLine();
            for (int y = y1 + 1; y < y2; ++y)
                if (Reach(1, y)) Exec().ClearToEndOfLine();
            if (Reach(1, y2)) ClearColumns(1, x2);
        }
    }
    Exec().GotoXY(column, row);
}

void EraseDisplay(int16_t n) {
    const int x = Exec().WhereX(), y = Exec().WhereY();
    switch (n) {
    case ERASE_TO_END: ClearRegion(x, y, A.AnsiScreenWidth, A.AnsiScreenHeight); break;
    case ERASE_TO_CURSOR: ClearRegion(1, 1, x, y); break;
    case ERASE_ALL: Exec().ClearWindow(); break;
    default: break;
    }
}

void EraseLine(int16_t n) {
    const int x = Exec().WhereX(), y = Exec().WhereY();
    switch (n) {
    case ERASE_TO_END: Exec().ClearToEndOfLine(); break;
    case ERASE_TO_CURSOR: ClearRegion(1, y, x, y); break;
    case ERASE_ALL: ClearRegion(1, y, A.AnsiScreenWidth, y); break;
    default: break;
    }
}

void SetMode(int16_t n) {
    if (A.AnsiNoModeChange || n < 0 || n > MODE_LAST_TEXT) return;
    Exec().SetTextMode(static_cast<uint8_t>(n));
    A.AnsiScreenWidth = n <= MODE_LAST_40_COLUMNS ? WIDTH_40 : WIDTH_80;
}

void SelectGraphicRendition() {
    uint8_t attr = Exec().TextAttr();
    for (uint8_t i = 0; i < A.ParamIndex; ++i) {
        if (A.Reverse) attr = SwapNibbles(attr);
        const uint8_t fg = attr & ATTR_FOREGROUND, bg = attr & ATTR_BACKGROUND;
        const int16_t v = A.Values[i];
        switch (v) {
        case SGR_RESET:
            attr = ATTR_NORMAL;
            A.Reverse = A.Bold = A.Blink = false;
            break;
        case SGR_BOLD:
        case SGR_UNDERLINE: A.Bold = true; break;
        case SGR_BLINK:
        case SGR_RAPID_BLINK: A.Blink = true; break;
        case SGR_REVERSE: A.Reverse = true; break;
        case SGR_CONCEALED: attr = 0; break;
        case SGR_REVERSE_OFF: A.Reverse = false; break;
        default:
            if (v >= SGR_FOREGROUND_FIRST && v <= SGR_FOREGROUND_LAST) {
                attr = static_cast<uint8_t>(bg | PC_COLOUR[v - SGR_FOREGROUND_FIRST]);
            } else if (v >= SGR_BACKGROUND_FIRST && v <= SGR_BACKGROUND_LAST) {
                attr = static_cast<uint8_t>(fg | PC_COLOUR[v - SGR_BACKGROUND_FIRST] << 4);
            }
            break;
        }
        if (A.Reverse) {
            attr = SwapNibbles(attr);
            if (A.AnsiReverseClearsBlink) attr &= static_cast<uint8_t>(~ATTR_BLINK);
        }
        if (A.Bold) attr |= ATTR_BRIGHT;
        if (A.Blink) attr |= ATTR_BLINK;
    }
    Exec().SetTextAttr(attr);
}

// A parameter's digits as a value. Five digits can exceed a 16-bit count;
// such a value stands for "very far" and is held at the largest one, which
// matches no rendition code and lies outside every window.
void ConvertParameters() {
    for (std::size_t i = 0; i < ANSI_MAX_PARAMS; ++i) {
        if (A.ParamLength[i] == 0) {
            A.Values[i] = 1;
            A.Defaulted[i] = true;
            continue;
        }
        int32_t v = 0;
        for (uint8_t k = 0; k < A.ParamLength[i]; ++k)
            v = v * 10 + (A.Params[i][k] - '0');
        A.Values[i] = static_cast<int16_t>(v > MAX_VALUE ? MAX_VALUE : v);
        A.Defaulted[i] = false;
    }
}

void Execute(uint8_t f) {
    ConvertParameters();
    int16_t& n = A.Values[0];
    if (A.Defaulted[0] && (f == 'J' || f == 'K')) n = A.AnsiStandardErase ? ERASE_TO_END : ERASE_ALL;
    if (n == 0 && (f == 'A' || f == 'B' || f == 'C' || f == 'D')) n = 1;
    const int x = Exec().WhereX(), y = Exec().WhereY();
    switch (f) {
    case 'A': GoTo(x, y - n); break;
    case 'B': GoTo(x, y + n); break;
    case 'C': GoTo(x + n, y); break;
    case 'D': GoTo(x - n, y); break;
    case 'H':
    case 'f': GoTo(A.Values[1], A.Values[0]); break;
    case 'J': EraseDisplay(n); break;
    case 'K': EraseLine(n); break;
    case 'h':
    case 'l': SetMode(n); break;
    case 'm': SelectGraphicRendition(); break;
    case 's':
        A.SavedColumn = Exec().WhereX();
        A.SavedRow = Exec().WhereY();
        break;
    case 'u': Exec().GotoXY(A.SavedColumn, A.SavedRow); break;
    default: ReplayPendingWithControls(); break;
    }
}

void WriteNormal(uint8_t b) {
    switch (b) {
    case CH_ESC: A.State = AnsiParseState::Escape; return;
    case CH_LF: {
        // A line scrolled in at the bottom comes up black, whatever the
        // background of the text above it.
        const uint8_t attr = Exec().TextAttr();
        Exec().SetTextAttr(attr & ATTR_FOREGROUND);
        Exec().WriteChar(CH_LF);
        Exec().SetTextAttr(attr);
        break;
    }
    case CH_FF: Exec().ClearWindow(); break;
    case CH_BEL: Exec().Beep(); break;
    default: {
        // A glyph in the last column wraps; the option puts the cursor back
        // at the end of the line just written. A backspace there moves left
        // and is no such write.
        const uint8_t width = Exec().WindowWidth();
        const bool last = Exec().WhereX() == width && b != CH_CR && b != CH_BS;
        Exec().WriteChar(b);
        if (last && A.AnsiStayInLastColumn) GoTo(width, Exec().WhereY() - 1);
        break;
    }
    }
    A.PendingCount = 0;
}

void WriteInSequence(uint8_t b) {
    if (IsDigit(b)) {
        const std::size_t p = A.ParamIndex - 1u;
        if (A.ParamLength[p] < ANSI_PARAM_DIGITS) A.Params[p][A.ParamLength[p]++] = static_cast<char>(b);
        A.State = AnsiParseState::Digits;
        return;
    }
    if (b == '=' || b == '?') return;
    if (b == ';') {
        if (A.State == AnsiParseState::Separator || A.ParamIndex == ANSI_MAX_PARAMS) {
            Abandon();
            return;
        }
        A.State = AnsiParseState::Separator;
        ++A.ParamIndex;
        return;
    }
    Execute(b);
    AnsiReset();
}

}  // namespace

const AnsiExecutor ANSI_CONSOLE_EXECUTOR = {
    .WriteChar = pc::console::WriteChar,
    .GotoXY = pc::console::GotoXY,
    .WhereX = pc::console::WhereX,
    .WhereY = pc::console::WhereY,
    .WindowWidth =
        [] { return static_cast<uint8_t>(pc::console::WindowRight() - pc::console::WindowLeft() + 1); },
    .TextAttr = pc::console::TextAttr,
    .SetTextAttr = pc::console::SetTextAttr,
    .ClearWindow = pc::console::ClearScreen,
    .ClearToEndOfLine = pc::console::ClearToEndOfLine,
    .SetTextMode = [](uint8_t mode) { pc::console::SetTextMode(mode); },
    .Beep = Beep,
};

void AnsiWrite(const base::Text& s) {
    for (std::size_t i = 1; i <= s.Length(); ++i)
        AnsiWriteChar(s.At(i));
}

void AnsiWriteChar(uint8_t b) {
    if (A.PendingCount < ANSI_MAX_PENDING) A.Pending[A.PendingCount++] = b;
    switch (A.State) {
    case AnsiParseState::Normal: WriteNormal(b); break;
    case AnsiParseState::Escape:
        if (b == '[') {
            A.State = AnsiParseState::Bracket;
        } else {
            Abandon();
        }
        break;
    case AnsiParseState::Bracket:
    case AnsiParseState::Separator:
    case AnsiParseState::Digits: WriteInSequence(b); break;
    }
}

void AnsiReset() {
    A.PendingCount = 0;
    for (std::size_t i = 0; i < ANSI_MAX_PARAMS; ++i) {
        A.ParamLength[i] = 0;
        A.Defaulted[i] = false;
    }
    A.ParamIndex = 1;
    A.State = AnsiParseState::Normal;
}

void InitAnsi() {
    AnsiEmulator = AnsiEmulatorRecord{};
}

}  // namespace kit
