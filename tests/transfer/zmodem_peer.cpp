/*
 * Turns the sender's bytes into events, builds the headers a receiver answers with, and joins the
 * two in a receiver on the loopback line. Pump takes each byte through Noise into the decoder,
 * which appends an event when a header or subpacket ends. Each new event goes to Script first and,
 * if not taken over, to Behave, whose answers leave through Send. The decoder and the receiver
 * share the event list, with handled_ marking how far the receiver has read. They must also agree
 * on where a frame stops, so Reposition resets the decoder before it asks for data again.
 */
#include "zmodem_peer.h"

#include <algorithm>
#include <cstring>

#include "pc/core/clock.h"

namespace zmodem_testing {

namespace {

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF8 = 0x8A;
constexpr uint8_t XON = 0x11;

// Two separate properties are packed into these four: ZCRCE and ZCRCW close the frame, so a new
// header has to follow, while ZCRCQ and ZCRCW want a ZACK.
constexpr uint8_t ZCRCE = 'h';
constexpr uint8_t ZCRCG = 'i';
constexpr uint8_t ZCRCQ = 'j';
constexpr uint8_t ZCRCW = 'k';

constexpr uint8_t ZRQINIT = 0;
constexpr uint8_t ZRINIT = 1;
constexpr uint8_t ZSINIT = 2;
constexpr uint8_t ZACK = 3;
constexpr uint8_t ZFILE = 4;
constexpr uint8_t ZFIN = 8;
constexpr uint8_t ZRPOS = 9;
constexpr uint8_t ZDATA = 10;
constexpr uint8_t ZEOF = 11;
constexpr uint8_t ZCOMMAND = 18;

// Lower case only: an upper-case digit gives -1, and EndHeader then marks the header as damaged.
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsMarker(uint8_t c) {
    return c == ZCRCE || c == ZCRCG || c == ZCRCQ || c == ZCRCW;
}

// ZDLE itself (0x98 may go bare), DLE, XON and XOFF with or without bit 7,
// and a CR with or without bit 7 right after an "@" with or without it.
bool MustBeEscaped(uint8_t c, uint8_t previous) {
    if (c == ZDLE) return true;
    switch (c & 0x7F) {
    case 0x10:
    case 0x11:
    case 0x13: return true;
    case CR: return (previous & 0x7F) == '@';
    default: return false;
    }
}

std::string HexByte(uint8_t b) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    return {DIGITS[b >> 4], DIGITS[b & 0x0F]};
}

}  // namespace

uint16_t ReferenceCrc16(std::string_view bytes) {
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        // This CRC takes each byte in at the top and shifts left, and travels high byte first. The
        // CRC-32 below takes it in at the bottom, shifts right, and travels low byte first.
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint32_t ReferenceCrc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

uint32_t Header::Position() const {
    // Low byte first: 00 08 00 00 is 0800h, position 2048. The top byte is cast before its shift
    // because it would otherwise be promoted to a signed int, and 80h or more would reach the sign
    // bit.
    return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

// --- Decoder ----------------------------------------------------------------

void StreamDecoder::Feed(std::string_view bytes) {
    for (unsigned char c : bytes) {
        // Counted before decoding, so an event's offset is the number of bytes up to and including
        // its last one.
        ++offset_;
        Byte(c);
    }
}

// The buffers may keep old bytes, since each is cleared before it is next filled. Called while an
// event is handled, this overrides the state the decoder had just chosen, such as Data after a
// ZCRCG.
void StreamDecoder::Resync() {
    state_ = State::Seek;
    escape_ = false;
}

// Returns false when the byte was only the ZDLE that opens a pair, so the caller has nothing to
// store yet. For 18h 51h the first call returns false and the second gives 51h ^ 40h = 11h, an
// XON. A marker counts only after ZDLE; a bare "h" is plain data.
bool StreamDecoder::Unescape(uint8_t c, uint8_t& out, bool& marker) {
    marker = false;
    if (!escape_) {
        if (c == ZDLE) {
            escape_ = true;
            return false;
        }
        if (MustBeEscaped(c, previousRaw_)) ++bareSpecials_;
        out = c;
        return true;
    }
    escape_ = false;
    // Tested before the general rule, which would turn "h" (68h) into "(" (28h) and run on past
    // the end of the subpacket.
    if (IsMarker(c)) {
        marker = true;
        out = c;
    } else if (c == 'l') {
        out = 0x7F;
    } else if (c == 'm') {
        out = 0xFF;
    } else {
        out = static_cast<uint8_t>(c ^ 0x40);
    }
    return true;
}

// Expects a full collected_: type, four data bytes and the CRC, which is 14 hex digits, or 7 or 9
// binary bytes. A damaged header is recorded too, with its type and data as read, so whoever uses
// the event must look at crcGood first.
void StreamDecoder::EndHeader() {
    Event e;
    e.offset = offset_;
    Header& h = e.header;
    h.kind = kind_;
    std::string bytes;
    if (kind_ == Kind::Hex) {
        for (std::size_t i = 0; i + 1 < collected_.size(); i += 2) {
            const int hi = HexValue(static_cast<uint8_t>(collected_[i]));
            const int lo = HexValue(static_cast<uint8_t>(collected_[i + 1]));
            // A bad digit becomes a zero byte, which keeps the length at seven so that the indexes
            // below stay valid.
            bytes += static_cast<char>(hi < 0 || lo < 0 ? 0 : hi * 16 + lo);
        }
        // The CRC alone would not catch a bad digit replaced by zero: a ZRQINIT with zero data has
        // a zero CRC, so it would still match.
        bool digits = true;
        for (char c : collected_)
            digits = digits && HexValue(static_cast<uint8_t>(c)) >= 0;
        const uint16_t sent =
            static_cast<uint16_t>((static_cast<uint8_t>(bytes[5]) << 8) | static_cast<uint8_t>(bytes[6]));
        h.crcGood = digits && ReferenceCrc16(bytes.substr(0, 5)) == sent;
    } else {
        bytes = collected_;
        if (kind_ == Kind::Binary16) {
            const uint16_t sent =
                static_cast<uint16_t>((static_cast<uint8_t>(bytes[5]) << 8) | static_cast<uint8_t>(bytes[6]));
            h.crcGood = ReferenceCrc16(bytes.substr(0, 5)) == sent;
        } else {
            uint32_t sent = 0;
            for (int i = 0; i < 4; ++i)
                sent |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[5 + i])) << (8 * i);
            h.crcGood = ReferenceCrc32(bytes.substr(0, 5)) == sent;
        }
    }
    h.type = static_cast<uint8_t>(bytes[0]);
    for (int i = 0; i < 4; ++i)
        h.data[i] = static_cast<uint8_t>(bytes[1 + i]);
    events.push_back(e);
    // Data are read only behind an intact binary header. After a damaged one the decoder seeks the
    // next header, and the subpackets in between produce no events.
    const bool opensData = h.crcGood && kind_ != Kind::Hex &&
                           (h.type == ZFILE || h.type == ZDATA || h.type == ZSINIT || h.type == ZCOMMAND);
    if (opensData) {
        state_ = State::Data;
        // The header's kind fixes the CRC width for the subpackets of its whole frame.
        dataCrc32_ = kind_ == Kind::Binary32;
        subpacketData_.clear();
    } else {
        state_ = State::Seek;
    }
}

void StreamDecoder::EndSubpacket() {
    Event e;
    e.isHeader = false;
    e.offset = offset_;
    Subpacket& s = e.subpacket;
    s.data = subpacketData_;
    s.end = end_;
    s.crc32 = dataCrc32_;
    // The CRC covers the end marker as well as the data, both without their escapes.
    const std::string covered = subpacketData_ + static_cast<char>(end_);
    if (dataCrc32_) {
        uint32_t sent = 0;
        for (int i = 0; i < 4; ++i)
            sent |= static_cast<uint32_t>(static_cast<uint8_t>(crcBytes_[i])) << (8 * i);
        s.crcGood = ReferenceCrc32(covered) == sent;
    } else {
        const uint16_t sent = static_cast<uint16_t>((static_cast<uint8_t>(crcBytes_[0]) << 8) |
                                                    static_cast<uint8_t>(crcBytes_[1]));
        s.crcGood = ReferenceCrc16(covered) == sent;
    }
    events.push_back(e);
    subpacketData_.clear();
    // After ZCRCG or ZCRCQ the next subpacket follows at once with no header. This holds for a
    // damaged subpacket too; leaving the frame is then up to the receiver.
    state_ = (end_ == ZCRCE || end_ == ZCRCW) ? State::Seek : State::Data;
}

void StreamDecoder::Byte(uint8_t c) {
    // The flag lives for one byte, so an XON counts only directly after the line end.
    const bool afterHex = lastWasHexHeader_;
    lastWasHexHeader_ = false;
    uint8_t out = 0;
    bool marker = false;
    switch (state_) {
    case State::Seek:
        // The receiver has already handled its copy of this event, so xonAfter shows up only in
        // the events list. An index is kept rather than a pointer because the vector may move as
        // it grows.
        if (c == XON && afterHex) events[lastHexEvent_].header.xonAfter = true;
        if (c == ZPAD) state_ = State::Pad;
        break;
    case State::Pad:
        // Further pads keep the state, so one "*" or several may come before ZDLE.
        if (c == ZDLE)
            state_ = State::Zdle;
        else if (c != ZPAD)
            state_ = State::Seek;
        break;
    case State::Zdle:
        collected_.clear();
        escape_ = false;
        if (c == 'B') {
            kind_ = Kind::Hex;
            state_ = State::HexDigits;
        } else if (c == 'A' || c == 'C') {
            kind_ = c == 'A' ? Kind::Binary16 : Kind::Binary32;
            state_ = State::Binary;
        } else {
            // A pad here may already belong to the next header.
            state_ = c == ZPAD ? State::Pad : State::Seek;
        }
        break;
    case State::HexDigits:
        collected_ += static_cast<char>(c);
        if (collected_.size() == 14) state_ = State::HexCr;
        break;
    case State::HexCr:
    case State::HexLf: {
        // A wrong byte in place of CR or 8Ah ends the header on the spot. It is still recorded and
        // judged by its CRC, but an XON after it is not noted.
        const bool expected = state_ == State::HexCr ? c == CR : c == LF8;
        if (expected && state_ == State::HexCr) {
            state_ = State::HexLf;
            break;
        }
        EndHeader();
        if (expected) {
            lastWasHexHeader_ = true;
            lastHexEvent_ = events.size() - 1;
        }
        break;
    }
    case State::Binary:
        if (Unescape(c, out, marker)) {
            collected_ += static_cast<char>(out);
            // Counted after unescaping, so the number of bytes on the line may be larger.
            if (collected_.size() == (kind_ == Kind::Binary32 ? 9u : 7u)) EndHeader();
        }
        break;
    case State::Data:
        if (Unescape(c, out, marker)) {
            if (marker) {
                end_ = out;
                crcBytes_.clear();
                state_ = State::DataCrc;
            } else {
                subpacketData_ += static_cast<char>(out);
            }
        }
        break;
    case State::DataCrc:
        if (Unescape(c, out, marker)) {
            crcBytes_ += static_cast<char>(out);
            if (crcBytes_.size() == (dataCrc32_ ? 4u : 2u)) EndSubpacket();
        }
        break;
    }
    // The raw byte, not the unescaped one: the rule for CR after "@" looks at what went over the
    // line.
    previousRaw_ = c;
}

// --- Encoder ----------------------------------------------------------------

std::array<uint8_t, 4> PositionBytes(uint32_t position) {
    // 6000 is 1770h and gives 70 17 00 00.
    return {static_cast<uint8_t>(position), static_cast<uint8_t>(position >> 8),
            static_cast<uint8_t>(position >> 16), static_cast<uint8_t>(position >> 24)};
}

std::string HexHeader(uint8_t type, std::array<uint8_t, 4> data) {
    std::string covered(1, static_cast<char>(type));
    for (uint8_t b : data)
        covered += static_cast<char>(b);
    const uint16_t crc = ReferenceCrc16(covered);
    // The literal is split because "B" is a hex digit and would otherwise be read as part of the
    // \x18 escape.
    std::string out = "**\x18"
                      "B";
    for (char c : covered)
        out += HexByte(static_cast<uint8_t>(c));
    out += HexByte(static_cast<uint8_t>(crc >> 8));
    out += HexByte(static_cast<uint8_t>(crc));
    out += "\r\x8a";
    if (type != ZFIN && type != ZACK) out += static_cast<char>(XON);
    return out;
}

std::string HexHeaderAt(uint8_t type, uint32_t position) {
    return HexHeader(type, PositionBytes(position));
}

std::string Escape(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        // 7Fh and FFh are always sent as ZDLE with "l" or "m", the pairs Unescape maps back; an
        // XON becomes 18h 51h.
        if (MustBeEscaped(c, 0) || c == 0x7F || c == 0xFF) {
            out += static_cast<char>(ZDLE);
            out += static_cast<char>(c == 0x7F ? 'l' : c == 0xFF ? 'm' : c ^ 0x40);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string BinaryHeader(uint8_t type, std::array<uint8_t, 4> data, bool crc32) {
    std::string covered(1, static_cast<char>(type));
    for (uint8_t b : data)
        covered += static_cast<char>(b);
    std::string crc;
    if (crc32) {
        const uint32_t value = ReferenceCrc32(covered);
        for (int i = 0; i < 4; ++i)
            crc += static_cast<char>(value >> (8 * i));
    } else {
        const uint16_t value = ReferenceCrc16(covered);
        crc += static_cast<char>(value >> 8);
        crc += static_cast<char>(value);
    }
    // The CRC is escaped along with the rest, while the start and the letter that tells the CRC
    // width stay bare.
    return std::string("*\x18") + (crc32 ? "C" : "A") + Escape(covered + crc);
}

// --- Scripted receiver ------------------------------------------------------

ScriptedReceiver::ScriptedReceiver(pc::LoopbackLine& line) : events(decoder_.events), line_(line) {
    // The object registers its own address, so the destructor has to take it back before the
    // memory goes.
    pc::AttachDevice(this);
}

ScriptedReceiver::~ScriptedReceiver() {
    pc::DetachDevice(this);
}

void ScriptedReceiver::NoteActivity() {
    const int64_t now = pc::MachineClock().MonotonicUs();
    // -1 means no byte yet, so the time before the first one is not counted as silence.
    if (lastActivityUs_ >= 0) longestSilenceUs_ = std::max(longestSilenceUs_, now - lastActivityUs_);
    lastActivityUs_ = now;
}

int64_t ScriptedReceiver::LongestSilenceUs() const {
    if (lastActivityUs_ < 0) return 0;
    // The gap still open counts as well: with bytes at 1.0 s and 1.5 s and a call at 4.0 s, the
    // result is 2.5 s. Call it soon after the batch, or idle time afterwards is included.
    return std::max(longestSilenceUs_, pc::MachineClock().MonotonicUs() - lastActivityUs_);
}

void ScriptedReceiver::Send(const std::string& bytes) {
    std::string answer = bytes;
    if (AnswerNoise) AnswerNoise(answer);
    NoteActivity();
    line_.FarWrite(answer);
}

void ScriptedReceiver::Pump() {
    const std::string bytes = line_.FarRead();
    if (!bytes.empty()) NoteActivity();
    // Byte by byte, so that an answer that changes how the rest is read (a
    // ZRPOS) takes effect at the right byte.
    for (char c : bytes) {
        // The stream keeps the byte as sent, before Noise can change it; the decoder gets the
        // changed one.
        stream += c;
        if (Noise) Noise(stream.size() - 1, c);
        decoder_.Feed(std::string_view(&c, 1));
        for (; handled_ < events.size(); ++handled_) {
            const Event e = events[handled_];
            // Events that arrive while silent still count as handled, so clearing the flag later
            // does not bring late answers.
            if (silent) continue;
            if (Script && Script(*this, e)) continue;
            Behave(e);
        }
    }
}

// Keeps data exactly as long as position, so that what is sent again is appended in the right
// place: with 5120 bytes held, going back to 1024 drops the last 4096. Subpackets are then ignored
// until a ZDATA header at that position.
void ScriptedReceiver::Reposition(uint32_t at) {
    position = at;
    data.resize(at);
    acceptingData_ = false;
    decoder_.Resync();
    SendPosition(ZRPOS, at);
}

void ScriptedReceiver::TakeOffer(const Subpacket& info) {
    expectingFileInfo_ = false;
    fileInfos.push_back(info.data);
    // The name ends at the first NUL; whatever the subpacket holds after it is left out.
    current = std::string(info.data.c_str());
    // Zeros stand in for the part before startPosition, so that the length of data matches
    // position from the start.
    data.assign(startPosition, '\0');
    position = startPosition;
    acceptingData_ = false;
}

std::vector<Header> ScriptedReceiver::HeadersOfType(uint8_t type) const {
    std::vector<Header> found;
    // Damaged headers are left out, so an index into the result counts only headers the receiver
    // could read. Subpackets, in contrast, returns damaged ones too.
    for (const Event& e : events)
        if (e.isHeader && e.header.crcGood && e.header.type == type) found.push_back(e.header);
    return found;
}

std::vector<Subpacket> ScriptedReceiver::Subpackets() const {
    std::vector<Subpacket> found;
    for (const Event& e : events)
        if (!e.isHeader) found.push_back(e.subpacket);
    return found;
}

void ScriptedReceiver::Behave(const Event& e) {
    if (!e.isHeader) {
        const Subpacket& s = e.subpacket;
        if (expectingFileInfo_) {
            TakeOffer(s);
            SendPosition(ZRPOS, position);
            return;
        }
        if (!acceptingData_) return;
        if (!s.crcGood) {
            // Nothing of a damaged subpacket is kept, so position is still the end of the last
            // good one.
            Reposition(position);
            return;
        }
        data += s.data;
        position += static_cast<uint32_t>(s.data.size());
        // Sent after position has moved, so the ZACK names the end of the data: a first block of
        // 1024 bytes from 0 is answered with 1024.
        if (s.end == ZCRCW || s.end == ZCRCQ) SendPosition(ZACK, position);
        if (s.end == ZCRCW || s.end == ZCRCE) acceptingData_ = false;
        return;
    }
    const Header& h = e.header;
    // No answer at all, so it is for the sender to notice the silence and ask again.
    if (!h.crcGood) return;
    switch (h.type) {
    case ZRQINIT:
        SendHex(ZRINIT,
                {static_cast<uint8_t>(bufferLength), static_cast<uint8_t>(bufferLength >> 8), 0, flags});
        break;
    // The offer itself is in the subpacket that follows; this only makes the next subpacket count
    // as one.
    case ZFILE: expectingFileInfo_ = true; break;
    case ZDATA:
        if (h.Position() == position) {
            acceptingData_ = true;
        } else {
            Reposition(position);
        }
        break;
    case ZEOF:
        // Data are missing, so the ZEOF goes unanswered. Once the position fits, a repeated ZEOF
        // is answered again, because position stays put until the next offer; that makes up for a
        // lost ZRINIT.
        if (h.Position() != position) break;
        files[current] = data;
        SendHex(ZRINIT,
                {static_cast<uint8_t>(bufferLength), static_cast<uint8_t>(bufferLength >> 8), 0, flags});
        break;
    case ZFIN: SendHex(ZFIN); break;
    default: break;
    }
}

}  // namespace zmodem_testing
