#include "pc/terminal/keys.h"

#include <array>

#include "base/cp437.h"
#include "pc/bios/bios.h"

namespace pc::terminal {

namespace {

using bios::MakeKey;
using Mode = KeyDecoderState::Mode;

// Scan codes of the US layout for the printable ASCII characters 20h-7Eh.
constexpr std::array<uint8_t, 95> ASCII_SCAN = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34,
    0x35, //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34,
    0x35, // 0-9 :;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
    0x18, // @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07,
    0x0C, // P-Z [\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
    0x18,                                                                                     // `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, // p-z {|}~
};

// Scan codes of the digit row (1 … =) whose Alt forms move to 78h … 83h.
constexpr uint8_t SCAN_1 = 0x02;
constexpr uint8_t SCAN_EQUALS = 0x0D;
constexpr uint8_t ALT_DIGIT_BASE = 0x78 - SCAN_1;
constexpr uint8_t SCAN_SPACE = 0x39;

struct NamedKeyCodes {
    uint16_t plain, shift, ctrl, alt;
};

// Indexed by NamedKey. Shift with the cursor and editing keys gives the
// plain code: a program tells them apart by the shift flags.
constexpr std::array<NamedKeyCodes, static_cast<std::size_t>(NamedKey::COUNT)> NAMED = {{
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}, // Enter
    {0x011B, 0x011B, 0x011B, 0x0100}, // Esc
    {0x0F09, 0x0F00, 0x9400, 0xA500}, // Tab
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00}, // Backspace
    {0x3B00, 0x5400, 0x5E00, 0x6800}, // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900}, // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00}, // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00}, // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00}, // F5
    {0x4000, 0x5900, 0x6300, 0x6D00}, // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00}, // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00}, // F8
    {0x4300, 0x5C00, 0x6600, 0x7000}, // F9
    {0x4400, 0x5D00, 0x6700, 0x7100}, // F10
    {0x8500, 0x8700, 0x8900, 0x8B00}, // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00}, // F12
    {0x4800, 0x4800, 0x8D00, 0x9800}, // Up
    {0x5000, 0x5000, 0x9100, 0xA000}, // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00}, // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00}, // Right
    {0x4700, 0x4700, 0x7700, 0x9700}, // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00}, // End
    {0x4900, 0x4900, 0x8400, 0x9900}, // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100}, // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200}, // Ins
    {0x5300, 0x5300, 0x9300, 0xA300}, // Del
}};

// Ctrl with the non-letter keys that have a control character.
struct CtrlPunct {
    uint8_t ch;
    uint16_t key;
};
constexpr CtrlPunct CTRL_PUNCT[] = {
    {'[', 0x1A1B}, {'{', 0x1A1B}, {']', 0x1B1D}, {'}', 0x1B1D}, {'\\', 0x2B1C}, {'|', 0x2B1C}, {'2', 0x0300},
    {'@', 0x0300}, {'6', 0x071E}, {'^', 0x071E}, {'-', 0x0C1F}, {'_', 0x0C1F},  {' ', 0x3920},
};

bool IsLetter(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

KeyPress Press(uint16_t key, uint8_t mods) {
    return {key, ShiftFlagsFor(mods)};
}

// --- Decoder helpers ---

void Reset(KeyDecoderState& s) {
    const int64_t t = s.lastByteUs;
    s = KeyDecoderState{};
    s.lastByteUs = t;
}

void StartSequence(KeyDecoderState& s, Mode mode) {
    const bool alt = s.alt;
    Reset(s);
    s.mode = mode;
    s.alt = alt;
}

// The modifiers of an xterm parameter (1 + bits); anything else is none.
uint8_t ModsFromParam(uint16_t p) {
    if (p < 2 || p > 16) return 0;
    uint8_t bits = static_cast<uint8_t>(p - 1);
    if (bits & MOD_META) bits = static_cast<uint8_t>((bits & ~MOD_META) | MOD_ALT);
    return bits;
}

std::optional<NamedKey> TildeKey(uint16_t n, uint8_t& mods) {
    switch (n) {
    case 1:
    case 7: return NamedKey::Home;
    case 2: return NamedKey::Ins;
    case 3: return NamedKey::Del;
    case 4:
    case 8: return NamedKey::End;
    case 5: return NamedKey::PgUp;
    case 6: return NamedKey::PgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<NamedKey>(static_cast<int>(NamedKey::F6) + n - 17);
    case 23: return NamedKey::F11;
    case 24: return NamedKey::F12;
    default: break;
    }
    // The Linux console and rxvt send Shift-F3 … Shift-F10 as F13 … F20
    // (Shift-F1 and Shift-F2 come as F11 and F12 there, indistinguishable).
    static constexpr uint16_t SHIFTED_F[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; ++i) {
        if (SHIFTED_F[i] == n) {
            mods |= MOD_SHIFT;
            return static_cast<NamedKey>(static_cast<int>(NamedKey::F3) + i);
        }
    }
    return std::nullopt;
}

// The cursor and function keys that end in a letter, for CSI and SS3 alike.
std::optional<NamedKey> LetterKey(uint8_t final) {
    switch (final) {
    case 'A': return NamedKey::Up;
    case 'B': return NamedKey::Down;
    case 'C': return NamedKey::Right;
    case 'D': return NamedKey::Left;
    case 'H': return NamedKey::Home;
    case 'F': return NamedKey::End;
    case 'P': return NamedKey::F1;
    case 'Q': return NamedKey::F2;
    case 'R': return NamedKey::F3;
    case 'S': return NamedKey::F4;
    default: return std::nullopt;
    }
}

// rxvt's lower-case arrows: Shift after CSI, Ctrl after SS3.
std::optional<NamedKey> RxvtArrow(uint8_t final) {
    switch (final) {
    case 'a': return NamedKey::Up;
    case 'b': return NamedKey::Down;
    case 'c': return NamedKey::Right;
    case 'd': return NamedKey::Left;
    default: return std::nullopt;
    }
}

// The modifier parameter of a sequence: the second one (ESC [ 1 ; 5 A), or,
// for SS3 and the old xterm forms, the only one (ESC O 5 P).
uint8_t SequenceMods(const KeyDecoderState& s, bool loneParamIsMod) {
    if (s.paramCount >= 2) return ModsFromParam(s.params[1]);
    if (s.paramCount == 1 && loneParamIsMod) return ModsFromParam(s.params[0]);
    return 0;
}

void DispatchCsi(const KeyDecoderState& s, uint8_t final, DecodedKeys& out) {
    if (s.privateMarker || s.malformed) return; // mouse, device reports, unknown forms
    uint8_t mods = s.alt ? MOD_ALT : 0;
    if (auto k = LetterKey(final)) {
        out.Add(NamedKeyPress(*k, mods | SequenceMods(s, false)));
    } else if (final == 'Z') {
        out.Add(NamedKeyPress(NamedKey::Tab, mods | MOD_SHIFT | SequenceMods(s, false)));
    } else if (auto a = RxvtArrow(final)) {
        out.Add(NamedKeyPress(*a, mods | MOD_SHIFT));
    } else if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (s.paramCount == 0) return;
        if (final == '$') mods |= MOD_SHIFT;
        if (final == '^') mods |= MOD_CTRL;
        if (final == '@') mods |= MOD_CTRL | MOD_SHIFT;
        if (auto k = TildeKey(s.params[0], mods)) out.Add(NamedKeyPress(*k, mods | SequenceMods(s, false)));
    }
}

void DispatchSs3(const KeyDecoderState& s, uint8_t final, DecodedKeys& out) {
    if (s.malformed) return;
    const uint8_t mods = static_cast<uint8_t>((s.alt ? MOD_ALT : 0) | SequenceMods(s, true));
    if (auto k = LetterKey(final)) {
        out.Add(NamedKeyPress(*k, mods));
    } else if (auto a = RxvtArrow(final)) {
        out.Add(NamedKeyPress(*a, mods | MOD_CTRL));
    } else if (final == 'M') {
        out.Add(NamedKeyPress(NamedKey::Enter, mods));
    } else if (final >= 'p' && final <= 'y') {
        out.Add(ByteKeyPress(static_cast<uint8_t>('0' + final - 'p'))); // keypad digits
    } else {
        // The keypad's operators in application mode.
        static constexpr struct {
            uint8_t final, ch;
        } KEYPAD[] = {{'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'}, {'X', '='}};
        for (const auto& k : KEYPAD)
            if (k.final == final) out.Add(ByteKeyPress(k.ch));
    }
}

// A sequence that ran out of time: ESC alone is Esc; ESC [ and ESC O alone
// were Alt-[ and Alt-O; anything longer was cut short and is dropped.
void Expire(KeyDecoderState& s, DecodedKeys& out) {
    switch (s.mode) {
    case Mode::Escape: out.Add(s.alt ? NamedKeyPress(NamedKey::Esc, MOD_ALT) : ByteKeyPress(0x1B)); break;
    case Mode::Csi:
        if (!s.sawParam && !s.alt) out.Add(*CharKeyPress('[', MOD_ALT));
        break;
    case Mode::Ss3:
        if (!s.sawParam && !s.alt) out.Add(*CharKeyPress('O', MOD_ALT));
        break;
    default: break;
    }
    Reset(s);
}

void Ground(KeyDecoderState& s, uint8_t byte, DecodedKeys& out) {
    if (byte == 0x1B) {
        Reset(s);
        s.mode = Mode::Escape;
    } else if (byte < 0x80) {
        out.Add(ByteKeyPress(byte));
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        Reset(s);
        s.mode = Mode::Utf8;
        s.utf8Length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        s.utf8Left = static_cast<uint8_t>(s.utf8Length - 1);
        s.utf8Code = static_cast<char32_t>(byte & (byte < 0xE0 ? 0x1F : byte < 0xF0 ? 0x0F : 0x07));
    }
    // Other bytes from 80h cannot start a UTF-8 character: dropped.
}

void Escape(KeyDecoderState& s, uint8_t byte, DecodedKeys& out) {
    switch (byte) {
    case '[': StartSequence(s, Mode::Csi); return;
    case 'O': StartSequence(s, Mode::Ss3); return;
    case 0x1B:
        if (!s.alt) {
            s.alt = true; // ESC ESC: Alt-Esc, or Alt with the sequence that follows
        } else {
            out.Add(NamedKeyPress(NamedKey::Esc, MOD_ALT));
            Reset(s);
            s.mode = Mode::Escape;
        }
        return;
    default: break;
    }
    if (s.alt) {
        out.Add(NamedKeyPress(NamedKey::Esc, MOD_ALT));
        Reset(s);
        Ground(s, byte, out);
        return;
    }
    Reset(s);
    if (byte >= 0x20 && byte < 0x7F) {
        out.Add(*CharKeyPress(byte, MOD_ALT));
    } else if (byte == 0x7F || byte == 0x08) {
        out.Add(NamedKeyPress(NamedKey::Backspace, MOD_ALT));
    } else if (byte == 0x0D) {
        out.Add(NamedKeyPress(NamedKey::Enter, MOD_ALT));
    } else if (byte == 0x09) {
        out.Add(NamedKeyPress(NamedKey::Tab, MOD_ALT));
    } else {
        // No Alt form: the Esc was a key of its own.
        out.Add(ByteKeyPress(0x1B));
        Ground(s, byte, out);
    }
}

// Parameter and final bytes of CSI and SS3 sequences.
void Sequence(KeyDecoderState& s, uint8_t byte, DecodedKeys& out) {
    if (byte >= '0' && byte <= '9') {
        if (s.paramCount == 0) s.paramCount = 1;
        uint16_t& p = s.params[s.paramCount - 1];
        if (p > 999) {
            s.malformed = true;
        } else {
            p = static_cast<uint16_t>(p * 10 + (byte - '0'));
        }
        s.sawParam = true;
    } else if (byte == ';' || byte == ':') {
        if (s.paramCount == 0) s.paramCount = 1;
        if (s.paramCount == KeyDecoderState::MAX_PARAMS) {
            s.malformed = true;
        } else {
            ++s.paramCount;
        }
        s.sawParam = true;
    } else if (byte >= '<' && byte <= '?') {
        s.privateMarker = true;
        s.sawParam = true;
    } else if (byte >= 0x20 && byte <= 0x2F && byte != '$') {
        s.malformed = true; // intermediates: no key of ours has them
        s.sawParam = true;
    } else if (byte == '[' && s.mode == Mode::Csi && !s.sawParam) {
        s.mode = Mode::CsiBracket; // Linux console F1-F5: ESC [ [ A … E
    } else if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
        const KeyDecoderState done = s;
        Reset(s);
        if (done.mode == Mode::Csi) {
            DispatchCsi(done, byte, out);
        } else {
            DispatchSs3(done, byte, out);
        }
    } else {
        // A control byte or a byte from 80h cuts the sequence short; the
        // byte itself still counts.
        Reset(s);
        Ground(s, byte, out);
    }
}

void Utf8(KeyDecoderState& s, uint8_t byte, DecodedKeys& out) {
    if ((byte & 0xC0) != 0x80) {
        Reset(s);
        Ground(s, byte, out);
        return;
    }
    s.utf8Code = (s.utf8Code << 6) | (byte & 0x3F);
    if (--s.utf8Left != 0) return;
    const char32_t u = s.utf8Code;
    const char32_t least = s.utf8Length == 2 ? 0x80 : s.utf8Length == 3 ? 0x800 : 0x10000;
    Reset(s);
    if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return; // overlong or no character
    // A character the PC cannot show is not a key it could type.
    if (auto c = base::UnicodeToCp437(u)) out.Add(ByteKeyPress(*c));
}

} // namespace

uint8_t ShiftFlagsFor(uint8_t mods) {
    uint8_t f = 0;
    if (mods & MOD_SHIFT) f |= bios::KF_LEFT_SHIFT;
    if (mods & MOD_CTRL) f |= bios::KF_CTRL;
    if (mods & (MOD_ALT | MOD_META)) f |= bios::KF_ALT;
    return f;
}

KeyPress NamedKeyPress(NamedKey key, uint8_t mods) {
    const NamedKeyCodes& c = NAMED[static_cast<std::size_t>(key)];
    const uint16_t code = (mods & (MOD_ALT | MOD_META)) ? c.alt
                          : (mods & MOD_CTRL)           ? c.ctrl
                          : (mods & MOD_SHIFT)          ? c.shift
                                                        : c.plain;
    return Press(code, mods);
}

std::optional<KeyPress> CharKeyPress(uint8_t ch, uint8_t mods) {
    const bool ascii = ch >= 0x20 && ch < 0x7F;
    const uint8_t scan = ascii ? ASCII_SCAN[ch - 0x20] : 0;
    if (mods & (MOD_ALT | MOD_META)) {
        if (!ascii) return std::nullopt;
        if (scan == SCAN_SPACE) return Press(MakeKey(SCAN_SPACE, ' '), mods);
        if (scan >= SCAN_1 && scan <= SCAN_EQUALS)
            return Press(MakeKey(static_cast<uint8_t>(scan + ALT_DIGIT_BASE), 0), mods);
        return Press(MakeKey(scan, 0), mods);
    }
    if (mods & MOD_CTRL) {
        if (IsLetter(ch)) return Press(MakeKey(scan, static_cast<uint8_t>(ch & 0x1F)), mods);
        for (const CtrlPunct& p : CTRL_PUNCT)
            if (p.ch == ch) return Press(p.key, mods);
        return std::nullopt;
    }
    // A control byte is a key of its own (ByteKeyPress), no character that
    // Shift changes; without a scan code it would be no key word at all.
    if (ch < 0x20 || ch == 0x7F) return std::nullopt;
    if ((mods & MOD_SHIFT) && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
    if (!ascii) return Press(MakeKey(0, ch), mods);
    return Press(MakeKey(scan, ch), mods);
}

KeyPress ByteKeyPress(uint8_t b) {
    switch (b) {
    case 0x08:
    case 0x7F: return NamedKeyPress(NamedKey::Backspace, 0);
    case 0x09: return NamedKeyPress(NamedKey::Tab, 0);
    case 0x0D: return NamedKeyPress(NamedKey::Enter, 0);
    case 0x1B: return NamedKeyPress(NamedKey::Esc, 0);
    case 0x00: return {0x0300, 0}; // Ctrl-@
    case 0x1C: return {0x2B1C, 0}; // Ctrl-backslash
    case 0x1D: return {0x1B1D, 0}; // Ctrl-]
    case 0x1E: return {0x071E, 0}; // Ctrl-^
    case 0x1F: return {0x0C1F, 0}; // Ctrl-_
    default: break;
    }
    // The other control bytes are Ctrl-letters; the terminal does not say
    // whether Ctrl was down, so no flag is claimed.
    if (b < 0x20) return {MakeKey(ASCII_SCAN['a' + b - 1 - 0x20], b), 0};
    return *CharKeyPress(b, 0);
}

DecodedKeys Next(KeyDecoderState& s, uint8_t byte, int64_t nowUs) {
    DecodedKeys out;
    if (s.mode != Mode::Ground && nowUs - s.lastByteUs >= ESC_WINDOW_US) Expire(s, out);
    s.lastByteUs = nowUs;
    switch (s.mode) {
    case Mode::Ground: Ground(s, byte, out); break;
    case Mode::Escape: Escape(s, byte, out); break;
    case Mode::Csi:
    case Mode::Ss3: Sequence(s, byte, out); break;
    case Mode::CsiBracket:
        Reset(s);
        if (byte >= 'A' && byte <= 'E') {
            out.Add(NamedKeyPress(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + byte - 'A'), 0));
        } else if (byte < 0x20 || byte >= 0x80) {
            Ground(s, byte, out);
        }
        break;
    case Mode::Utf8: Utf8(s, byte, out); break;
    }
    return out;
}

DecodedKeys Tick(KeyDecoderState& s, int64_t nowUs) {
    DecodedKeys out;
    if (s.mode != Mode::Ground && nowUs - s.lastByteUs >= ESC_WINDOW_US) Expire(s, out);
    return out;
}

} // namespace pc::terminal
