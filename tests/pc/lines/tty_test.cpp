// The serial tty line. A pseudo-terminal pair stands in for the serial
// device: the line opens the slave as its tty and the test holds the master.
// A pty carries the speed, the stop bits and the odd and stick parity bits to
// the far side, and the parity marking of FFh. It does not carry the data
// size or the parity enable (Linux forces CS8 without PARENB on a pty), has no
// modem lines (TIOCMGET fails), no real break and no parity or framing
// errors; those are covered by the tables of the mode mapping and the
// decoder.

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>

#include "pc/lines/tty.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/serial/uart_registers.h"
#include "tests/pc/lines/helpers.h"
#include "tests/support/support.h"

namespace {

using namespace line_testing;
using pc::MarkedByte;

std::string Show(const std::vector<MarkedByte>& bytes) {
    std::string out;
    char buf[16];
    for (const MarkedByte& m : bytes) {
        std::snprintf(buf, sizeof buf, "%02X/%02X ", m.value, m.errors);
        out += buf;
    }
    return out;
}

std::vector<MarkedByte> DecodeAll(pc::ParmrkDecoder& decoder, const std::string& in, uint8_t markError) {
    std::vector<MarkedByte> out;
    decoder.Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), markError, out);
    return out;
}

TEST(ParmrkDecoder, Marks) {
    struct Case {
        const char* name;
        std::string in;
        uint8_t markError;
        std::vector<MarkedByte> out;
    };
    const Case cases[] = {
        {"plain bytes", "ab", pc::LINE_ERROR_PARITY, {{'a', 0}, {'b', 0}}},
        {"FFh FFh is a real FFh", Bytes({0xFF, 0xFF, 'a'}), pc::LINE_ERROR_PARITY, {{0xFF, 0}, {'a', 0}}},
        {"FFh 00h X is X with a parity error",
         Bytes({'a', 0xFF, 0, 'X'}),
         pc::LINE_ERROR_PARITY,
         {{'a', 0}, {'X', pc::LINE_ERROR_PARITY}}},
        {"without parity the mark is a framing error",
         Bytes({0xFF, 0, 'X'}),
         pc::LINE_ERROR_FRAMING,
         {{'X', pc::LINE_ERROR_FRAMING}}},
        {"FFh 00h 00h is a break",
         Bytes({0xFF, 0, 0, 'a'}),
         pc::LINE_ERROR_PARITY,
         {{0, pc::LINE_ERROR_BREAK}, {'a', 0}}},
        {"an FFh in error", Bytes({0xFF, 0, 0xFF}), pc::LINE_ERROR_PARITY, {{0xFF, pc::LINE_ERROR_PARITY}}},
        {"a plain NUL", Bytes({0, 'a'}), pc::LINE_ERROR_PARITY, {{0, 0}, {'a', 0}}},
        {"FFh before anything else keeps both",
         Bytes({0xFF, 'a'}),
         pc::LINE_ERROR_PARITY,
         {{0xFF, 0}, {'a', 0}}},
    };
    for (const Case& c : cases) {
        pc::ParmrkDecoder decoder;
        EXPECT_EQ(Show(DecodeAll(decoder, c.in, c.markError)), Show(c.out)) << "case: " << c.name;
    }
}

TEST(ParmrkDecoder, SplitAtEveryBoundaryDecodesTheSame) {
    const std::string in =
        Bytes({'a', 0xFF, 0xFF, 0xFF, 0, 'X', 0xFF, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 'z'});
    pc::ParmrkDecoder whole;
    const std::string expected = Show(DecodeAll(whole, in, pc::LINE_ERROR_PARITY));
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        pc::ParmrkDecoder decoder;
        std::vector<MarkedByte> out = DecodeAll(decoder, in.substr(0, cut), pc::LINE_ERROR_PARITY);
        const std::vector<MarkedByte> rest = DecodeAll(decoder, in.substr(cut), pc::LINE_ERROR_PARITY);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(Show(out), expected) << "cut at " << cut;
    }
}

TEST(TtySpeed, NearestStandardSpeed) {
    const std::pair<uint32_t, speed_t> cases[] = {
        {300, B300},          {2400, B2400}, {9600, B9600},  {115200, B115200},  {115200 / 7, B19200},
        {115200 / 3, B38400}, {1, B50},      {14400, B9600}, {4000000, B921600},
    };
    for (const auto& [baud, speed] : cases)
        EXPECT_EQ(pc::NearestSpeed(baud), speed) << baud << " bps";
}

// A pty pair whose slave the line opens as its serial device.
struct FakeSerial {
    int master = -1, slave = -1;
    std::string path;
    FakeSerial() {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        path = ttyname(slave);
    }
    ~FakeSerial() {
        close(master);
        close(slave);
    }
    termios Modes() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

struct FormatCase {
    uint32_t baud;
    uint8_t parity, dataBits, stopBits;
    speed_t speed;
    tcflag_t size, parityFlags;
    bool twoStops;
};

const FormatCase FORMATS[] = {
    {9600, pc::LINE_PARITY_NONE, 8, 1, B9600, CS8, 0, false},
    {2400, pc::LINE_PARITY_EVEN, 7, 2, B2400, CS7, PARENB, true},
    {300, pc::LINE_PARITY_ODD, 7, 1, B300, CS7, PARENB | PARODD, false},
    {19200, pc::LINE_PARITY_MARK, 8, 1, B19200, CS8, PARENB | PARODD | CMSPAR, false},
    {38400, pc::LINE_PARITY_SPACE, 6, 1, B38400, CS6, PARENB | CMSPAR, false},
    {1200, 2, 5, 2, B1200, CS5, 0, true}, // enable bit clear: no parity
};

std::string Row(const FormatCase& c) {
    return std::to_string(c.baud) + " bps parity " + std::to_string(c.parity);
}

TEST(TtyModes, LineFormatMapping) {
    for (const FormatCase& c : FORMATS) {
        termios t{};
        cfmakeraw(&t);
        t.c_cflag |= PARENB | PARODD | CMSPAR | CSTOPB; // whatever was there goes
        pc::ApplyLineFormat(t, c.baud, c.parity, c.dataBits, c.stopBits);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << Row(c);
        EXPECT_EQ(cfgetispeed(&t), c.speed) << Row(c);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << Row(c);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags) << Row(c);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << Row(c);
    }
    // A zero rate keeps the speed rather than hang up.
    termios t{};
    cfsetospeed(&t, B1200);
    pc::ApplyLineFormat(t, 0, pc::LINE_PARITY_NONE, 8, 1);
    EXPECT_EQ(cfgetospeed(&t), B1200);
}

TEST(TtyLine, LineFormatReachesTheDevice) {
    FakeSerial serial;
    std::string error;
    auto line = pc::TtyLine::Open(serial.path, error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->Describe(), "tty " + serial.path);
    const termios raw = serial.Modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (PARMRK | INPCK), static_cast<tcflag_t>(PARMRK | INPCK));
    EXPECT_EQ(raw.c_iflag & (ISTRIP | IGNPAR | BRKINT | IGNBRK | IXON), 0u);
    EXPECT_NE(raw.c_cflag & CLOCAL, 0u);
    for (const FormatCase& c : FORMATS) {
        line->SetLineFormat(c.baud, c.parity, c.dataBits, c.stopBits);
        const termios t = serial.Modes();
        EXPECT_EQ(cfgetospeed(&t), c.speed) << Row(c);
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityFlags & (PARODD | CMSPAR)) << Row(c);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << Row(c);
    }
}

TEST(TtyLine, BytesPassAndFFhSurvivesTheMarking) {
    FakeSerial serial;
    termios before = serial.Modes();
    std::string error;
    auto line = pc::TtyLine::Open(serial.path, error);
    ASSERT_TRUE(line) << error;
    // The kernel doubles the FFh for the marking; the line undoes it.
    const std::string in = Bytes({'a', 0xFF, 0, 'X', 0xFF, 0xFF, '\r', '\n'});
    WriteAll(serial.master, in);
    std::string got;
    ASSERT_TRUE(PumpUntil(*line, [&] {
        uint8_t b, e;
        while (line->Receive(b, e)) {
            EXPECT_EQ(e, 0) << "byte " << got.size();
            got += static_cast<char>(b);
        }
        return got.size() >= in.size();
    }));
    EXPECT_EQ(got, in);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    ASSERT_TRUE(SendAll(*line, all));
    EXPECT_EQ(ReadFar(*line, serial.master, all.size()), all);

    // No modem lines on a pty: up while open, like a three-wire cable, and
    // driving DTR, RTS and break neither fails nor blocks.
    EXPECT_FALSE(line->HasModemLines());
    EXPECT_EQ((line->Inputs()), (pc::ModemInputs{true, true, false, true}));
    line->SetDtr(true);
    line->SetRts(true);
    line->SetBreak(true);
    line->SetBreak(false);
    line->SetDtr(false);
    EXPECT_TRUE(line->Connected()) << "a tty stays open on DTR drop; the modem hangs up";

    line->Close();
    const termios after = serial.Modes();
    EXPECT_EQ(after.c_iflag, before.c_iflag) << "modes put back";
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "modes put back";
}

TEST(TtyLine, MissingOrWrongDevice) {
    struct Case {
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {"/dev/zarnex-no-such-tty", "cannot open /dev/zarnex-no-such-tty: No such file or directory"},
        {"/dev/null", "/dev/null is not a terminal"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(pc::TtyLine::Open(c.path, error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
}

// A burst that waited in the host's buffer while the machine slept comes
// over the virtual wire from when the line got it, at the line's rate, and
// only as fast as the receiver has room: a 16550A read by a polling program
// loses none of it (it used to be dated from the last moment the chip saw
// the line empty, and overran the FIFO in one step).
class TtyPort : public testing_support::SimulatedMachine {};

TEST_F(TtyPort, BurstAfterTheMachineSleptArrivesWhole) {
    using namespace pc::uart;
    constexpr uint16_t COM1 = 0x3F8;
    FakeSerial serial;
    settings.com[0] = "tty:" + serial.path;
    Reboot();
    pc::Out(COM1 + 2, FCR_ENABLE | FCR_TRIGGER_14);
    for (int i = 0; i < 5; ++i)
        pc::Idle();
    Clock().Advance(2000000);
    std::string sent;
    for (int i = 0; i < 512; ++i)
        sent += static_cast<char>('a' + i % 26);
    WriteAll(serial.master, sent);
    std::string got;
    uint8_t errors = 0;
    // Safety net only: the loop ends when everything came.
    for (int polls = 0; got.size() < sent.size() && polls < 200000; ++polls) {
        const uint8_t lsr = pc::In(COM1 + 5);
        errors |= lsr & LSR_ERRORS;
        if (lsr & LSR_DATA_READY) {
            got += static_cast<char>(pc::In(COM1));
        } else {
            pc::Idle();
        }
    }
    EXPECT_EQ(errors & LSR_OVERRUN, 0);
    EXPECT_EQ(got, sent);
}

} // namespace
