// Z-modem framing on a real port: what the escaper, the header writers and
// the subpacket writer put on the line, read back by the tests' own decoder
// with bit-by-bit CRCs; and the header parser fed by the UART the way a
// receiver's bytes arrive, whole or a byte at a time.

#include <gtest/gtest.h>

#include <random>

#include "transfer_fixture.h"

namespace transfer_testing {
namespace {

using namespace transfer;
using zmodem_testing::Event;
using zmodem_testing::Kind;
using zmodem_testing::StreamDecoder;

class ZmodemFraming : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        z_ = &Build();
    }

    // What the port has put on the line so far.
    std::string Sent() {
        std::string out;
        for (int i = 0; i < 10000 && (Port().OutCount > 0 || i < 4); ++i)
            pc::Idle();
        for (int i = 0; i < 8; ++i)
            pc::Idle();
        return Far().FarRead();
    }

    // Bytes from the receiver, moved all the way into the port's input ring.
    void Deliver(const std::string& bytes) {
        const uint16_t target = static_cast<uint16_t>(Port().InCount + bytes.size());
        Far().FarWrite(bytes);
        for (int i = 0; i < 100000 && Port().InCount < target; ++i)
            pc::Idle();
        ASSERT_EQ(Port().InCount, target) << "bytes did not arrive";
    }

    // Parses what has been delivered; the header's status.
    uint16_t Parse() {
        ZmReceiveHeader(*z_);
        const uint16_t status = comm::CommStatus;
        if (z_->HeaderState == ZH_COMPLETE) z_->HeaderState = ZH_SEEK_PAD;
        return status;
    }
};

// --- Escaping ---------------------------------------------------------------

struct EscapeRow {
    const char* name;
    uint8_t byte;
    uint8_t lastSent;
    bool escapeControls;
    std::string expected;
};

std::string Z(uint8_t c) {
    return std::string{static_cast<char>(ZDLE), static_cast<char>(c)};
}
std::string B(uint8_t c) {
    return std::string(1, static_cast<char>(c));
}

TEST_F(ZmodemFraming, EscapesEachByteByItsRule) {
    const EscapeRow rows[] = {
        {"plain letter", 'A', 0, false, B('A')},
        {"ZDLE", 0x18, 0, false, Z(0x58)},
        {"0x98 goes bare", 0x98, 0, false, B(0x98)},
        {"XON", 0x11, 0, false, Z(0x51)},
        {"XOFF", 0x13, 0, false, Z(0x53)},
        {"XON with bit 7", 0x91, 0, false, Z(0xD1)},
        {"XOFF with bit 7", 0x93, 0, false, Z(0xD3)},
        {"DLE", 0x10, 0, false, Z(0x50)},
        {"DLE with bit 7", 0x90, 0, false, Z(0xD0)},
        {"CR after @", 0x0D, '@', false, Z(0x4D)},
        {"CR with bit 7 after @", 0x8D, '@', false, Z(0xCD)},
        {"CR after 0xC0", 0x0D, 0xC0, false, Z(0x4D)},
        {"CR after anything else", 0x0D, 'A', false, B(0x0D)},
        {"CR with bit 7 after anything else", 0x8D, 'A', false, B(0x8D)},
        {"other control", 0x01, 0, false, B(0x01)},
        {"control with ESCCTL", 0x01, 0, true, Z(0x41)},
        {"CR with ESCCTL", 0x0D, 'A', true, Z(0x4D)},
        {"0x9F with ESCCTL", 0x9F, 0, true, Z(0xDF)},
        {"0x20 with ESCCTL", 0x20, 0, true, B(0x20)},
        {"0x7F is never escaped", 0x7F, 0, true, B(0x7F)},
        {"0xFF is never escaped", 0xFF, 0, true, B(0xFF)},
    };
    for (const EscapeRow& row : rows) {
        SCOPED_TRACE(row.name);
        z_->EscapeControls = row.escapeControls;
        z_->LastSent = row.lastSent;
        uint8_t out[2] = {};
        const uint8_t n = ZmEscapeByte(*z_, row.byte, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), row.expected);
        z_->LastSent = row.lastSent;
        ZmSendEscaped(*z_, row.byte);
        EXPECT_EQ(Sent(), row.expected);
    }
}

// The "@" rule looks at the byte that went on the line, so a CR right after
// an escaped byte whose second half is "@" is escaped too (XOFF-free data
// never needs it, but 0x00 under ESCCTL escapes to ZDLE "@").
TEST_F(ZmodemFraming, CrAfterAnAtThatWasItselfAnEscapeIsEscaped) {
    z_->EscapeControls = false;
    z_->LastSent = 0;
    const uint8_t block[] = {0xC0, 0x8D, 'x', 0x0D};
    z_->BlockLength = 0;
    ZmBuildSubpacket(*z_, block, sizeof block);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(z_->WorkBuffer), z_->EscapedLength),
              std::string("\xC0") + Z(0xCD) + "x\x0D");
}

// A subpacket is escaped as its bytes would be one at a time, each after the
// one that went before it: every byte after every byte, with and without
// ESCCTL.
TEST_F(ZmodemFraming, ASubpacketEscapesEveryPairOfBytesAsTheByteRuleDoes) {
    for (const bool escctl : {false, true}) {
        z_->EscapeControls = escctl;
        for (int first = 0; first < 256; ++first) {
            uint8_t block[512];
            for (int second = 0; second < 256; ++second) {
                block[2 * second] = static_cast<uint8_t>(first);
                block[2 * second + 1] = static_cast<uint8_t>(second);
            }
            z_->LastSent = 0;
            std::string expected;
            for (uint8_t b : block) {
                uint8_t out[2] = {};
                const uint8_t n = ZmEscapeByte(*z_, b, out);
                expected.append(reinterpret_cast<char*>(out), n);
            }
            const uint8_t lastSent = z_->LastSent;
            z_->LastSent = 0;
            ZmBuildSubpacket(*z_, block, sizeof block);
            ASSERT_EQ(std::string(reinterpret_cast<char*>(z_->WorkBuffer), z_->EscapedLength), expected)
                << (escctl ? "ESCCTL, " : "") << "first byte " << first;
            EXPECT_EQ(z_->LastSent, lastSent) << (escctl ? "ESCCTL, " : "") << "first byte " << first;
        }
    }
}

// --- Headers out ------------------------------------------------------------

TEST_F(ZmodemFraming, HexHeadersAreTheirExactBytes) {
    z_->TxHeader = {};
    ZmSendHexHeader(*z_, ZRQINIT);
    EXPECT_EQ(Sent(), std::string("**\x18") + "B" + std::string(14, '0') + "\r\x8a\x11");
    ZmSendHexHeader(*z_, ZFIN);
    EXPECT_EQ(Sent(), zmodem_testing::HexHeader(ZFIN)) << "no XON after ZFIN";
    z_->TxHeader = {1, 2, 3, 4};
    ZmSendHexHeader(*z_, ZACK);
    const std::string ack = Sent();
    EXPECT_EQ(ack, zmodem_testing::HexHeader(ZACK, {1, 2, 3, 4}));
    EXPECT_EQ(ack.size(), 20u) << "no XON after ZACK";
    EXPECT_TRUE(z_->UseCrc32) << "a hex header leaves the CRC mode as it was";
}

TEST_F(ZmodemFraming, BinaryHeadersFollowTheReceiversCrcChoice) {
    for (const bool crc32 : {false, true}) {
        z_->ReceiverCrc32 = crc32;
        z_->TxHeader = {0x00, 0x04, 0x00, 0x00};
        ZmSendBinaryHeader(*z_, ZDATA);
        EXPECT_EQ(Sent(), zmodem_testing::BinaryHeader(ZDATA, {0x00, 0x04, 0x00, 0x00}, crc32)) << crc32;
        EXPECT_EQ(z_->UseCrc32, crc32);
    }
}

// Random headers and subpackets in each CRC mode, with and without
// ESCCTL, read back by an independent decoder: same type, data and bytes,
// good CRCs, and nothing bare on the line that must be escaped.
TEST_F(ZmodemFraming, HeadersAndSubpacketsRoundTripOnRandomData) {
    std::mt19937 rng(7);
    StreamDecoder decoder;
    std::size_t checked = 0;
    for (int round = 0; round < 40; ++round) {
        const bool crc32 = round % 2 == 1;
        const bool escctl = round % 4 >= 2;
        z_->ReceiverCrc32 = crc32;
        z_->EscapeControls = escctl;
        const auto type = static_cast<uint8_t>(round % 2 ? ZDATA : ZFILE);
        for (uint8_t& b : z_->TxHeader)
            b = static_cast<uint8_t>(rng());
        const std::array<uint8_t, 4> header = z_->TxHeader;
        if (round % 3 == 0) ZmSendHexHeader(*z_, ZNAK);
        ZmSendBinaryHeader(*z_, type);
        std::vector<std::string> blocks;
        const int count = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < count; ++i) {
            std::string block = RandomBytes(rng() % (ZM_BLOCK_BUFFER_SIZE + 1), static_cast<uint32_t>(rng()));
            if (i == 1) block = std::string(300, '\x18') + std::string(300, '\x11') + "@\r@\x8d";
            blocks.push_back(block);
            z_->BlockLength = static_cast<uint16_t>(block.size());
            z_->EndType = i + 1 == count ? ZCRCE : ZCRCG;
            ZmBuildSubpacket(*z_, reinterpret_cast<const uint8_t*>(block.data()), z_->BlockLength);
            ZmSendSubpacket(*z_);
        }
        const std::string wire = Sent();
        if (escctl) {
            // Inside the escaped data no byte of 00-1F or 80-9F goes bare:
            // those on the wire are all right after a ZDLE.
            for (std::size_t i = 1; i < wire.size(); ++i) {
                const auto c = static_cast<uint8_t>(wire[i]);
                if ((c & 0x60) == 0 && c != ZDLE && c != XON && c != 0x0D && c != 0x8A) {
                    EXPECT_EQ(static_cast<uint8_t>(wire[i - 1]), ZDLE) << "round " << round << " at " << i;
                }
            }
        }
        const std::size_t before = decoder.events.size();
        decoder.Feed(wire);
        std::vector<Event> got(decoder.events.begin() + static_cast<long>(before), decoder.events.end());
        if (round % 3 == 0) {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.front().header.kind, Kind::Hex);
            EXPECT_TRUE(got.front().header.crcGood);
            got.erase(got.begin());
        }
        ASSERT_EQ(got.size(), blocks.size() + 1) << "round " << round;
        EXPECT_TRUE(got[0].isHeader);
        EXPECT_EQ(got[0].header.kind, crc32 ? Kind::Binary32 : Kind::Binary16);
        EXPECT_EQ(got[0].header.type, type);
        EXPECT_EQ(got[0].header.data, header);
        EXPECT_TRUE(got[0].header.crcGood) << "round " << round;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto& s = got[i + 1].subpacket;
            EXPECT_EQ(s.data, blocks[i]) << "round " << round << " block " << i;
            EXPECT_EQ(s.crc32, crc32);
            EXPECT_TRUE(s.crcGood) << "round " << round << " block " << i;
            EXPECT_EQ(s.end, i + 1 == blocks.size() ? ZCRCE : ZCRCG);
            ++checked;
        }
    }
    EXPECT_EQ(decoder.BareSpecials(), 0u);
    EXPECT_GT(checked, 40u);
}

// One byte as the sender escapes it without ESCCTL (no "@" before it).
std::string SenderEscaped(uint8_t c) {
    switch (c) {
    case 0x10:
    case 0x11:
    case 0x13:
    case 0x18:
    case 0x90:
    case 0x91:
    case 0x93: return Z(static_cast<uint8_t>(c ^ 0x40));
    default: return B(c);
    }
}

TEST_F(ZmodemFraming, EmptySubpacketIsTheEndTypeAndItsCrc) {
    z_->ReceiverCrc32 = false;
    z_->BlockLength = 0;
    z_->EndType = ZCRCE;
    ZmBuildSubpacket(*z_, nullptr, 0);
    ZmSendSubpacket(*z_);
    const uint16_t crc = zmodem_testing::ReferenceCrc16("h");
    EXPECT_EQ(Sent(), std::string("\x18h") + SenderEscaped(static_cast<uint8_t>(crc >> 8)) +
                          SenderEscaped(static_cast<uint8_t>(crc & 0xFF)));

    z_->ReceiverCrc32 = true;
    z_->EndType = ZCRCW;
    ZmBuildSubpacket(*z_, nullptr, 0);
    ZmSendSubpacket(*z_);
    const uint32_t crc32 = zmodem_testing::ReferenceCrc32("k");
    std::string expected = "\x18k";
    for (int i = 0; i < 4; ++i)
        expected += SenderEscaped(static_cast<uint8_t>(crc32 >> (8 * i)));
    EXPECT_EQ(Sent(), expected + "\x11") << "least significant CRC byte first, then XON after ZCRCW";
}

// The attention string: bytes as they are, 0xDD a break, 0xDE a second's
// pause, and nothing from the first zero on.
TEST_F(ZmodemFraming, SendsTheAttentionString) {
    const uint8_t attention[] = {'a', ZM_ATTENTION_BREAK, ZM_ATTENTION_PAUSE, 'b', 0, 'c'};
    z_->Attention = {};
    std::copy(std::begin(attention), std::end(attention), z_->Attention.begin());
    const int32_t before = comm::ReadTickClock();
    ZmSendAttention(*z_);
    EXPECT_GE(comm::ReadTickClock() - before, ZM_ATTENTION_PAUSE_TICKS);
    EXPECT_EQ(Sent(), std::string("a\0b", 3)) << "the break goes out as a zero byte held low";
}

// --- Headers in -------------------------------------------------------------

// Headers a receiver sends, in every kind, with random data; whole or one
// byte at a time the parser gets the same header.
TEST_F(ZmodemFraming, ParsesReceiverHeadersOfEveryKindInAnyPieces) {
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        const Kind kind = static_cast<Kind>(round % 3);
        const auto type = static_cast<uint8_t>(rng() % 20);
        std::array<uint8_t, 4> data{};
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(rng());
        const std::string bytes = kind == Kind::Hex
                                      ? zmodem_testing::HexHeader(type, data)
                                      : zmodem_testing::BinaryHeader(type, data, kind == Kind::Binary32);
        const bool byteByByte = round % 2 == 1;
        uint16_t status = ST_NO_HEADER;
        if (byteByByte) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                Deliver(bytes.substr(i, 1));
                status = Parse();
                if (status == ST_HEADER_RECEIVED) {
                    // Hex headers are complete at their last CRC digit; the
                    // line end that follows is skipped with the next header.
                    EXPECT_GE(i + 4, bytes.size()) << "round " << round << " complete too early";
                    break;
                }
                EXPECT_EQ(status, ST_NO_HEADER) << "round " << round << " byte " << i;
            }
        } else {
            Deliver(bytes);
            status = Parse();
        }
        ASSERT_EQ(status, ST_HEADER_RECEIVED) << "round " << round;
        EXPECT_EQ(z_->RxType, type) << "round " << round;
        EXPECT_EQ(z_->RxHeader, data) << "round " << round;
        comm::RxDiscard(Port());
    }
    EXPECT_EQ(z_->Protocol->TotalErrors, 0);
}

struct ParseRow {
    const char* name;
    std::string input;
    uint16_t status;  // plain code
    uint8_t type;
    uint16_t errors;  // header CRC errors counted
};

std::string Cans(int n) {
    return std::string(static_cast<std::size_t>(n), '\x18');
}

TEST_F(ZmodemFraming, ParsesWhatReceiversMaySend) {
    const std::string zrpos = zmodem_testing::HexHeaderAt(ZRPOS, 0x1234);
    const std::string bin = zmodem_testing::BinaryHeader(ZACK, {9, 8, 7, 6}, false);
    std::string badHex = zrpos;
    badHex[6] = 'A';  // an upper-case digit reads as 0
    std::string badBin = bin;
    badBin[5] ^= 0x01;
    std::string xonInBinary = bin;
    xonInBinary.insert(6, "\x11\x93");
    const ParseRow rows[] = {
        {"hex header", zrpos, ST_HEADER_RECEIVED, ZRPOS, 0},
        {"binary header", bin, ST_HEADER_RECEIVED, ZACK, 0},
        {"noise before it", "garbage\r\n**x*" + zrpos, ST_HEADER_RECEIVED, ZRPOS, 0},
        {"unknown header kind is skipped", std::string("**\x18") + "D0100000000" + zrpos, ST_HEADER_RECEIVED,
         ZRPOS, 0},
        {"upper-case hex digit", badHex, ST_BAD_HEADER_CRC, 0, 1},
        {"binary CRC error", badBin, ST_BAD_HEADER_CRC, 0, 1},
        {"flow bytes inside a binary header are skipped", xonInBinary, ST_HEADER_RECEIVED, ZACK, 0},
        {"half a header", zrpos.substr(0, 10), ST_NO_HEADER, 0, 0},
        {"five CANs cancel", Cans(5), ST_CANCELLED, 0, 0},
        {"four CANs do not", Cans(4), ST_NO_HEADER, 0, 0},
        {"eight CANs after a pad", "*" + Cans(8), ST_CANCELLED, 0, 0},
        {"eight CANs inside a hex header", zrpos.substr(0, 8) + Cans(8), ST_CANCELLED, 0, 0},
        {"eight CANs inside a binary header", bin.substr(0, 5) + Cans(8), ST_CANCELLED, 0, 0},
        {"six CANs inside a binary header do not", bin.substr(0, 4) + Cans(6), ST_NO_HEADER, 0, 0},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.name);
        z_->HeaderState = ZH_SEEK_PAD;
        z_->CanCount = 0;
        z_->Protocol->TotalErrors = 0;
        errors_.codes.clear();
        Deliver(row.input);
        const uint16_t status = Parse();
        EXPECT_EQ(comm::PlainStatus(status), row.status) << TransferStatusName(status).Str();
        if (row.status == ST_HEADER_RECEIVED) {
            EXPECT_EQ(z_->RxType, row.type);
        }
        EXPECT_EQ(z_->Protocol->TotalErrors, row.errors);
        if (row.status == ST_CANCELLED || row.status == ST_BAD_HEADER_CRC) {
            EXPECT_TRUE(errors_.Saw(row.status)) << "reported through the port";
            EXPECT_EQ(status, comm::Reported(row.status)) << "outside a batch the marker stays";
        }
        comm::RxDiscard(Port());
    }
}

// The sender goes on building while a receiver's header comes in pieces:
// a subpacket and a binary header in its own CRC mode between two parts of
// the header leave the header's CRC as it was.
TEST_F(ZmodemFraming, AHeaderInPiecesSurvivesWhatTheSenderBuildsMeanwhile) {
    const uint8_t block[64] = {1, 2, 3};
    z_->ReceiverCrc32 = true;
    for (const Kind kind : {Kind::Hex, Kind::Binary16, Kind::Binary32}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::string header =
            kind == Kind::Hex ? zmodem_testing::HexHeaderAt(ZRPOS, 0x1C00)
                              : zmodem_testing::BinaryHeader(ZRPOS, zmodem_testing::PositionBytes(0x1C00),
                                                             kind == Kind::Binary32);
        Deliver(header.substr(0, 9));
        EXPECT_EQ(Parse(), ST_NO_HEADER);
        z_->TxHeader = {};
        ZmSendBinaryHeader(*z_, ZDATA);
        ZmBuildSubpacket(*z_, block, sizeof block);
        ZmSendSubpacket(*z_);
        Sent();
        Deliver(header.substr(9));
        EXPECT_EQ(Parse(), ST_HEADER_RECEIVED);
        EXPECT_EQ(ZmRxPosition(*z_), 0x1C00u);
        comm::RxDiscard(Port());
    }
    EXPECT_EQ(z_->Protocol->TotalErrors, 0);
}

// After a damaged header the parser looks for the next one.
TEST_F(ZmodemFraming, FindsTheNextHeaderAfterADamagedOne) {
    std::string bad = zmodem_testing::HexHeaderAt(ZRPOS, 5);
    bad[8] = 'f';
    Deliver(bad + zmodem_testing::HexHeaderAt(ZRPOS, 6));
    EXPECT_TRUE(comm::StatusIs(Parse(), ST_BAD_HEADER_CRC));
    EXPECT_EQ(Parse(), ST_HEADER_RECEIVED);
    EXPECT_EQ(ZmRxPosition(*z_), 6u);
}

// The byte after a ZDLE and the second digit of a hex pair may come in a
// later call.
TEST_F(ZmodemFraming, KeepsItsPlaceWhenBytesRunDry) {
    const std::string bin = zmodem_testing::BinaryHeader(ZRPOS, {0x18, 0x11, 0x7F, 0xFF}, true);
    const std::size_t zdle = bin.find('\x18', 3);
    ASSERT_NE(zdle, std::string::npos);
    Deliver(bin.substr(0, zdle + 1));
    EXPECT_EQ(Parse(), ST_NO_HEADER);
    EXPECT_TRUE(z_->ZdlePending);
    Deliver(bin.substr(zdle + 1));
    EXPECT_EQ(Parse(), ST_HEADER_RECEIVED);
    EXPECT_EQ(z_->RxHeader, (std::array<uint8_t, 4>{0x18, 0x11, 0x7F, 0xFF}));

    // A flow byte that is the last to arrive is skipped, not taken for the
    // byte after the pads.
    const std::string late = zmodem_testing::HexHeaderAt(ZRPOS, 77);
    Deliver("**\x11");
    EXPECT_EQ(Parse(), ST_NO_HEADER);
    EXPECT_EQ(z_->HeaderState, ZH_PAD);
    Deliver(late.substr(2));
    EXPECT_EQ(Parse(), ST_HEADER_RECEIVED);
    EXPECT_EQ(ZmRxPosition(*z_), 77u);

    const std::string hex = zmodem_testing::HexHeaderAt(ZRPOS, 0xABCD);
    Deliver(hex.substr(0, 5));
    EXPECT_EQ(Parse(), ST_NO_HEADER);
    EXPECT_TRUE(z_->NibblePending);
    Deliver(hex.substr(5));
    EXPECT_EQ(Parse(), ST_HEADER_RECEIVED);
    EXPECT_EQ(ZmRxPosition(*z_), 0xABCDu);
}

}  // namespace
}  // namespace transfer_testing
