// The telnet codec against what a peer may send. The first byte picks the
// run:
//
//   decode (bit 0 clear): the rest is the peer's stream. One codec takes it in
//   one piece, another in pieces cut at points the second byte seeds; both
//   must give the same data and the same answers, the data no longer than the
//   stream, the answers bounded by the commands in it.
//
//   round trip (bit 0 set): two codecs, settled on binary mode or not (bit 1),
//   one encoding and one decoding. The rest is a list of runs: data for the
//   sender to encode, or bytes from a third party for the sender to decode
//   (option changes in the middle of the data). Whatever the sender was told,
//   the receiver of its wire must get exactly the data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "pc/lines/telnet.h"

namespace {

using fuzzing::Check;
using pc::telnet::Codec;

constexpr uint8_t PICK_ROUND_TRIP = 0x01;
constexpr uint8_t PICK_BINARY = 0x02;
// In a round trip: the run byte's top bit says injected bytes rather than
// data, its low bits how many (0 stands for 128).
constexpr uint8_t RUN_INJECT = 0x80;
constexpr uint8_t RUN_LENGTH_MASK = 0x7F;
// Start's four offers are three bytes each.
constexpr std::size_t START_BYTES = 12;

void Decode(Codec& codec, std::string_view bytes, std::string& data, std::string& toPeer) {
    codec.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), data, toPeer);
}

void DecodeRun(std::string_view stream, uint8_t cutSeed, bool started) {
    Codec whole;
    std::string wholeData, wholeToPeer;
    if (started) whole.Start(wholeToPeer);
    Decode(whole, stream, wholeData, wholeToPeer);

    Codec cut;
    std::string cutData, cutToPeer;
    if (started) cut.Start(cutToPeer);
    fuzzing::Cuts cuts(cutSeed);
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::string_view piece = stream.substr(pos, cuts.Next());
        Decode(cut, piece, cutData, cutToPeer);
        pos += piece.size();
    }
    Check(cutData == wholeData, "data decoded in pieces differ from the data decoded in one");
    Check(cutToPeer == wholeToPeer, "answers given in pieces differ from the answers given in one");
    Check(wholeData.size() <= stream.size(), "more data out than bytes in");
    // Each answer (three bytes) answers a command of three bytes.
    Check(wholeToPeer.size() <= (started ? START_BYTES : 0) + stream.size(),
          "answers grow beyond the stream");
}

// Offers and answers between the two until neither has anything to say.
void Settle(Codec& a, Codec& b) {
    std::string aOut, bOut;
    a.Start(aOut);
    b.Start(bOut);
    for (int round = 0; round < 8 && (!aOut.empty() || !bOut.empty()); ++round) {
        std::string aNext, bNext, ignored;
        Decode(b, aOut, ignored, bNext);
        Decode(a, bOut, ignored, aNext);
        aOut = std::move(aNext);
        bOut = std::move(bNext);
    }
    Check(aOut.empty() && bOut.empty(), "two codecs never stop negotiating");
    Check(a.Settled() && b.Settled(), "two codecs left an offer unanswered");
}

void RoundTripRun(fuzzing::Input& in, bool binary, uint8_t cutSeed) {
    Codec sender, receiver;
    if (binary) Settle(sender, receiver);
    std::string sent, wire, ignored;
    while (!in.Empty()) {
        const uint8_t run = in.Byte();
        const std::size_t n = (run & RUN_LENGTH_MASK) == 0 ? 128 : run & RUN_LENGTH_MASK;
        const std::string_view bytes = in.Take(n);
        if (run & RUN_INJECT) {
            Decode(sender, bytes, ignored, wire);
        } else {
            for (const char c : bytes)
                sender.Encode(static_cast<uint8_t>(c), wire);
            sent += bytes;
        }
    }
    std::string received, answers;
    fuzzing::Cuts cuts(cutSeed);
    for (std::size_t pos = 0; pos < wire.size();) {
        const std::string_view piece = std::string_view(wire).substr(pos, cuts.Next());
        Decode(receiver, piece, received, answers);
        pos += piece.size();
    }
    Check(received == sent, "the receiver's data differ from what the sender encoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::Input in(data, size);
    const uint8_t pick = in.Byte();
    const uint8_t cutSeed = in.Byte();
    if (pick & PICK_ROUND_TRIP) {
        RoundTripRun(in, (pick & PICK_BINARY) != 0, cutSeed);
    } else {
        DecodeRun(in.Rest(), cutSeed, (pick & PICK_BINARY) != 0);
    }
    return 0;
}
