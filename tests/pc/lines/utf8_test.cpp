// The ,utf8 line: its codec (the door's code page 437 as an ordinary UTF-8
// terminal needs it, and the caller's UTF-8 keys as the door reads them),
// then the codec in a line over a socket pair, below the telnet codec, and
// the binary stream of a file transfer passing it untouched.

#include "pc/lines/utf8.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pc/lines/forms.h"
#include "pc/lines/stream.h"
#include "pc/lines/telnet.h"
#include "tests/pc/lines/helpers.h"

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

// A ,utf8 line as the settings make it, on a socket pair whose far end is
// the caller's terminal.
class Utf8LineOverSocket : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        far_ = pair[1];
        const std::string text = "fd:" + std::to_string(pair[0]) + (Telnet() ? ",telnet" : "") + ",utf8";
        std::string why;
        const auto form = pc::lines::ParseLineForm(text, why);
        ASSERT_TRUE(form) << why;
        std::unique_ptr<pc::Line> made = pc::lines::MakeLine(*form, why);
        ASSERT_TRUE(made) << why;
        line_.reset(static_cast<pc::StreamLine*>(made.release()));
        ASSERT_NE(line_->Utf8(), nullptr);
        // The telnet offers the line opens with, taken up as a telnet client
        // takes them: binary both ways.
        if (Telnet()) {
            using namespace pc::telnet;
            ASSERT_EQ(line_testing::ReadFar(*line_, far_, 12).size(), 12u);
            EXPECT_EQ(DoorGets(line_testing::Bytes({TELNET_IAC, TELNET_DO, TELOPT_ECHO, TELNET_IAC, TELNET_DO,
                                                    TELOPT_SGA, TELNET_IAC, TELNET_DO, TELOPT_BINARY,
                                                    TELNET_IAC, TELNET_WILL, TELOPT_BINARY})),
                      "");
            ASSERT_TRUE(line_->Telnet()->Settled());
        }
    }
    void TearDown() override {
        line_.reset();
        close(far_);
    }
    bool Telnet() const { return GetParam(); }

    std::string CallerGets(const std::string& door, std::size_t count) {
        EXPECT_TRUE(line_testing::SendAll(*line_, door));
        return line_testing::ReadFar(*line_, far_, count);
    }
    // What the port has after the line has read `bytes` from the caller.
    std::string DoorGets(const std::string& bytes) {
        const uint64_t reads = line_->HostReads();
        line_testing::WriteAll(far_, bytes);
        EXPECT_TRUE(line_testing::PumpUntil(*line_, [&] { return line_->HostReads() > reads; }));
        return line_testing::Drain(*line_);
    }

    int far_ = -1;
    std::unique_ptr<pc::StreamLine> line_;
};

TEST_P(Utf8LineOverSocket, TheCallersTerminalGetsUtf8AndTheDoorGetsCodePage437) {
    const std::string screen = "\x1b[2J\xC9\xCD\xBB\r\n\xB3\x1b[1;33mSMASH A KEY!\xDB";
    const std::string shown = "\x1b[2J\x1b[H╔═╗\r\n│\x1b[1;33mSMASH A KEY!█";
    EXPECT_EQ(CallerGets(screen, shown.size()), shown);
    // A key's sequence split across two reads of the line is one key; on a
    // telnet link a command between its bytes is taken out first.
    EXPECT_EQ(DoorGets("\xc3"), "");
    const std::string nop = line_testing::Bytes({pc::telnet::TELNET_IAC, pc::telnet::TELNET_NOP});
    EXPECT_EQ(DoorGets(Telnet() ? nop + "\xa9x" : "\xa9x"), "\x82x");
    EXPECT_EQ(DoorGets("\xe2\x96"), "");
    EXPECT_EQ(DoorGets("\x91 "), "\xB0 ");
}

// Around a file transfer the stream is binary: every byte passes as it is
// both ways (a telnet link still escapes its FFh), and text is UTF-8 again
// afterwards.
TEST_P(Utf8LineOverSocket, ABinaryStreamPassesUntouched) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    std::string wire;
    for (char c : all)
        wire += Telnet() && c == '\xFF' ? std::string("\xFF\xFF") : std::string(1, c);

    // A sequence the caller had begun goes to the door as it came.
    EXPECT_EQ(DoorGets("\xe2\x96"), "");
    line_->SetBinary(true);
    EXPECT_EQ(line_testing::Drain(*line_), "\xe2\x96");
    EXPECT_EQ(CallerGets(all, wire.size()), wire);
    line_testing::WriteAll(far_, wire);
    EXPECT_EQ(line_testing::ReceiveCount(*line_, all.size()), all);

    line_->SetBinary(false);
    EXPECT_EQ(CallerGets("\xC9\x1b[2J", 9), "╔\x1b[2J\x1b[H");
    EXPECT_EQ(DoorGets("\xe2\x95\x94"), "\xC9");
}

INSTANTIATE_TEST_SUITE_P(Links, Utf8LineOverSocket, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "telnet" : "raw";
                         });

}  // namespace
