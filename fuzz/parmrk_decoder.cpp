// The tty line's parity-mark decoder against any bytes from the terminal, cut
// into pieces at points the second byte seeds (the first picks what a mark
// means: a parity or a framing error). What comes out must be what a
// decoding that looks ahead in the whole stream gives, written here apart
// from the decoder's state machine: FFh FFh is FFh, FFh 00h 00h a break,
// FFh 00h X the byte X with the mark's error, FFh and any other byte both
// bytes unmarked, and a mark the stream ends inside is still to come.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "pc/lines/tty.h"
#include "pc/serial/line.h"

namespace {

using fuzzing::Check;
using pc::MarkedByte;

constexpr uint8_t MARK = 0xFF;

std::vector<MarkedByte> LookAhead(std::string_view s, uint8_t markError) {
    std::vector<MarkedByte> out;
    const auto at = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
    for (std::size_t i = 0; i < s.size();) {
        if (at(i) != MARK) {
            out.push_back({at(i), 0});
            i += 1;
        } else if (i + 1 >= s.size()) {
            break;
        } else if (at(i + 1) == MARK) {
            out.push_back({MARK, 0});
            i += 2;
        } else if (at(i + 1) != 0) {
            out.push_back({MARK, 0});
            out.push_back({at(i + 1), 0});
            i += 2;
        } else if (i + 2 >= s.size()) {
            break;
        } else {
            const uint8_t x = at(i + 2);
            out.push_back(x == 0 ? MarkedByte{0, pc::LINE_ERROR_BREAK} : MarkedByte{x, markError});
            i += 3;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::Input in(data, size);
    const uint8_t markError = (in.Byte() & 1) ? pc::LINE_ERROR_PARITY : pc::LINE_ERROR_FRAMING;
    fuzzing::Cuts cuts(in.Byte());
    const std::string_view stream = in.Rest();

    pc::ParmrkDecoder decoder;
    std::vector<MarkedByte> out;
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::string_view piece = stream.substr(pos, cuts.Next());
        decoder.Decode(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), markError, out);
        pos += piece.size();
    }
    Check(out == LookAhead(stream, markError), "the decoder differs from the look-ahead decoding");
    return 0;
}
