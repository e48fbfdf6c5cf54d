#pragma once
// The far end of a Z-modem transfer, written for the tests apart from the
// sender's own framing: a decoder of what the sender puts on the line (hex and
// binary headers, data subpackets, with CRCs checked bit by bit), an encoder
// for what a receiver answers, and a scripted receiver on a loopback line that
// behaves like a plain receiver unless a test takes over a step.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/machine.h"
#include "pc/lines/loopback.h"

namespace zmodem_testing {

// CRCs computed bit by bit, the standard way, as references for the tables.
uint16_t ReferenceCrc16(std::string_view bytes);  // XMODEM: polynomial 1021h, start 0
uint32_t ReferenceCrc32(std::string_view bytes);  // the usual CRC-32, complemented

enum class Kind { Hex, Binary16, Binary32 };

struct Header {
    Kind kind = Kind::Hex;
    uint8_t type = 0;
    std::array<uint8_t, 4> data{};
    bool crcGood = false;
    bool xonAfter = false;  // an XON followed the hex header's line end
    uint32_t Position() const;
};

struct Subpacket {
    std::string data;
    uint8_t end = 0;  // ZCRCE, ZCRCG, ZCRCQ or ZCRCW
    bool crc32 = false;
    bool crcGood = false;
};

struct Event {
    bool isHeader = true;
    Header header;
    Subpacket subpacket;
    std::size_t offset = 0;  // where in the sender's stream it ended
};

// What a sender's stream holds. Bytes may come in any pieces.
class StreamDecoder {
public:
    // Everything decoded so far, in order.
    std::vector<Event> events;

    void Feed(std::string_view bytes);
    // Forget any frame in progress and look for the next header, as a
    // receiver does after it asked to go back.
    void Resync();
    // Bytes seen that must never go bare inside escaped data (XON, XOFF,
    // DLE, ZDLE with or without bit 7, and CR right after "@").
    std::size_t BareSpecials() const { return bareSpecials_; }
    std::size_t Offset() const { return offset_; }

private:
    enum class State { Seek, Pad, Zdle, HexDigits, HexCr, HexLf, Binary, Data, DataCrc };
    void Byte(uint8_t c);
    bool Unescape(uint8_t c, uint8_t& out, bool& marker);
    void EndHeader();
    void EndSubpacket();

    State state_ = State::Seek;
    Kind kind_ = Kind::Hex;
    std::string collected_;
    bool escape_ = false;
    bool dataCrc32_ = false;
    uint8_t end_ = 0;
    std::string subpacketData_;
    std::string crcBytes_;
    uint8_t previousRaw_ = 0;
    bool lastWasHexHeader_ = false;
    std::size_t lastHexEvent_ = 0;
    std::size_t bareSpecials_ = 0;
    std::size_t offset_ = 0;
};

// Headers as a receiver sends them.
std::string HexHeader(uint8_t type, std::array<uint8_t, 4> data = {});
std::string HexHeaderAt(uint8_t type, uint32_t position);
std::string BinaryHeader(uint8_t type, std::array<uint8_t, 4> data, bool crc32);
// A header's data bytes for a position or count.
std::array<uint8_t, 4> PositionBytes(uint32_t position);
// ZDLE escaping as the published protocol has it, for receiver-side frames.
std::string Escape(std::string_view bytes);

// The receiver at the far end of a loopback line, pumped at every service
// point. It answers like a plain receiver: ZRINIT to ZRQINIT, ZRPOS to a file
// offer, ZACK to ZCRCW and ZCRCQ, ZRINIT to ZEOF once all data are in, ZFIN
// to ZFIN, and it keeps what it received. A test's Script sees every event
// first and returns true to take over that step.
class ScriptedReceiver final : public pc::Device {
public:
    explicit ScriptedReceiver(pc::LoopbackLine& line);
    ~ScriptedReceiver() override;
    ScriptedReceiver(const ScriptedReceiver&) = delete;
    ScriptedReceiver& operator=(const ScriptedReceiver&) = delete;

    void Pump() override;

    // Answers.
    void Send(const std::string& bytes);
    void SendHex(uint8_t type, std::array<uint8_t, 4> data = {}) { Send(HexHeader(type, data)); }
    void SendPosition(uint8_t type, uint32_t position) { Send(HexHeaderAt(type, position)); }
    // Asks for `position` and ignores data until a ZDATA header.
    void Reposition(uint32_t position);
    // Takes a file offer's information without answering it yet; a ZRPOS
    // sent later starts the data.
    void TakeOffer(const Subpacket& info);
    // Stops answering at all (a receiver gone quiet).
    bool silent = false;
    // Noise on the line: may change each byte from the sender before the
    // receiver reads it (`offset` counts the sender's bytes from 0), and
    // each answer before it goes out.
    std::function<void(std::size_t offset, char& byte)> Noise;
    std::function<void(std::string& answer)> AnswerNoise;
    // The longest time, on the machine's clock, in which no byte went either
    // way, from the first byte until now.
    int64_t LongestSilenceUs() const;

    // Set before the batch.
    uint8_t flags = 0x23;  // CANFDX, CANOVIO, CANFC32
    uint16_t bufferLength = 0;
    uint32_t startPosition = 0;  // the first ZRPOS of each file
    std::function<bool(ScriptedReceiver&, const Event&)> Script;

    // What came in.
    const std::vector<Event>& events;
    std::string stream;                        // every byte the sender put on the line
    std::map<std::string, std::string> files;  // by the name sent, with their data
    std::vector<std::string> fileInfos;        // each ZFILE subpacket as sent
    std::string current;                       // the file being received (its name)
    std::string data;                          // what has come of it
    uint32_t position = 0;
    std::size_t BareSpecials() const { return decoder_.BareSpecials(); }

    // Headers of a type the sender sent, in order.
    std::vector<Header> HeadersOfType(uint8_t type) const;
    std::vector<Subpacket> Subpackets() const;

private:
    void Behave(const Event& event);
    void NoteActivity();

    pc::LoopbackLine& line_;
    StreamDecoder decoder_;
    std::size_t handled_ = 0;
    bool expectingFileInfo_ = false;
    bool acceptingData_ = false;
    int64_t lastActivityUs_ = -1;
    int64_t longestSilenceUs_ = 0;
};

}  // namespace zmodem_testing
