// The terminal's key decoder: byte sequences of xterm, VT220, rxvt and the
// Linux console to BIOS key words and shift flags, with the time of every
// byte given, so the lone-ESC window is pinned to the microsecond.

#include "pc/terminal/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/bios/bios.h"

namespace pc::terminal {

void PrintTo(const KeyPress& k, std::ostream* os) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X/%02X", k.key, k.shiftFlags);
    *os << buf;
}

namespace {

constexpr uint8_t S = bios::KF_LEFT_SHIFT;
constexpr uint8_t C = bios::KF_CTRL;
constexpr uint8_t A = bios::KF_ALT;
constexpr int64_t T0 = 1000000;

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char buf[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

void Collect(const DecodedKeys& d, std::vector<KeyPress>& out) {
    for (int i = 0; i < d.count; ++i)
        out.push_back(d.keys[i]);
}

// Feeds the bytes stepUs apart from T0, then lets the window run out.
std::vector<KeyPress> Decode(const std::string& bytes, int64_t stepUs) {
    KeyDecoderState s;
    std::vector<KeyPress> out;
    int64_t t = T0;
    for (unsigned char c : bytes) {
        Collect(Next(s, c, t), out);
        t += stepUs;
    }
    Collect(Tick(s, t + ESC_WINDOW_US), out);
    EXPECT_FALSE(Pending(s));
    return out;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<KeyPress> keys;
};

const std::vector<DecodeCase> DECODE_CASES = {
    // Plain bytes.
    {"letter", "a", {{0x1E61, 0}}},
    {"capital", "A", {{0x1E41, 0}}},
    {"digit and punctuation", "1/", {{0x0231, 0}, {0x352F, 0}}},
    {"space", " ", {{0x3920, 0}}},
    {"enter", "\r", {{0x1C0D, 0}}},
    {"backspace DEL", "\x7f", {{0x0E08, 0}}},
    {"backspace BS", "\x08", {{0x0E08, 0}}},
    {"tab", "\t", {{0x0F09, 0}}},
    {"ctrl-a", "\x01", {{0x1E01, 0}}},
    {"ctrl-z", "\x1a", {{0x2C1A, 0}}},
    {"ctrl-j", "\n", {{0x240A, 0}}},
    {"ctrl-@", std::string(1, '\0'), {{0x0300, 0}}},
    {"shift-tab", "\x1b[Z", {{0x0F00, S}}},
    // Function keys in the three families.
    {"F1 ss3", "\x1bOP", {{0x3B00, 0}}},
    {"F4 ss3", "\x1bOS", {{0x3E00, 0}}},
    {"F1 vt220", "\x1b[11~", {{0x3B00, 0}}},
    {"F1 linux", "\x1b[[A", {{0x3B00, 0}}},
    {"F5 linux", "\x1b[[E", {{0x3F00, 0}}},
    {"F5", "\x1b[15~", {{0x3F00, 0}}},
    {"F6", "\x1b[17~", {{0x4000, 0}}},
    {"F10", "\x1b[21~", {{0x4400, 0}}},
    {"F11", "\x1b[23~", {{0x8500, 0}}},
    {"F12", "\x1b[24~", {{0x8600, 0}}},
    {"shift-F1 xterm", "\x1b[1;2P", {{0x5400, S}}},
    {"shift-F1 old xterm", "\x1bO2P", {{0x5400, S}}},
    {"ctrl-F1", "\x1b[1;5P", {{0x5E00, C}}},
    {"alt-F1", "\x1b[1;3P", {{0x6800, A}}},
    {"shift-F5", "\x1b[15;2~", {{0x5800, S}}},
    {"alt-F10", "\x1b[21;3~", {{0x7100, A}}},
    {"shift-F11", "\x1b[23;2~", {{0x8700, S}}},
    {"ctrl-F11", "\x1b[23;5~", {{0x8900, C}}},
    {"alt-F11", "\x1b[23;3~", {{0x8B00, A}}},
    {"ctrl-F12", "\x1b[24;5~", {{0x8A00, C}}},
    {"shift-F3 linux", "\x1b[25~", {{0x5600, S}}},
    {"shift-F10 linux", "\x1b[34~", {{0x5D00, S}}},
    // Cursor and editing keys.
    {"up", "\x1b[A", {{0x4800, 0}}},
    {"up application", "\x1bOA", {{0x4800, 0}}},
    {"down", "\x1b[B", {{0x5000, 0}}},
    {"right", "\x1b[C", {{0x4D00, 0}}},
    {"left", "\x1b[D", {{0x4B00, 0}}},
    {"home", "\x1b[H", {{0x4700, 0}}},
    {"end", "\x1b[F", {{0x4F00, 0}}},
    {"home vt220", "\x1b[1~", {{0x4700, 0}}},
    {"end vt220", "\x1b[4~", {{0x4F00, 0}}},
    {"ins", "\x1b[2~", {{0x5200, 0}}},
    {"del", "\x1b[3~", {{0x5300, 0}}},
    {"pgup", "\x1b[5~", {{0x4900, 0}}},
    {"pgdn", "\x1b[6~", {{0x5100, 0}}},
    {"shift-up", "\x1b[1;2A", {{0x4800, S}}},
    {"shift-pgdn", "\x1b[6;2~", {{0x5100, S}}},
    {"shift-ins", "\x1b[2;2~", {{0x5200, S}}},
    {"shift-end", "\x1b[1;2F", {{0x4F00, S}}},
    {"ctrl-left", "\x1b[1;5D", {{0x7300, C}}},
    {"ctrl-right", "\x1b[1;5C", {{0x7400, C}}},
    {"ctrl-home", "\x1b[1;5H", {{0x7700, C}}},
    {"ctrl-end", "\x1b[1;5F", {{0x7500, C}}},
    {"ctrl-pgup", "\x1b[5;5~", {{0x8400, C}}},
    {"ctrl-pgdn", "\x1b[6;5~", {{0x7600, C}}},
    {"alt-up", "\x1b[1;3A", {{0x9800, A}}},
    {"ctrl-shift-up", "\x1b[1;6A", {{0x8D00, S | C}}},
    {"meta-up as alt", "\x1b[1;9A", {{0x9800, A}}},
    {"shift-up rxvt", "\x1b[a", {{0x4800, S}}},
    {"ctrl-left rxvt", "\x1bOd", {{0x7300, C}}},
    {"shift-ins rxvt", "\x1b[2$", {{0x5200, S}}},
    {"ctrl-pgup rxvt", "\x1b[5^", {{0x8400, C}}},
    {"keypad enter", "\x1bOM", {{0x1C0D, 0}}},
    // Alt as ESC in front.
    {"alt-c",
     "\x1b"
     "c",
     {{0x2E00, A}}},
    {"alt-shift-c",
     "\x1b"
     "C",
     {{0x2E00, A}}},
    {"alt-q", "\x1bq", {{0x1000, A}}},
    {"alt-1",
     "\x1b"
     "1",
     {{0x7800, A}}},
    {"alt-0",
     "\x1b"
     "0",
     {{0x8100, A}}},
    {"alt-minus", "\x1b-", {{0x8200, A}}},
    {"alt-backspace", "\x1b\x7f", {{0x0E00, A}}},
    {"alt-enter", "\x1b\r", {{0x1C00, A}}},
    {"alt with a sequence", "\x1b\x1b[A", {{0x9800, A}}},
    {"alt-esc", "\x1b\x1b", {{0x0100, A}}},
    {"esc then a control byte", "\x1b\x01", {{0x011B, 0}, {0x1E01, 0}}},
    // A sequence alone at the end of input.
    {"lone esc", "\x1b", {{0x011B, 0}}},
    {"lone esc [ is alt-[", "\x1b[", {{0x1A00, A}}},
    {"lone esc O is alt-O", "\x1bO", {{0x1800, A}}},
    // UTF-8 to code page 437.
    {"e acute", "\xc3\xa9", {{0x0082, 0}}},
    {"light shade", "\xe2\x96\x91", {{0x00B0, 0}}},
    {"sharp s", "\xc3\x9f", {{0x00E1, 0}}},
    {"text around utf-8", "a\xc3\xa9z", {{0x1E61, 0}, {0x0082, 0}, {0x2C7A, 0}}},
    {"no pc glyph (euro)", "\xe2\x82\xac", {}},
    {"four-byte emoji", "\xf0\x9f\x98\x80", {}},
    {"stray byte", "\xff", {}},
    {"overlong slash", "\xc0\xaf", {}},
    {"overlong three bytes", "\xe0\x80\xaf", {}},
    {"truncated then ascii",
     "\xc3"
     "a",
     {{0x1E61, 0}}},
    // What is not a key is swallowed, and what follows still counts.
    {"mouse report", "\x1b[<0;10;5Mx", {{0x2D78, 0}}},
    {"device attributes", "\x1b[?1;2cx", {{0x2D78, 0}}},
    {"focus in", "\x1b[I", {}},
    {"unknown tilde key", "\x1b[99~", {}},
    {"too many digits", "\x1b[123456~", {}},
    {"too many parameters", "\x1b[1;2;3;4;5A", {}},
    {"intermediate byte", "\x1b[1 A", {}},
    {"sequence cut by enter", "\x1b[1\r", {{0x1C0D, 0}}},
    {"sequence cut by esc", "\x1b[1\x1b[B", {{0x5000, 0}}},
};

TEST(TerminalKeyDecoder, TableAtOnceAndByteByByte) {
    for (const DecodeCase& c : DECODE_CASES) {
        SCOPED_TRACE(::testing::Message() << "case \"" << c.name << "\" bytes " << Escaped(c.bytes));
        EXPECT_EQ(Decode(c.bytes, 0), c.keys) << "all bytes at one time";
        // Within the window between bytes, a split sequence decodes the same.
        EXPECT_EQ(Decode(c.bytes, ESC_WINDOW_US - 1), c.keys)
            << "one byte just inside the window after another";
    }
}

TEST(TerminalKeyDecoder, ByteAfterEscAtTheWindowBoundary) {
    struct Row {
        int64_t gapUs;
        std::vector<KeyPress> keys;
    };
    const Row rows[] = {
        {ESC_WINDOW_US - 1, {{0x2D00, A}}},          // Alt-X
        {ESC_WINDOW_US, {{0x011B, 0}, {0x2D78, 0}}}, // Esc, then x
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "gap " << r.gapUs << " us");
        KeyDecoderState s;
        std::vector<KeyPress> out;
        Collect(Next(s, 0x1B, T0), out);
        Collect(Next(s, 'x', T0 + r.gapUs), out);
        EXPECT_EQ(out, r.keys);
        EXPECT_FALSE(Pending(s));
    }
}

TEST(TerminalKeyDecoder, LoneEscIsGivenWhenTheWindowRunsOut) {
    KeyDecoderState s;
    EXPECT_EQ(Next(s, 0x1B, T0).count, 0);
    EXPECT_TRUE(Pending(s));
    EXPECT_EQ(Tick(s, T0 + ESC_WINDOW_US - 1).count, 0);
    EXPECT_TRUE(Pending(s));
    const DecodedKeys d = Tick(s, T0 + ESC_WINDOW_US);
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.keys[0], (KeyPress{0x011B, 0}));
    EXPECT_FALSE(Pending(s));
    EXPECT_EQ(Tick(s, T0 + 10 * ESC_WINDOW_US).count, 0);
}

TEST(TerminalKeyDecoder, WindowCountsFromTheLastByte) {
    // Slow bytes each within the window keep a sequence together, however
    // long it takes in all.
    EXPECT_EQ(Decode("\x1b[1;2A", ESC_WINDOW_US - 1), (std::vector<KeyPress>{{0x4800, S}}));
    // A sequence left unfinished is dropped; the next byte is a key of its own.
    KeyDecoderState s;
    std::vector<KeyPress> out;
    for (char c : std::string("\x1b[1;"))
        Collect(Next(s, static_cast<uint8_t>(c), T0), out);
    Collect(Tick(s, T0 + ESC_WINDOW_US), out);
    Collect(Next(s, 'A', T0 + ESC_WINDOW_US + 1), out);
    EXPECT_EQ(out, (std::vector<KeyPress>{{0x1E41, 0}}));
}

TEST(TerminalKeyTables, ModifiedKeysFollowThePcKeyboard) {
    // The forms the toolkit folds: every F-key with each modifier, Alt with
    // every letter and digit.
    for (int i = 0; i < 10; ++i) {
        const auto f = static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + i);
        SCOPED_TRACE(::testing::Message() << "F" << i + 1);
        EXPECT_EQ(NamedKeyPress(f, 0).key, (0x3B + i) << 8);
        EXPECT_EQ(NamedKeyPress(f, MOD_SHIFT).key, (0x54 + i) << 8);
        EXPECT_EQ(NamedKeyPress(f, MOD_CTRL).key, (0x5E + i) << 8);
        EXPECT_EQ(NamedKeyPress(f, MOD_ALT).key, (0x68 + i) << 8);
    }
    const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const uint8_t first[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            const char ch = rows[r][i];
            SCOPED_TRACE(::testing::Message() << "letter " << ch);
            const uint8_t scan = static_cast<uint8_t>(first[r] + i);
            EXPECT_EQ(CharKeyPress(static_cast<uint8_t>(ch), MOD_ALT),
                      (KeyPress{static_cast<uint16_t>(scan << 8), A}));
            // Ctrl-H, Ctrl-I and Ctrl-M keep their letter's scan code here;
            // the bytes 08h, 09h and 0Dh are Backspace, Tab and Enter.
            EXPECT_EQ(CharKeyPress(static_cast<uint8_t>(ch), MOD_CTRL),
                      (KeyPress{static_cast<uint16_t>((scan << 8) | (ch & 0x1F)), C}));
            EXPECT_EQ(ByteKeyPress(static_cast<uint8_t>(ch)).key, (scan << 8) | ch);
        }
    }
    const char digits[] = "1234567890";
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(::testing::Message() << "Alt-" << digits[i]);
        EXPECT_EQ(CharKeyPress(static_cast<uint8_t>(digits[i]), MOD_ALT)->key, (0x78 + i) << 8);
    }
    // Keys the PC keyboard has no such form of.
    EXPECT_FALSE(CharKeyPress(0x82, MOD_ALT));
    EXPECT_FALSE(CharKeyPress(';', MOD_CTRL));
    // Control bytes are keys of their own, not characters Shift changes.
    EXPECT_FALSE(CharKeyPress(0x1D, MOD_SHIFT));
    EXPECT_FALSE(CharKeyPress(0x7F, MOD_SHIFT));
}

} // namespace

} // namespace pc::terminal
