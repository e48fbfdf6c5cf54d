#pragma once
// PC keys from the sysop's terminal: the BIOS key words of an enhanced
// keyboard (scan code high, character low, as interrupt 16h AH=00h returns
// them) with the shift flags a real keyboard would have shown, and a pure
// decoder that turns the bytes a terminal sends (UTF-8 text, control bytes,
// xterm, VT220 and Linux console sequences) into those keys. Time is an input
// of the decoder, so the lone-ESC window is exact in tests.

#include <cstdint>
#include <optional>

namespace pc::terminal {

// Modifier bits in the order the xterm modifier parameter uses (value - 1).
constexpr uint8_t MOD_SHIFT = 0x01;
constexpr uint8_t MOD_ALT = 0x02;
constexpr uint8_t MOD_CTRL = 0x04;
constexpr uint8_t MOD_META = 0x08; // taken as Alt: the PC has no Meta

// A key as the BIOS buffer holds it, and the shift-flag bits of 0040:0017
// (bios::KF_*) that are down while it is read.
struct KeyPress {
    uint16_t key = 0;
    uint8_t shiftFlags = 0;
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

enum class NamedKey : uint8_t {
    Enter,
    Esc,
    Tab,
    Backspace,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PgUp,
    PgDn,
    Ins,
    Del,
    COUNT
};

// The shift-flag bits for a set of modifiers.
uint8_t ShiftFlagsFor(uint8_t mods);
// A named key with modifiers; Alt decides the code before Ctrl, Ctrl before
// Shift (the shift flags carry all of them).
KeyPress NamedKeyPress(NamedKey key, uint8_t mods);
// A PC character typed with modifiers: Alt gives the Alt form of its key
// (letters, digits, punctuation), Ctrl the control character of letters and
// the few other keys that have one; nothing when the PC keyboard has no such
// key (Alt with a non-ASCII character, Ctrl with most punctuation) and for a
// control byte, which is a key of its own (ByteKeyPress).
std::optional<KeyPress> CharKeyPress(uint8_t pcChar, uint8_t mods);
// One PC byte typed on its own: printable characters with their key's scan
// code, control bytes as the keys that send them (CR Enter, 08h and 7Fh
// Backspace, 09h Tab, 1Bh Esc, others Ctrl-letters), bytes from 80h with scan
// code 0 as the keypad's Alt-number entry gives them.
KeyPress ByteKeyPress(uint8_t pcByte);

// --- Decoder ---------------------------------------------------------------

// How long a pending ESC (or an unfinished sequence) waits for its next byte,
// in host microseconds. Terminals send a whole sequence in one write, so this
// only has to cover scheduling delays, while a sysop's Esc still feels
// immediate.
constexpr int64_t ESC_WINDOW_US = 50000;

struct KeyDecoderState {
    enum class Mode : uint8_t { Ground, Escape, Csi, CsiBracket, Ss3, Utf8 };
    static constexpr int MAX_PARAMS = 4;

    Mode mode = Mode::Ground;
    bool alt = false;           // ESC ESC: the sequence that follows has Alt
    bool privateMarker = false; // CSI < = > ?: a report, not a key
    bool malformed = false;     // too many parameters or digits, or intermediates
    bool sawParam = false;      // anything after ESC [ or ESC O
    uint8_t paramCount = 0;
    uint16_t params[MAX_PARAMS] = {};
    uint8_t utf8Left = 0;
    uint8_t utf8Length = 0;
    char32_t utf8Code = 0;
    int64_t lastByteUs = 0;
};

// What one step gives: at most two keys (an ESC given up on, then the byte
// that ended it).
struct DecodedKeys {
    uint8_t count = 0;
    KeyPress keys[2];
    void Add(KeyPress k) { keys[count++] = k; }
};

// The next byte from the terminal, read at host time nowUs.
DecodedKeys Next(KeyDecoderState& state, uint8_t byte, int64_t nowUs);
// Time passed without a byte: a pending ESC becomes Esc once the window has
// run out (ESC [ and ESC O become Alt-[ and Alt-O), an unfinished sequence is
// dropped.
DecodedKeys Tick(KeyDecoderState& state, int64_t nowUs);
// True while a byte is expected (so the caller knows Tick has work to do).
inline bool Pending(const KeyDecoderState& state) {
    return state.mode != KeyDecoderState::Mode::Ground;
}

} // namespace pc::terminal
