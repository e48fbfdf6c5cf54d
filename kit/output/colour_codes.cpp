#include "kit/output/colour_codes.h"

#include "kit/core/kit_state.h"
#include "kit/screen/screen_utils.h"

namespace kit {

using base::Text;

namespace {

constexpr char ESC = '\x1b';
constexpr uint8_t PIPE = '|';
constexpr uint8_t AT = '@';

constexpr uint8_t BLINK_COLOUR = 128;  // AnsiForegroundCode's blink marker
constexpr uint8_t BRIGHT_COLOUR = 8;
constexpr uint8_t WHITE = 15;

// Pipe code ranges.
constexpr uint8_t PIPE_FOREGROUND_LAST = 15;
constexpr uint8_t PIPE_BLINK_FIRST = 20;
constexpr uint8_t PIPE_BLINK_LAST = 35;
constexpr uint8_t PIPE_BACKGROUND_FIRST = 40;
constexpr uint8_t PIPE_BACKGROUND_LAST = 47;
constexpr uint8_t PIPE_COLOUR_STRING_BASE = 50;  // 51-54: colour strings 1-4
constexpr uint8_t PIPE_COLOUR_STRING_LAST = 54;

// @X backgrounds with entries of their own kind.
constexpr uint8_t ATX_BLINK_ROW = 8;
constexpr uint8_t ATX_SPECIAL_ROW = 9;  // 90 reset, 91-94 colour strings
constexpr uint8_t ATX_COLOUR_STRING_LAST = 4;

char AnsiDigit(uint8_t colour) {
    return ANSI_COLOUR_DIGITS[colour & 7];
}

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// A hexadecimal digit's value, or 16 when it is none.
uint8_t HexValue(uint8_t c) {
    if (IsDigit(c)) return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 16;
}

Text Foreground(uint8_t colour) {
    Text out = AnsiForegroundCode(colour);
    out += 'm';
    return out;
}

Text Background(uint8_t colour) {
    Text out = AnsiBackgroundCode(colour, false);
    out += 'm';
    return out;
}

// ESC "[" then the parameters as given, then "m".
Text Sgr(const Text& parameters) {
    Text out;
    out += ESC;
    out += '[';
    out += parameters;
    out += 'm';
    return out;
}

// "i;3d": the intensity digit and the ANSI foreground of a PC colour.
Text IntensityForeground(uint8_t colour) {
    Text out;
    out += colour >= BRIGHT_COLOUR ? '1' : '0';
    out += ";3";
    out += AnsiDigit(colour);
    return out;
}

// The scan both translators share: every code that `match` recognises at a
// marker is replaced by `replace(...)` (for an ANSI caller) or removed; every
// marker that starts no code stays as text. The result is cut to 255.
template <typename Match, typename Replace>
void TranslateCodes(Text& text, uint8_t marker, std::size_t codeLength, Match match, Replace replace) {
    const bool ansi = KitState.AnsiCaller;
    Text out;
    std::size_t start = 1;  // the first byte of the text not yet copied or consumed
    const std::size_t length = text.Length();
    for (std::size_t p = 1; p <= length; ++p) {
        if (text.At(p) != marker) continue;
        // A code needs all of its characters inside the text.
        if (p + codeLength <= length && match(text, p)) {
            out += Copy(text, start, p - start);
            if (ansi) out += replace(text, p);
            p += codeLength;
            start = p + 1;
        }
    }
    out += Copy(text, start, length + 1 - start);
    text = out;
}

}  // namespace

Text PipeCodeSequence(uint8_t value) {
    if (value <= PIPE_FOREGROUND_LAST) return Foreground(value);
    if (value >= PIPE_BLINK_FIRST && value <= PIPE_BLINK_LAST)
        return Foreground(static_cast<uint8_t>((value - PIPE_BLINK_FIRST) | BLINK_COLOUR));
    if (value >= PIPE_BACKGROUND_FIRST && value <= PIPE_BACKGROUND_LAST)
        return Background(static_cast<uint8_t>(value - PIPE_BACKGROUND_FIRST));
    if (value > PIPE_COLOUR_STRING_BASE && value <= PIPE_COLOUR_STRING_LAST)
        return KitState.HostConfig.ColourString(value - PIPE_COLOUR_STRING_BASE);
    return {};
}

Text AtXCodeSequence(uint8_t background, uint8_t foreground) {
    if (foreground > WHITE) return {};
    const uint8_t low = foreground & 7;
    Text reset;
    reset += ESC;
    reset += "[0m";
    Text blink;
    blink += ESC;
    blink += "[5m";
    Text parameters;
    switch (background) {
    case 0:
        // Reset first: the background goes back to black.
        return reset + Sgr(IntensityForeground(foreground));
    case ATX_BLINK_ROW:
        // Blinking, always in the normal intensity; 88 is the one dark grey.
        if (foreground == BRIGHT_COLOUR) return Sgr("1;30") + blink;
        parameters = "0;3";
        parameters += AnsiDigit(low);
        return Sgr(parameters) + blink;
    case ATX_SPECIAL_ROW:
        if (foreground == 0) return Sgr("00");
        if (foreground <= ATX_COLOUR_STRING_LAST) return KitState.HostConfig.ColourString(foreground);
        return {};
    default:
        if (background > ATX_SPECIAL_ROW) return {};
        // Bright white on a colour names no foreground: the reset leaves
        // light grey, which the bold makes white.
        if (foreground == WHITE) {
            parameters = "0;1";
        } else {
            parameters = IntensityForeground(foreground);
        }
        parameters += ";4";
        parameters += AnsiDigit(background);
        return Sgr(parameters);
    }
}

void TranslatePipeCodes(Text& text) {
    TranslateCodes(
        text, PIPE, 2,
        [](const Text& t, std::size_t p) {
            const uint8_t tens = t.At(p + 1);
            return tens >= '0' && tens <= '5' && IsDigit(t.At(p + 2));
        },
        [](const Text& t, std::size_t p) {
            return PipeCodeSequence(static_cast<uint8_t>((t.At(p + 1) - '0') * 10 + (t.At(p + 2) - '0')));
        });
}

void TranslateAtXCodes(Text& text) {
    TranslateCodes(
        text, AT, 3,
        [](const Text& t, std::size_t p) {
            const uint8_t x = t.At(p + 1);
            return (x == 'X' || x == 'x') && IsDigit(t.At(p + 2)) && HexValue(t.At(p + 3)) < 16;
        },
        [](const Text& t, std::size_t p) {
            return AtXCodeSequence(static_cast<uint8_t>(t.At(p + 2) - '0'), HexValue(t.At(p + 3)));
        });
}

}  // namespace kit
