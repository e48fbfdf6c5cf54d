// The sender on a noisy line: single hits on what it sends or on what the
// receiver answers, each of which leaves a plain receiver waiting in silence
// for something that never comes. The file must arrive whole, and the line
// must never stay silent for long: the sender asks again well inside the
// waits that bound each phase.
//
// The receiver behaves like lrzsz's rz where it matters here: it drops a
// damaged header, asks to go back after a damaged subpacket, answers a data
// header at a position not its own by asking for its own, and ignores a ZEOF
// at a position not its own.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "transfer_fixture.h"

namespace transfer_testing {
namespace {

using namespace transfer;
using zmodem_testing::Event;
using zmodem_testing::ScriptedReceiver;

constexpr std::size_t FILE_BYTES = 6000;
// Longer than the sender's own quiet time, far shorter than any wait.
constexpr int64_t LONGEST_SILENCE_US = 3'000'000;

// Damages the type byte of the `nth` binary header of `type` the sender
// sends (1 = the first), so the receiver drops that header.
std::function<void(std::size_t, char&)> HitHeader(uint8_t type, int nth) {
    auto seen = std::make_shared<std::string>();
    auto count = std::make_shared<int>(0);
    return [=](std::size_t, char& c) {
        const std::string& s = *seen;
        const bool afterStart = s.size() >= 3 && s.compare(s.size() - 3, 3, "*\x18" "C") == 0;
        *seen += c;
        if (seen->size() > 8) seen->erase(0, 1);
        if (afterStart && static_cast<uint8_t>(c) == type && ++*count == nth) c ^= 0x01;
    };
}

// Damages the byte `after` bytes past the end of the first ZDATA header.
std::function<void(std::size_t, char&)> HitData(std::size_t after) {
    auto seen = std::make_shared<std::string>();
    auto left = std::make_shared<long>(-1);
    return [=](std::size_t, char& c) {
        const std::string& s = *seen;
        if (*left < 0 && s.size() >= 3 && s.compare(s.size() - 3, 3, "*\x18" "C") == 0 &&
            static_cast<uint8_t>(c) == ZDATA)
            *left = static_cast<long>(after) + 8;  // the rest of the header: four bytes and a CRC-32
        *seen += c;
        if (seen->size() > 8) seen->erase(0, 1);
        if (*left > 0 && --*left == 0) c ^= 0x20;
    };
}

// Loses the receiver's `nth` hex header of `type`: its start is destroyed,
// so the sender sees no header at all.
std::function<void(std::string&)> LoseAnswer(uint8_t type, int nth) {
    auto count = std::make_shared<int>(0);
    return [=](std::string& answer) {
        const std::string typeDigits = {"0123456789abcdef"[type >> 4], "0123456789abcdef"[type & 0x0F]};
        if (answer.compare(0, 4, "**\x18" "B") != 0 || answer.compare(4, 2, typeDigits) != 0) return;
        if (++*count == nth) answer.replace(0, 2, "\x7f\x7f");
    };
}

struct NoiseCase {
    const char* name;
    std::function<void(std::size_t, char&)> noise;
    std::function<void(std::string&)> answerNoise;
    // Asks to go back to this position once it holds 4096 bytes (0: never).
    uint32_t goBackTo = 0;
    // The data header the receiver reads next after the hit one (its `nth`
    // good one, 1 = the first) is at `resumeAt`: where the receiver is, never
    // past it (0: not checked).
    std::size_t resumeFrame = 0;
    uint32_t resumeAt = 0;
    friend void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }
};

class ZmodemNoise : public TransferTest, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(ZmodemNoise, FileArrivesWholeWithoutLongSilences) {
    const NoiseCase& c = GetParam();
    const std::string data = RandomBytes(FILE_BYTES, 5);
    Put("A.BIN", data);
    ScriptedReceiver& r = Receiver();
    r.Noise = c.noise;
    r.AnswerNoise = c.answerNoise;
    if (c.goBackTo != 0) {
        r.Script = [&c, wentBack = false](ScriptedReceiver& rx, const Event& e) mutable {
            if (wentBack || e.isHeader || rx.position < 4096) return false;
            wentBack = true;
            rx.Reposition(c.goBackTo);
            return true;
        };
    }
    EXPECT_EQ(SendBatch(Mask("A.BIN")), comm::ST_OK);
    EXPECT_TRUE(r.files["a.bin"] == data) << "the file as received differs";
    EXPECT_LT(r.LongestSilenceUs(), LONGEST_SILENCE_US) << "the line went silent for that long";
    if (c.resumeFrame != 0) {
        const auto frames = r.HeadersOfType(ZDATA);
        ASSERT_GE(frames.size(), c.resumeFrame);
        EXPECT_EQ(frames[c.resumeFrame - 1].Position(), c.resumeAt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hits, ZmodemNoise,
    ::testing::Values(
        // The receiver misses the only data header and ignores the whole
        // frame and the ZEOF after it.
        NoiseCase{"DataHeader", HitHeader(ZDATA, 1), nullptr, 0, 1, 0},
        // A damaged subpacket, and the request to go back that follows it is
        // lost: the sender streams on to the end, where the receiver ignores
        // its ZEOF.
        NoiseCase{"SubpacketAndTheRequestToGoBack", HitData(3000), LoseAnswer(ZRPOS, 2)},
        // The receiver asks to go back, and misses the data header that
        // answers it: the sender resumes where it asked, not further on.
        NoiseCase{"DataHeaderAfterAMoveBack", HitHeader(ZDATA, 2), nullptr, 1024, 2, 1024},
        NoiseCase{"FileOffer", HitHeader(ZFILE, 1), nullptr},
        // The ZRINIT that answers ZEOF (the receiver's second), and the ZFIN
        // that answers ZFIN.
        NoiseCase{"AnswerToZeof", nullptr, LoseAnswer(ZRINIT, 2)},
        NoiseCase{"AnswerToZfin", nullptr, LoseAnswer(ZFIN, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// A request to go back that comes late (a second copy of one already acted
// on, say) after the receiver has taken the ZEOF: the sender goes back, and
// the receiver, which has the file and waits for the next, answers the data
// header with ZRINIT as rz does. That ZRINIT ends the file; refused with
// ZNAK it would only come back, with rz until rz gave out.
class ZmodemLateRequest : public TransferTest {};

TEST_F(ZmodemLateRequest, ReceiverThatHasTheFileEndsItWhileDataGoOutAgain) {
    const std::string data = RandomBytes(FILE_BYTES, 6);
    Put("A.BIN", data);
    ScriptedReceiver& r = Receiver();
    bool done = false;
    int zrinits = 0, znaks = 0;
    r.Script = [&](ScriptedReceiver& rx, const Event& e) {
        if (!e.isHeader) return done;
        if (e.header.type == ZNAK) ++znaks;
        if (!done && e.header.type == ZEOF) {
            done = true;
            rx.files[rx.current] = rx.data;
            rx.SendPosition(ZRPOS, 2048);  // the late copy, just before the answer
            rx.SendHex(ZRINIT, {0, 0, 0, rx.flags});
            return true;
        }
        if (done && (e.header.type == ZDATA || e.header.type == ZNAK) && zrinits < 20) {
            ++zrinits;
            rx.SendHex(ZRINIT, {0, 0, 0, rx.flags});
            return true;
        }
        return false;
    };
    EXPECT_EQ(SendBatch(Mask("A.BIN")), comm::ST_OK);
    EXPECT_TRUE(r.files["a.bin"] == data);
    EXPECT_EQ(znaks, 0) << "the receiver's ZRINIT was refused";
    EXPECT_LE(zrinits, 1);
}

}  // namespace
}  // namespace transfer_testing
