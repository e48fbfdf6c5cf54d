// The telnet codec on its own: negotiation answers, removal of commands and
// subnegotiations, the CR rules of the network virtual terminal, and a stream
// split at every byte boundary decoding the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>

#include "pc/lines/telnet.h"

namespace {

using namespace pc::telnet;

// Takes ints so that values such as 255 can stand in a braced list beside characters; as plain
// chars they would be a narrowing error where char is signed. The list carries its own length, so
// a 0 byte is kept in the middle of a string.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// Byte strings go through this before EXPECT_EQ so that a failure shows control bytes readably:
// FFh, FBh becomes "FF FB ". The trailing space appears on both sides of a comparison, so it
// doesn't matter.
std::string Hex(const std::string& s) {
    std::string out;
    // Two digits, a space and the terminator fill this exactly, which holds as long as the value
    // printed is at most FFh.
    char buf[4];
    // Must be unsigned: where char is signed, FFh would reach snprintf as -1, print as FFFFFFFF
    // and be cut to fit the buffer.
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// The two outputs of one decoding step: bytes for the receiving side, and negotiation answers that
// have to go back over the wire.
struct Decoded {
    std::string data;
    std::string toPeer;
};

// The codec is taken by reference and keeps its state between calls, so a sequence may begin in
// one call and end in the next. The result starts empty each time and holds what this call alone
// produced; a caller that splits a stream has to join the pieces itself.
Decoded Feed(Codec& codec, const std::string& wire) {
    Decoded d;
    codec.Decode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), d.data, d.toPeer);
    return d;
}

// A codec that has made its offers, with the offers taken away.
Codec Started() {
    Codec codec;
    std::string offers;
    // The offers go into a string that is dropped here, so a later toPeer holds answers alone. The
    // codec still remembers them as outstanding, which is why a peer's DO BINARY counts as
    // agreement and gets no reply.
    codec.Start(offers);
    return codec;
}

// The peer's answers that settle every offer: DO ECHO, DO SGA, DO BINARY,
// WILL BINARY.
const std::string AGREE = B({TELNET_IAC, TELNET_DO, TELOPT_ECHO, TELNET_IAC, TELNET_DO, TELOPT_SGA,
                             TELNET_IAC, TELNET_DO, TELOPT_BINARY, TELNET_IAC, TELNET_WILL, TELOPT_BINARY});

TEST(TelnetCodec, StartOffersEchoSgaAndBinaryBothWays) {
    Codec codec;
    std::string offers;
    codec.Start(offers);
    EXPECT_EQ(Hex(offers),
              Hex(B({TELNET_IAC, TELNET_WILL, TELOPT_ECHO, TELNET_IAC, TELNET_WILL, TELOPT_SGA, TELNET_IAC,
                     TELNET_WILL, TELOPT_BINARY, TELNET_IAC, TELNET_DO, TELOPT_BINARY})));
    // Four offers are out and none has been answered yet.
    EXPECT_FALSE(codec.Settled());
    const Decoded d = Feed(codec, AGREE);
    EXPECT_EQ(d.toPeer, "") << "agreement to our own offers needs no answer";
    EXPECT_TRUE(codec.Settled());
    // Binary mode is agreed separately for each direction: Ours follows the peer's DO to our WILL,
    // Peers follows its WILL to our DO. Both need checking, since one may be on without the other.
    EXPECT_EQ(codec.Ours(TELOPT_BINARY), OptionState::Yes);
    EXPECT_EQ(codec.Peers(TELOPT_BINARY), OptionState::Yes);
    EXPECT_EQ(codec.Ours(TELOPT_ECHO), OptionState::Yes);
    EXPECT_EQ(codec.Ours(TELOPT_SGA), OptionState::Yes);
}

// Each row starts from a codec that made its offers, optionally settled, and
// feeds the peer's bytes; the answers must be exactly these.
struct NegotiationCase {
    const char* name;
    // True feeds AGREE first, so the offered options are on; false leaves the offers unanswered,
    // and the same bytes from the peer can then mean a reply to an offer instead of a change.
    bool settled;
    std::string fromPeer;
    // Empty means the codec must stay silent. Answering a command that changes nothing could set
    // two ends acknowledging each other without end.
    std::string answer;
};

TEST(TelnetCodec, NegotiationAnswers) {
    const int I = TELNET_IAC;
    // Rows that repeat a command check that state is updated before the next one is read. In the
    // row that turns binary off, the first DONT gets WONT and the second finds the option off and
    // gets nothing; the two WONTs likewise get one DONT, so four commands give two answers. In the
    // port 23 row the last WILL BINARY has no counterpart in the answer because it agrees to our
    // own DO.
    const NegotiationCase cases[] = {
        {"unsupported WILL is refused with DONT", false, B({I, TELNET_WILL, TELOPT_TTYPE}),
         B({I, TELNET_DONT, TELOPT_TTYPE})},
        {"unsupported DO is refused with WONT", false, B({I, TELNET_DO, TELOPT_NAWS}),
         B({I, TELNET_WONT, TELOPT_NAWS})},
        {"WONT and DONT for an option that is off need no answer", false,
         B({I, TELNET_WONT, TELOPT_TTYPE, I, TELNET_DONT, TELOPT_NAWS}), ""},
        {"the peer echoing is refused", false, B({I, TELNET_WILL, TELOPT_ECHO}),
         B({I, TELNET_DONT, TELOPT_ECHO})},
        {"the peer suppressing go-ahead is accepted once", false,
         B({I, TELNET_WILL, TELOPT_SGA, I, TELNET_WILL, TELOPT_SGA}), B({I, TELNET_DO, TELOPT_SGA})},
        {"a repeated agreement is not answered", true,
         B({I, TELNET_DO, TELOPT_BINARY, I, TELNET_WILL, TELOPT_BINARY}), ""},
        {"refusal of our offers needs no answer", false,
         B({I, TELNET_DONT, TELOPT_ECHO, I, TELNET_DONT, TELOPT_BINARY, I, TELNET_WONT, TELOPT_BINARY}), ""},
        {"an enabled option turned off is acknowledged once", true,
         B({I, TELNET_DONT, TELOPT_BINARY, I, TELNET_DONT, TELOPT_BINARY, I, TELNET_WONT, TELOPT_BINARY, I,
            TELNET_WONT, TELOPT_BINARY}),
         B({I, TELNET_WONT, TELOPT_BINARY, I, TELNET_DONT, TELOPT_BINARY})},
        {"an option turned off may be asked for again", true,
         B({I, TELNET_DONT, TELOPT_BINARY, I, TELNET_DO, TELOPT_BINARY}),
         B({I, TELNET_WONT, TELOPT_BINARY, I, TELNET_WILL, TELOPT_BINARY})},
        {"the client's offers on port 23 are refused cleanly", false,
         B({I, TELNET_WILL, TELOPT_ENCRYPT,  I, TELNET_DO,   TELOPT_ENCRYPT,
            I, TELNET_WILL, TELOPT_TTYPE,    I, TELNET_WILL, TELOPT_NAWS,
            I, TELNET_WILL, TELOPT_TSPEED,   I, TELNET_WILL, TELOPT_LFLOW,
            I, TELNET_WILL, TELOPT_LINEMODE, I, TELNET_WILL, TELOPT_NEW_ENVIRON,
            I, TELNET_DO,   TELOPT_STATUS,   I, TELNET_WILL, TELOPT_BINARY}),
         B({I, TELNET_DONT, TELOPT_ENCRYPT,  I, TELNET_WONT, TELOPT_ENCRYPT,
            I, TELNET_DONT, TELOPT_TTYPE,    I, TELNET_DONT, TELOPT_NAWS,
            I, TELNET_DONT, TELOPT_TSPEED,   I, TELNET_DONT, TELOPT_LFLOW,
            I, TELNET_DONT, TELOPT_LINEMODE, I, TELNET_DONT, TELOPT_NEW_ENVIRON,
            I, TELNET_WONT, TELOPT_STATUS})},
        {"a subnegotiation is removed without an answer", true,
         B({I, TELNET_SB, TELOPT_TTYPE, 0, 'x', 't', 'e', 'r', 'm', I, TELNET_SE}), ""},
        {"a command inside an unterminated subnegotiation is still taken", true,
         B({I, TELNET_SB, TELOPT_NAWS, 0, 80, 0, 24, I, TELNET_WILL, TELOPT_TTYPE}),
         B({I, TELNET_DONT, TELOPT_TTYPE})},
        {"option 255 is an option like any other", false, B({I, TELNET_DO, 255}), B({I, TELNET_WONT, 255})},
    };
    for (const NegotiationCase& c : cases) {
        // A fresh codec for each row, as option states left by one row would change the answers of
        // the next.
        Codec codec = Started();
        if (c.settled) Feed(codec, AGREE);
        const Decoded d = Feed(codec, c.fromPeer);
        EXPECT_EQ(Hex(d.toPeer), Hex(c.answer)) << "case: " << c.name;
        // The rows hold nothing but commands and subnegotiations, so any data here is a piece of a
        // sequence that leaked through.
        EXPECT_EQ(d.data, "") << "case: " << c.name;
    }
}

// Each row decodes the peer's bytes, with the peer in binary mode or not.
struct DecodeCase {
    const char* name;
    // Decides how CR NUL is read: two data bytes when the peer sends binary, a lone CR when it
    // doesn't.
    bool peerBinary;
    std::string fromPeer;
    std::string data;
};

TEST(TelnetCodec, DecodedData) {
    const int I = TELNET_IAC;
    // Outside binary a NUL is dropped just when it directly follows a CR. For CR x CR CR NUL, the
    // first two CRs are followed by other bytes and stay as they are, and the last one loses its
    // NUL: five bytes in, four out.
    const DecodeCase cases[] = {
        {"plain bytes pass", true, "hello", "hello"},
        {"IAC IAC is one FFh", true, B({'a', I, I, 'b'}), B({'a', 0xFF, 'b'})},
        {"commands vanish", true,
         B({'a', I, TELNET_NOP, 'b', I, TELNET_GA, I, TELNET_AYT, I, TELNET_DM, 'c'}), "abc"},
        {"IAC before a byte that is no command takes it as one", true, B({'a', I, 'x', 'b'}), "ab"},
        {"a stray SE vanishes", true, B({'a', I, TELNET_SE, 'b'}), "ab"},
        {"a subnegotiation vanishes, FFh in it too", true,
         B({'a', I, TELNET_SB, TELOPT_TTYPE, 1, I, I, 2, I, TELNET_SE, 'b'}), "ab"},
        {"a subnegotiation cut short by a command", true,
         B({'a', I, TELNET_SB, TELOPT_NAWS, 1, 2, I, TELNET_NOP, 'b'}), "ab"},
        {"CR NUL is CR outside binary", false, B({'a', '\r', 0, 'b'}), "a\rb"},
        {"CR LF stays CR LF outside binary", false, B({'a', '\r', '\n', 'b'}), "a\r\nb"},
        {"CR then another byte stays outside binary", false, B({'\r', 'x', '\r', '\r', 0}), "\rx\r\r"},
        {"CR then IAC IAC outside binary", false, B({'\r', I, I}), B({'\r', 0xFF})},
        {"a NUL not after CR stays", false, B({'a', 0, 'b'}), B({'a', 0, 'b'})},
        {"CR NUL is kept in binary", true, B({'\r', 0, '\r', '\n'}), B({'\r', 0, '\r', '\n'})},
    };
    for (const DecodeCase& c : cases) {
        Codec codec = Started();
        // WONT BINARY refuses our DO, which settles the peer's direction as off; the peer's
        // direction is the one that governs decoding.
        Feed(codec, c.peerBinary ? AGREE : B({I, TELNET_WONT, TELOPT_BINARY}));
        // Checks the row's premise first: with the wrong mode, the rows without a CR would pass
        // and prove nothing about it.
        ASSERT_EQ(codec.Peers(TELOPT_BINARY) == OptionState::Yes, c.peerBinary) << "case: " << c.name;
        const Decoded d = Feed(codec, c.fromPeer);
        EXPECT_EQ(Hex(d.data), Hex(c.data)) << "case: " << c.name;
    }
}

// One stream with everything in it: negotiation, commands, subnegotiations
// with FFh inside, FFh data, CR NUL and CR LF before and after binary mode.
std::string EverythingStream() {
    const int I = TELNET_IAC;
    // CR NUL comes three times: before WILL BINARY it decodes to CR, after it to CR NUL, and after
    // WONT BINARY to CR again, so a mode change has to take effect at its exact place in the
    // stream. The NAWS subnegotiation has no SE and is ended by WILL LINEMODE. The stream closes
    // on a bare CR.
    return B({'A',
              '\r',
              0,
              'B',
              '\r',
              '\n',
              I,
              TELNET_WILL,
              TELOPT_TTYPE,
              I,
              TELNET_DO,
              TELOPT_NAWS,
              'C',
              I,
              I,
              I,
              TELNET_SB,
              TELOPT_TTYPE,
              0,
              I,
              I,
              'v',
              't',
              I,
              TELNET_SE,
              'D',
              I,
              TELNET_NOP,
              I,
              TELNET_DO,
              TELOPT_ECHO,
              I,
              TELNET_DO,
              TELOPT_SGA,
              I,
              TELNET_DO,
              TELOPT_BINARY,
              I,
              TELNET_WILL,
              TELOPT_BINARY,
              '\r',
              0,
              'E',
              I,
              I,
              '\r',
              '\n',
              I,
              TELNET_SB,
              TELOPT_NAWS,
              0,
              80,
              0,
              24,
              I,
              TELNET_WILL,
              TELOPT_LINEMODE,
              'F',
              I,
              TELNET_WONT,
              TELOPT_BINARY,
              '\r',
              0,
              'G',
              '\r'});
}

TEST(TelnetCodec, SplitAtEveryBoundaryDecodesTheSame) {
    const std::string wire = EverythingStream();
    Codec whole = Started();
    // The closing CR has to be in the result although nothing follows it: the decoder hands a CR
    // on at once and drops a NUL afterwards, instead of holding the CR back to see what comes.
    const Decoded expected = Feed(whole, wire);
    // The stream does exercise both CR rules and the FFh data.
    EXPECT_EQ(Hex(expected.data), Hex(B({'A', '\r', 'B', '\r', '\n', 'C', 0xFF, 'D', '\r', 0, 'E', 0xFF, '\r',
                                         '\n', 'F', '\r', 'G', '\r'})));
    // Both ends are included, so the codec is also fed an empty piece, before the stream and after
    // it.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        Codec codec = Started();
        Decoded first = Feed(codec, wire.substr(0, cut));
        const Decoded second = Feed(codec, wire.substr(cut));
        // Only the joined output has to match. With the cut between CR and NUL, the first piece
        // already yields the CR and the second must still know to drop the NUL.
        EXPECT_EQ(Hex(first.data + second.data), Hex(expected.data)) << "cut at " << cut;
        EXPECT_EQ(Hex(first.toPeer + second.toPeer), Hex(expected.toPeer)) << "cut at " << cut;
    }
    // A single cut interrupts a sequence once; here a three-byte negotiation is spread over three
    // calls, and its state has to survive both gaps.
    Codec bytewise = Started();
    Decoded one;
    for (char c : wire) {
        const Decoded d = Feed(bytewise, std::string(1, c));
        one.data += d.data;
        one.toPeer += d.toPeer;
    }
    EXPECT_EQ(Hex(one.data), Hex(expected.data)) << "one byte at a time";
    EXPECT_EQ(Hex(one.toPeer), Hex(expected.toPeer)) << "one byte at a time";
}

// Encodes byte by byte through one codec, which remembers a CR from the call before: outside
// binary the NUL can be added only once the next byte is known not to be LF. A CR at the end
// therefore leaves the wire with a bare CR and the codec still owing a decision.
std::string EncodeAll(Codec& codec, const std::string& data) {
    std::string wire;
    for (char c : data)
        codec.Encode(static_cast<uint8_t>(c), wire);
    return wire;
}

TEST(TelnetCodec, EncodedForm) {
    struct Case {
        const char* name;
        bool binary;
        std::string data;
        std::string wire;
    };
    const int I = TELNET_IAC;
    // Traced for a CR b CR CR LF: the CR before b and the one before the next CR each get a NUL,
    // the last stands before LF and gets none, so six bytes become eight. Before FFh the NUL comes
    // first, then the doubled FFh.
    const Case cases[] = {
        {"FFh doubled in binary", true, B({'a', 0xFF, 'b'}), B({'a', I, I, 'b'})},
        {"CR bare in binary", true, B({'\r', 'a', '\r', '\n'}), B({'\r', 'a', '\r', '\n'})},
        {"FFh doubled outside binary", false, B({0xFF, 0xFF}), B({I, I, I, I})},
        {"CR LF stays outside binary", false, "a\r\nb", "a\r\nb"},
        {"CR before anything else gets a NUL", false, "a\rb\r\r\n",
         B({'a', '\r', 0, 'b', '\r', 0, '\r', '\n'})},
        {"CR before FFh", false, B({'\r', 0xFF}), B({'\r', 0, I, I})},
    };
    for (const Case& c : cases) {
        Codec codec = Started();
        // Encoding follows our own direction, so it is DONT, the refusal of our WILL, that turns
        // binary off here; the decoding test uses WONT for the peer's direction.
        Feed(codec, c.binary ? AGREE : B({I, TELNET_DONT, TELOPT_BINARY}));
        ASSERT_EQ(codec.Ours(TELOPT_BINARY) == OptionState::Yes, c.binary) << "case: " << c.name;
        EXPECT_EQ(Hex(EncodeAll(codec, c.data)), Hex(c.wire)) << "case: " << c.name;
    }
}

TEST(TelnetCodec, AnswerAfterCrCompletesTheCrFirst) {
    Codec codec = Started();
    Feed(codec, B({TELNET_IAC, TELNET_DONT, TELOPT_BINARY}));
    std::string wire = EncodeAll(codec, "x\r");
    std::string data;
    const std::string doTtype = B({TELNET_IAC, TELNET_DO, TELOPT_TTYPE});
    // The answer is appended to the string that already holds the encoded data, as both share one
    // wire. The CR before it still waits for its next byte, and the command must not take that
    // place: the NUL is put in first, then WONT TTYPE.
    codec.Decode(reinterpret_cast<const uint8_t*>(doTtype.data()), doTtype.size(), data, wire);
    EXPECT_EQ(Hex(wire), Hex(B({'x', '\r', 0, TELNET_IAC, TELNET_WONT, TELOPT_TTYPE})));
}

// What one codec encodes, another decodes to the same bytes, whether the two
// agreed on binary mode or not (a peer that refuses binary still gets every
// byte right).
TEST(TelnetCodec, RoundTripWithAndWithoutBinary) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(1954);
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>(random() % 256);
    // The length is given because the NUL inside the literal would otherwise end it after three
    // bytes. CR NUL as real data is the hard case outside binary: it is sent as CR NUL NUL, and
    // the receiver drops the first NUL and keeps the second.
    data.append("\r\n\r\0\r\r\xFF\xFF\r", 9); // the awkward ends, and a CR at the very end
    for (bool binary : {true, false}) {
        Codec sender = Started();
        Codec receiver = Started();
        const int I = TELNET_IAC;
        // The stream runs one way, so the sender's own direction and the receiver's view of its
        // peer must be in the same mode: DONT sets the first, WONT the second. If they differed,
        // CR NUL would be read by the wrong rule.
        Feed(sender, binary ? AGREE : B({I, TELNET_DONT, TELOPT_BINARY}));
        Feed(receiver, binary ? AGREE : B({I, TELNET_WONT, TELOPT_BINARY}));
        const std::string wire = EncodeAll(sender, data);
        const Decoded d = Feed(receiver, wire);
        EXPECT_TRUE(d.data == data) << (binary ? "binary" : "not binary") << ": decoded data differ";
        // An FFh in the data that went out undoubled could be taken for the start of a command and
        // draw an answer.
        EXPECT_EQ(d.toPeer, "");
    }
}

// What a purge keeps of output not yet sent: commands, and the rest of a
// sequence whose first bytes have gone; data and escaped FFh data go.
TEST(TelnetCodec, PurgeKeepsCommandsAndFinishesASequenceBegun) {
    struct Case {
        const char* name;
        WireStage stage; // where the unsent part starts
        std::string unsent;
        std::string kept;
    };
    const int I = TELNET_IAC;
    const std::string willEcho = B({I, TELNET_WILL, TELOPT_ECHO});
    // The start stage decides what the first bytes mean. After a sent IAC, a leading FFh is the
    // second half of a pair; it must stay, or the peer would join the next byte sent to its lone
    // IAC and read a command. In the last row the FFh pair between two commands has to be taken as
    // a pair, or the scan would lose step and misread the command behind it.
    const Case cases[] = {
        {"data only", WireStage::Data, "hello", ""},
        {"escaped FFh is data", WireStage::Data, B({'a', I, I, 'b'}), ""},
        {"a command among data", WireStage::Data, "ab" + willEcho + "cd", willEcho},
        {"two-byte command", WireStage::Data, B({'x', I, TELNET_NOP, 'y'}), B({I, TELNET_NOP})},
        {"second half of an escaped FFh", WireStage::Iac, B({I, 'a', 'b'}), B({I})},
        {"rest of a command after its IAC", WireStage::Iac, B({TELNET_DO, TELOPT_SGA, 'z'}), B({TELNET_DO, TELOPT_SGA})},
        {"option byte after its verb", WireStage::Verb, B({TELOPT_BINARY, 'q'}), B({TELOPT_BINARY})},
        {"FFh data right after a command", WireStage::Data, willEcho + B({I, I}) + willEcho, willEcho + willEcho},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(CommandsOf(c.unsent, c.stage)), Hex(c.kept)) << "case: " << c.name;
}

TEST(TelnetCodec, OutputStageFollowsTheSequences) {
    const int I = TELNET_IAC;
    // The result is the stage after the last byte, ready to be passed in with the next piece of
    // output.
    EXPECT_EQ(ScanOutput(B({'a', I}), WireStage::Data), WireStage::Iac);
    EXPECT_EQ(ScanOutput(B({'a', I, I}), WireStage::Data), WireStage::Data);
    // A verb still needs its option byte, so the sequence stays open; NOP, by contrast, is
    // complete in two bytes.
    EXPECT_EQ(ScanOutput(B({I, TELNET_WONT}), WireStage::Data), WireStage::Verb);
    EXPECT_EQ(ScanOutput(B({TELOPT_ECHO}), WireStage::Verb), WireStage::Data);
    // The same single FFh opens a sequence from the Data stage and closes one from the Iac stage,
    // so the bytes alone don't tell where output stands; the stage has to be carried along.
    EXPECT_EQ(ScanOutput(B({I}), WireStage::Iac), WireStage::Data) << "the second FFh of an escaped one";
}

} // namespace
