// The Z-modem header parser against whatever a receiver may send. The port
// is a stand-in driver whose input is the fuzzer's bytes, so no machine is
// needed. The first byte picks the run:
//
//   parse (bit 0 clear): the rest is the receiver's stream. One parser takes
//   it as it comes all at once, another in pieces cut at points the second
//   byte seeds; both must find the same headers, CRC errors and cancel, with
//   the parser's state inside its bounds after every call.
//
//   round trip (bit 0 set): the rest is a list of headers (kind, type, four
//   data bytes) that the sender's own writers encode; the parser, fed the
//   encoding in pieces, must find exactly those headers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/driver.h"
#include "comm/port.h"
#include "comm/status.h"
#include "fuzz/fuzz_input.h"
#include "transfer/transfer_status.h"
#include "transfer/zmodem.h"

namespace {

using fuzzing::Check;
using namespace transfer;

constexpr uint8_t PICK_ROUND_TRIP = 0x01;

// The stand-in line: bytes the parser may read, and what the writers sent.
struct FuzzLine {
    std::string input;
    std::size_t available = 0;  // input bytes delivered so far
    std::size_t taken = 0;
    std::string output;
};
FuzzLine g_line;

bool FuzzRxReady(comm::SerialPort&) {
    return g_line.taken < g_line.available;
}

void FuzzRxTake(comm::SerialPort&, uint8_t& ch) {
    comm::CommStatus = comm::ST_OK;
    if (g_line.taken >= g_line.available) {
        ch = 0xFF;
        comm::CommStatus = comm::ST_NO_CHAR;
        return;
    }
    ch = static_cast<uint8_t>(g_line.input[g_line.taken++]);
}

void FuzzTxPut(comm::SerialPort&, uint8_t ch) {
    g_line.output += static_cast<char>(ch);
}

void FuzzQueryBuffers(comm::SerialPort&, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed) {
    inFree = outFree = 0xFFFF;
    inUsed = outUsed = 0;
}

void InstallFuzzDriver() {
    comm::DriverTable.RxReady = &FuzzRxReady;
    comm::DriverTable.RxTake = &FuzzRxTake;
    comm::DriverTable.TxPut = &FuzzTxPut;
    comm::DriverTable.QueryBuffers = &FuzzQueryBuffers;
    comm::DriverTable.ReportError = &comm::ReportErrorCommon;
}

// What a parse found: each header, damaged header and the cancel, in order.
struct Found {
    enum Kind : uint8_t { Header, BadCrc, Cancel } kind;
    uint8_t type;
    std::array<uint8_t, 4> data;
    friend bool operator==(const Found&, const Found&) = default;
};

void CheckBounds(const ZmodemState& z) {
    Check(z.HeaderState <= ZH_COMPLETE, "header sub-state out of range");
    Check(z.BinaryIndex <= 9, "binary header index past its last byte");
    Check(z.HexIndex <= 7, "hex header index past its last byte");
    Check(z.CanCount <= 8, "CAN count runs on past a cancel");
}

// Parses everything delivered so far; false once the receiver cancelled.
bool ParseDelivered(ZmodemState& z, std::vector<Found>& found) {
    while (FuzzRxReady(*z.Protocol->Port)) {
        ZmReceiveHeader(z);
        CheckBounds(z);
        const uint16_t status = comm::CommStatus;
        if (status == ST_HEADER_RECEIVED) {
            Check(z.HeaderState == ZH_COMPLETE, "a header reported without its sub-state");
            found.push_back({Found::Header, z.RxType, z.RxHeader});
            z.HeaderState = ZH_SEEK_PAD;
        } else if (comm::StatusIs(status, ST_BAD_HEADER_CRC)) {
            found.push_back({Found::BadCrc, 0, {}});
        } else if (comm::StatusIs(status, ST_CANCELLED)) {
            found.push_back({Found::Cancel, 0, {}});
            return false;
        } else {
            Check(status == ST_NO_HEADER, "the parser left a status of its own");
            Check(!FuzzRxReady(*z.Protocol->Port), "no header yet, with bytes still waiting");
        }
    }
    return true;
}

// A fresh Z-modem object on the stand-in port.
struct Parser {
    comm::SerialPort port;
    ZmodemState* z = nullptr;
    Parser() {
        ZmodemInit(z, port, 0);
        Check(z != nullptr, "the Z-modem object could not be built");
    }
    ~Parser() { ZmodemDone(z); }
};

std::vector<Found> ParseInPieces(std::string_view stream, uint8_t cutSeed, bool whole) {
    g_line = {};
    g_line.input = std::string(stream);
    Parser p;
    std::vector<Found> found;
    fuzzing::Cuts cuts(cutSeed);
    while (g_line.available < stream.size()) {
        g_line.available = whole ? stream.size() : std::min(stream.size(), g_line.available + cuts.Next());
        if (!ParseDelivered(*p.z, found)) break;
    }
    return found;
}

void ParseRun(std::string_view stream, uint8_t cutSeed) {
    const std::vector<Found> whole = ParseInPieces(stream, cutSeed, true);
    const std::vector<Found> pieces = ParseInPieces(stream, cutSeed, false);
    Check(whole == pieces, "headers found in pieces differ from those found in one piece");
    // Every header takes at least seven bytes on the line.
    Check(whole.size() * 7 <= stream.size() + 7, "more headers than the stream can hold");
}

void RoundTripRun(fuzzing::Input& in, uint8_t cutSeed) {
    g_line = {};
    std::vector<Found> sent;
    {
        Parser writer;
        ZmodemState& z = *writer.z;
        while (in.Left() >= 6) {
            const uint8_t kind = in.Byte();
            const uint8_t type = in.Byte();
            for (uint8_t& b : z.TxHeader)
                b = in.Byte();
            if (kind % 3 == 0) {
                ZmSendHexHeader(z, type);
            } else {
                z.ReceiverCrc32 = kind % 3 == 2;
                z.EscapeControls = (kind & 0x80) != 0;
                ZmSendBinaryHeader(z, type);
            }
            sent.push_back({Found::Header, type, z.TxHeader});
        }
    }
    const std::string wire = g_line.output;
    const std::vector<Found> got = ParseInPieces(wire, cutSeed, false);
    Check(got == sent, "the parser did not find exactly the headers the writers sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool installed = (InstallFuzzDriver(), true);
    (void)installed;
    fuzzing::Input in(data, size);
    const uint8_t pick = in.Byte();
    const uint8_t cutSeed = in.Byte();
    if (pick & PICK_ROUND_TRIP) {
        RoundTripRun(in, cutSeed);
    } else {
        ParseRun(in.Rest(), cutSeed);
    }
    return 0;
}
