// The ,utf8 line's codec: the door's code page 437 as an ordinary UTF-8
// terminal needs it, and the caller's UTF-8 keys as the door reads them.

#include "pc/line_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pc::utf8line::Codec;

std::string Encoded(Codec& codec, const std::string& pc) {
    std::string out;
    for (char c : pc)
        codec.Encode(static_cast<uint8_t>(c), out);
    return out;
}

std::string Decoded(Codec& codec, const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        codec.Decode(static_cast<uint8_t>(c), out);
    return out;
}

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(Utf8Line, TheDoorsOutputAsAUtf8TerminalShowsIt) {
    const Case cases[] = {
        {"ASCII", "SMASH A KEY!", "SMASH A KEY!"},
        {"box and shade glyphs", "\xC9\xCD\xBB\xB0\xB1\xB2\xDB", "╔═╗░▒▓█"},
        {"letters and signs beyond ASCII", "\x82\x94\xF8\xE1\xFF", "éö°ß\u00A0"},
        {"escape sequences pass as they are", "\x1b[0;1;37m\xDB\x1b[5;10H", "\x1b[0;1;37m█\x1b[5;10H"},
        {"a screen clear homes the cursor", "\x1b[2J", "\x1b[2J\x1b[H"},
        {"other erases do not", "\x1b[J\x1b[1J\x1b[K", "\x1b[J\x1b[1J\x1b[K"},
        {"a form feed clears and homes", "\x0C", "\x1b[2J\x1b[H"},
        {"the controls the PC's screen obeys", "\r\n\x07\x08", "\r\n\x07\x08"},
        {"bytes the PC's screen draws as glyphs", "\x01\x03\x09\x1A\x7F", "☺♥○→⌂"},
        {"NUL is drawn blank", std::string(1, '\0'), " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Codec codec;
        EXPECT_EQ(Encoded(codec, c.in), c.out);
    }
}

TEST(Utf8Line, TheCallersUtf8KeysAsTheDoorReadsThem) {
    const Case cases[] = {
        {"ASCII, Enter and a cursor key", "a\r\x1b[A", "a\r\x1b[A"},
        {"two-byte letters", "\xc3\xa9\xc3\xb6", "\x82\x94"},
        {"three-byte glyphs", "\xe2\x96\x91\xe2\x95\x94", "\xB0\xC9"},
        {"a character the code page lacks is dropped", "x\xe2\x82\xacy", "xy"},
        {"a four-byte character too", "\xf0\x9f\x99\x82!", "!"},
        {"a sequence broken off goes as it came",
         "\xc3"
         "A",
         "\xc3"
         "A"},
        {"a byte that begins nothing goes as it came", "\x80\xff", "\x80\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Codec codec;
        EXPECT_EQ(Decoded(codec, c.in), c.out);
    }
}

// What the door draws and the caller types back is the same byte, for every
// byte the PC's screen draws as a glyph.
TEST(Utf8Line, EveryGlyphComesBackAsItsByte) {
    for (int b = 1; b < 256; ++b) {
        if (b == 0x07 || b == 0x08 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x1B) continue;
        SCOPED_TRACE(b);
        Codec out, in;
        EXPECT_EQ(Decoded(in, Encoded(out, std::string(1, static_cast<char>(b)))),
                  std::string(1, static_cast<char>(b)));
    }
}

// Off, around a Z-modem transfer: the stream is binary and passes untouched;
// a sequence half-read when it goes off is let go as it came.
TEST(Utf8Line, OffPassesEveryByte) {
    Codec codec;
    std::string held;
    EXPECT_EQ(Decoded(codec, "\xc3"), "");
    codec.SetOn(false, held);
    EXPECT_EQ(held, "\xc3");
    EXPECT_EQ(Encoded(codec, "\xC9\x1b[2J\x0C"), "\xC9\x1b[2J\x0C");
    EXPECT_EQ(Decoded(codec, "\xc3\xa9\x18\x18"), "\xc3\xa9\x18\x18");
    codec.SetOn(true, held);
    EXPECT_EQ(Encoded(codec, "\xC9"), "╔");
}

}  // namespace
