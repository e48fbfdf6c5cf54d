/*
 * Turns colours, numbers, times and dates into text, and reaches the Shift flags, cursor, video
 * memory, files and speaker through BIOS, DOS and console calls. The text builders share a few
 * helpers: numbers pass through Decimal, which IntToText pads on the left and TwoDigits pads with
 * a zero for the time and date formats. Cursor shape changes go through SetCursorShape, which
 * remembers the last visible shape in g_screenUtils so that hiding and restoring work as a pair.
 * Text positions count from 1, and case is folded for ASCII letters only.
 */
#include "kit/screen/screen_utils.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "pc/bios/bios.h"
#include "pc/bios/console.h"
#include "pc/bios/speaker.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"

namespace kit {

// PC and ANSI colours swap bits 0 and 2 (blue and red), so PC 3 (binary 011) becomes 6 (110). The
// ninth element holds the string's closing zero.
const char ANSI_COLOUR_DIGITS[9] = "04261537";

const char* const DAY_NAMES[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

const char* const MONTH_NAMES[13] = {"",     "January", "February",  "March",   "April",    "May",     "June",
                                     "July", "August",  "September", "October", "November", "December"};

namespace {

constexpr char ESC = '\x1b';

// Interrupt 10h video services the utilities use (AH).
constexpr uint8_t INT_VIDEO = 0x10;
constexpr uint8_t VID_SET_CURSOR_TYPE = 0x01;
constexpr uint8_t VID_SET_CURSOR_POSITION = 0x02;
constexpr uint8_t VIDEO_PAGE_0 = 0;
constexpr uint8_t MODE_MONO_TEXT = 7;

// Cursor scan lines (start, end) of each shape. Bit 5 of the start line
// switches the cursor off on every adapter.
constexpr uint8_t CURSOR_OFF_BIT = 0x20;
struct CursorLines {
    char letter;
    uint8_t start;
    uint8_t end;
};
// Letters must be stored in upper case, because the search compares them with an upper-cased
// argument.
constexpr CursorLines CURSOR_SHAPES[] = {
    {'B', 0, 7},
    {'H', 4, 7},
    {'U', 6, 7},
    {'N', CURSOR_OFF_BIT, 0},
};
constexpr char SHAPE_NONE = 'N';
constexpr char SHAPE_DEFAULT = 'U';

// Longest name DOS takes in its 80-byte ASCIIZ buffers.
constexpr std::size_t MAX_DOS_NAME = 79;

// The two-tone beep.
constexpr uint16_t BEEP_HIGH_HZ = 400;
constexpr uint16_t BEEP_HIGH_MS = 150;
constexpr uint16_t BEEP_LOW_HZ = 300;
constexpr uint16_t BEEP_LOW_MS = 100;

constexpr uint8_t BLINK_COLOUR = 128;
constexpr uint8_t BRIGHT_COLOUR = 8;

struct ScreenUtilsState {
    char cursorShape = SHAPE_DEFAULT;  // the shape RestoreCursor brings back
};
ScreenUtilsState g_screenUtils;

// Bytes outside a-z, including accented letters in the upper half of a code page, come back
// unchanged.
uint8_t UpperByte(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

Text Decimal(int64_t value) {
    return Text(std::to_string(value));
}

// Right-aligned in spaces to at least width characters.
Text RightAligned(const Text& s, uint8_t width) {
    // Longer text is returned whole, not cut; leaving here also keeps the subtraction below from
    // going under zero.
    if (s.Length() >= width) return s;
    Text out = Text::Repeat(' ', width - s.Length());
    out.Append(s);
    return out;
}

}  // namespace

// Resets the remembered shape in memory only; the cursor on screen stays as it is until a cursor
// call is made.
void InitScreenUtils() {
    g_screenUtils = ScreenUtilsState{};
}

// --- ANSI colour sequences -----------------------------------------------

Text AnsiForegroundCode(uint8_t colour) {
    // Colour 142 is 128 + 8 + 6, so it gives ESC "[5;1;33": blink, bright, then the digit for 6.
    Text out;
    out += ESC;
    out += '[';
    if (colour >= BLINK_COLOUR) {
        out += "5;";
        colour = static_cast<uint8_t>(colour - BLINK_COLOUR);
    } else {
        // The 0 clears bold, blink and background left by earlier sequences, so a background has
        // to be sent after the foreground, not before it.
        out += "0;";
    }
    // Blink has to be taken off before this test: 130 arrives here as 2 and gets no "1;", whereas
    // the full value would pass as bright.
    if (colour >= BRIGHT_COLOUR) {
        out += "1;";
        colour = static_cast<uint8_t>(colour - BRIGHT_COLOUR);
    }
    out += '3';
    // Only 0-15 (plus blink) are colours; anything higher keeps its low three
    // bits rather than indexing past the digit table.
    out += ANSI_COLOUR_DIGITS[colour & 7];
    return out;
}

Text AnsiBackgroundCode(uint8_t colour, bool continuing) {
    Text out;
    // Continuing appends to an unfinished foreground code: colour 14 followed by background 1
    // reads ESC "[0;1;33;44". The closing "m" is left to the caller.
    if (continuing) {
        out += ";4";
    } else {
        out += ESC;
        out += "[4";
    }
    out += ANSI_COLOUR_DIGITS[colour & 7];
    return out;
}

// --- Keyboard, cursor and screen -----------------------------------------

bool ShiftHeld() {
    const uint8_t flags = pc::ReadByte(pc::bda::SEGMENT, pc::bda::KEYBOARD_FLAGS);
    return (flags & (pc::bios::KF_RIGHT_SHIFT | pc::bios::KF_LEFT_SHIFT)) != 0;
}

// The table search is also the validity check: an unlisted letter ends the loop with no interrupt
// made and the remembered shape untouched.
void SetCursorShape(char letter) {
    const char upper = static_cast<char>(UpperByte(static_cast<uint8_t>(letter)));
    for (const CursorLines& shape : CURSOR_SHAPES) {
        if (shape.letter != upper) continue;
        pc::Regs regs;
        regs.SetAH(VID_SET_CURSOR_TYPE);
        regs.SetCH(shape.start);
        regs.SetCL(shape.end);
        pc::Interrupt(INT_VIDEO, regs);
        // Hiding is temporary: the shape to come back to stays remembered.
        if (upper != SHAPE_NONE) g_screenUtils.cursorShape = upper;
        return;
    }
}

void HideCursor() {
    SetCursorShape(SHAPE_NONE);
}

// The remembered shape is never 'N', so this brings back a visible cursor even after several hides
// in a row. After 'b' and a hide, it sets the block again.
void RestoreCursor() {
    SetCursorShape(g_screenUtils.cursorShape);
}

// Takes 1-based positions on the whole screen, not in the text window, while the BIOS counts from
// 0. A column or row of 0 would wrap to 255.
void BiosMoveCursor(uint8_t column, uint8_t row) {
    pc::Regs regs;
    regs.SetAH(VID_SET_CURSOR_POSITION);
    regs.SetBH(VIDEO_PAGE_0);
    regs.SetDH(static_cast<uint8_t>(row - 1));
    regs.SetDL(static_cast<uint8_t>(column - 1));
    pc::Interrupt(INT_VIDEO, regs);
}

uint16_t TextVideoSegment() {
    return pc::ReadByte(pc::bda::SEGMENT, pc::bda::VIDEO_MODE) == MODE_MONO_TEXT ? pc::MONO_VIDEO_SEGMENT
                                                                                 : pc::COLOUR_VIDEO_SEGMENT;
}

void ClearWindow() {
    pc::console::ClearScreen();
}

bool FileExists(const Text& name) {
    // DOS sees the name as the ASCIIZ string its 80-byte buffer holds: at
    // most 79 characters, ending at the first zero byte.
    std::string_view path = name.View().substr(0, MAX_DOS_NAME);
    const std::size_t zero = path.find('\0');
    if (zero != std::string_view::npos) path = path.substr(0, zero);
    uint16_t attributes = 0;
    // Every DOS error counts as "not there", not just a missing file.
    if (pc::dos::GetAttributes(path, attributes) != pc::dos::Error::None) return false;
    // Directories and volume labels do not count as files; hidden, system and read-only files do.
    return (attributes & (pc::dos::ATTR_DIRECTORY | pc::dos::ATTR_VOLUME)) == 0;
}

// --- Numbers -------------------------------------------------------------

int16_t TextToInt(const Text& s) {
    // Bad characters, spaces included, and values out of range give 0, which the caller cannot
    // tell from a real "0".
    constexpr int32_t LOWEST = -32768;
    constexpr int32_t HIGHEST = 32767;
    std::size_t pos = 1;
    bool negative = false;
    if (s.At(pos) == '-' || s.At(pos) == '+') {
        negative = s.At(pos) == '-';
        ++pos;
    }
    if (pos > s.Length()) return 0;  // empty, or a sign alone
    int32_t magnitude = 0;
    for (; pos <= s.Length(); ++pos) {
        const uint8_t c = s.At(pos);
        if (c < '0' || c > '9') return 0;
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps the sum far from 32-bit overflow, however long the text
        // is. 32768 is let through here for the sake of "-32768"; a positive 32768 is refused by
        // the range test below.
        if (magnitude > HIGHEST + 1) return 0;  // cannot fit even as -32768
    }
    const int32_t value = negative ? -magnitude : magnitude;
    if (value < LOWEST || value > HIGHEST) return 0;
    return static_cast<int16_t>(value);
}

Text IntToText(int32_t value, uint8_t width) {
    return RightAligned(Decimal(value), width);
}

Text RealToText(double value, uint8_t width, uint8_t decimals) {
    // NaN and the infinities leave before the scaling and get a fixed spelling instead of the C
    // library's.
    if (std::isnan(value)) return RightAligned("Nan", width);
    if (std::isinf(value)) return RightAligned(value > 0 ? "+Inf" : "-Inf", width);
    // Halves round away from zero, as the run time's Str does; printf alone
    // would round an exact half to even. Scaled values past 2^53 have no
    // fraction left to round.
    const double scale = std::pow(10.0, decimals);
    // With two decimals, 0.125 scales to 12.5, rounds to 13 and prints as 0.13, where printf alone
    // would give 0.12.
    if (std::fabs(value) * scale < 9007199254740992.0) value = std::round(value * scale) / scale;
    // The first call only measures. The buffer gets one byte more for the closing zero, which the
    // resize then drops.
    const int needed = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    if (needed <= 0) return RightAligned("", width);
    std::string digits(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(digits.data(), digits.size(), "%.*f", decimals, value);
    digits.resize(static_cast<std::size_t>(needed));
    // A small negative value that rounds to zero is written without a sign.
    if (digits.front() == '-' && digits.find_first_not_of("-0.") == std::string::npos) digits.erase(0, 1);
    return RightAligned(Text(digits), width);
}

// --- Text ----------------------------------------------------------------

Text PadText(const Text& s, uint8_t width, uint8_t fill) {
    // The result is exactly width characters: long text loses its end, short text is filled on the
    // right.
    Text out = Copy(s, 1, width);
    while (out.Length() < width)
        out.Append(fill);
    return out;
}

Text CentreText(const Text& s, uint8_t width, uint8_t fill) {
    // Text that is too long keeps its middle: "abcdef" in width 3 starts at (6 - 3) / 2 + 1 = 2
    // and gives "bcd".
    if (s.Length() >= width) return Copy(s, (s.Length() - width) / 2 + 1, width);
    // An odd leftover goes to the right: "abc" in width 6 gets one fill character before it and
    // two after.
    const std::size_t before = (width - s.Length()) / 2;
    Text out = Text::Repeat(fill, before);
    out.Append(s);
    while (out.Length() < width)
        out.Append(fill);
    return out;
}

Text LeftText(const Text& s, uint8_t n) {
    return s.Length() >= n ? Copy(s, 1, n) : s;
}

Text UpperText(const Text& s) {
    Text out = s;
    for (std::size_t i = 1; i <= out.Length(); ++i)
        out.Set(i, UpperByte(out.At(i)));
    return out;
}

Text TwoDigits(uint16_t n) {
    // Only a single digit is padded, 7 to "07"; numbers of three or more digits keep their full
    // length.
    Text out = Decimal(n);
    if (out.Length() == 1) {
        Text padded = "0";
        padded.Append(out);
        return padded;
    }
    return out;
}

// --- Time and date -------------------------------------------------------

Text TimeText(char format) {
    // The clock is read once, so hour, minute and second belong to the same moment.
    const pc::dos::Time now = pc::dos::GetTime();
    const uint8_t hour = now.hour;
    Text hourText;
    const char* suffix = " a.m.";
    const bool twelveHour = UpperByte(static_cast<uint8_t>(format)) == 'U';
    // Hours 13-23 become 1-11, with a space keeping single digits aligned: 15:04:09 gives "
    // 3:04:09 p.m.". Noon needs no subtraction and gets its suffix in the other branch.
    if (twelveHour && hour > 12) {
        hourText = Decimal(hour - 12);
        if (hourText.Length() == 1) hourText = Text(" ") + hourText;
        suffix = " p.m.";
    } else {
        hourText = Decimal(hour);
        if (hour == 12) suffix = " p.m.";
    }
    Text out = hourText;
    out += ':';
    out += TwoDigits(now.minute);
    out += ':';
    out += TwoDigits(now.second);
    if (twelveHour) out += suffix;
    return out;
}

Text DateText(char format) {
    const pc::dos::Date today = pc::dos::GetDate();
    // Indexes from DOS are trusted only as far as the tables reach.
    const char* dayName = today.dayOfWeek < 7 ? DAY_NAMES[today.dayOfWeek] : "";
    const char* monthName = (today.month >= 1 && today.month <= 12) ? MONTH_NAMES[today.month] : "";
    const Text year = Decimal(today.year);
    // Drops the first two digits of the year, so 1996 leaves "96"; 255 simply asks for all the
    // rest.
    const Text shortYear = Copy(year, 3, 255);
    Text out;
    switch (UpperByte(static_cast<uint8_t>(format))) {
    case 'L':
        out = dayName;
        out += ' ';
        out += monthName;
        out += ' ';
        out += Decimal(today.day);
        out += ", ";
        out += year;
        break;
    case 'M':
        out = LeftText(dayName, 3);
        out += ' ';
        out += year;
        out += '-';
        out += TwoDigits(today.month);
        out += '-';
        out += TwoDigits(today.day);
        break;
    case 'U':
        out = TwoDigits(today.month);
        out += '/';
        out += TwoDigits(today.day);
        out += '/';
        out += shortYear;
        break;
    // Any letter other than L, M or U gives the short year-month-day form.
    default:
        out = shortYear;
        out += '-';
        out += TwoDigits(today.month);
        out += '-';
        out += TwoDigits(today.day);
        break;
    }
    return out;
}

// --- Sound ---------------------------------------------------------------

void Beep() {
    // The caller is held up for 150 + 100 = 250 ms. NoSound must come last, because the speaker
    // holds its tone until it is switched off.
    pc::speaker::Sound(BEEP_HIGH_HZ);
    pc::speaker::Delay(BEEP_HIGH_MS);
    pc::speaker::Sound(BEEP_LOW_HZ);
    pc::speaker::Delay(BEEP_LOW_MS);
    pc::speaker::NoSound();
}

}  // namespace kit
