// Z-modem framing on the sending side: the two CRCs, ZDLE escaping, hex and
// binary headers, data subpackets and the attention string.

#include <array>
#include <cstring>

#include "comm/crc.h"
#include "comm/driver.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "comm/timers.h"
#include "comm/utilities.h"
#include "pc/core/trace.h"
#include "transfer/zmodem.h"

namespace transfer {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
// The 32-bit CRC register after a message and its own complemented CRC.
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;
constexpr uint32_t CRC32_START = 0xFFFFFFFF;

comm::SerialPort& PortOf(ZmodemState& z) {
    return *z.Protocol->Port;
}

void Put(ZmodemState& z, uint8_t byte) {
    comm::DriverTable.TxPut(PortOf(z), byte);
}

void PutHex(ZmodemState& z, uint8_t byte) {
    Put(z, static_cast<uint8_t>(HEX_DIGITS[byte >> 4]));
    Put(z, static_cast<uint8_t>(HEX_DIGITS[byte & 0x0F]));
}

// The bytes escaping is needed for whatever the receiver asked: ZDLE itself,
// XON and XOFF, and 0x10 (DLE, which some networks take) with bit 7 or not.
constexpr bool AlwaysEscaped(uint8_t c) {
    switch (c) {
    case 0x10:
    case 0x11:
    case 0x13:
    case ZDLE:
    case 0x90:
    case 0x91:
    case 0x93: return true;
    default: return false;
    }
}

constexpr uint8_t ESCAPE_XOR = 0x40;
constexpr uint8_t CONTROL_BITS = 0x60;
constexpr uint8_t SPECIAL_BITS = 0x11;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t AT_SIGN = '@';

enum class Escape { None, Needed, ControlOnly };

// What a subpacket's bytes are as far as escaping goes: the bytes that must
// go to the rule below because it escapes them always or may (a CR, after
// "@"), and the control characters, which it escapes only under ESCCTL. Any
// other byte goes bare.
constexpr uint8_t TO_RULE = 1;
constexpr uint8_t CONTROL = 2;

constexpr std::array<uint8_t, 256> MakeByteClasses() {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<uint8_t>(c);
        if ((byte & SPECIAL_BITS) != 0 && (AlwaysEscaped(byte) || (byte & 0x7F) == CR)) classes[c] |= TO_RULE;
        if ((byte & CONTROL_BITS) == 0) classes[c] |= CONTROL;
    }
    return classes;
}

constexpr std::array<uint8_t, 256> BYTE_CLASSES = MakeByteClasses();

// Whether none of the eight bytes at `p` goes to the rule: one test for all
// of them, as most stretches of a file need no escape.
bool EightGoBare(const uint8_t* p, uint8_t toRule) {
    const uint8_t classes = BYTE_CLASSES[p[0]] | BYTE_CLASSES[p[1]] | BYTE_CLASSES[p[2]] | BYTE_CLASSES[p[3]] |
                            BYTE_CLASSES[p[4]] | BYTE_CLASSES[p[5]] | BYTE_CLASSES[p[6]] | BYTE_CLASSES[p[7]];
    return (classes & toRule) == 0;
}

// Which rule a byte falls under, first match wins. CR after "@" is escaped
// because some networks take "@" CR as a command.
Escape EscapeRule(const ZmodemState& z, uint8_t c) {
    if (z.EscapeControls && (c & CONTROL_BITS) == 0) return Escape::ControlOnly;
    if ((c & SPECIAL_BITS) == 0) return Escape::None;
    if (AlwaysEscaped(c)) return Escape::Needed;
    if ((c & 0x7F) == CR && (z.LastSent & 0x7F) == AT_SIGN) return Escape::Needed;
    return Escape::None;
}

}  // namespace

void ZmResetCrc(ZmodemState& z) {
    z.Protocol->RunningCrc = z.UseCrc32 ? CRC32_START : 0;
}

void ZmUpdateCrc(ZmodemState& z, uint8_t byte) {
    uint32_t& crc = z.Protocol->RunningCrc;
    if (z.UseCrc32) {
        crc = comm::Utilities.Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    } else {
        crc = comm::UpdateCrc16(byte, static_cast<uint16_t>(crc));
    }
}

void ZmSendCrc(ZmodemState& z) {
    uint32_t& crc = z.Protocol->RunningCrc;
    if (z.UseCrc32) {
        const uint32_t value = ~crc;
        for (int shift = 0; shift < 32; shift += 8)
            ZmSendEscaped(z, static_cast<uint8_t>(value >> shift));
    } else {
        ZmUpdateCrc(z, 0);
        ZmUpdateCrc(z, 0);
        ZmSendEscaped(z, static_cast<uint8_t>(crc >> 8));
        ZmSendEscaped(z, static_cast<uint8_t>(crc));
    }
}

bool ZmCrcIsGood(ZmodemState& z) {
    if (z.UseCrc32) return z.Protocol->RunningCrc == CRC32_RESIDUE;
    ZmUpdateCrc(z, 0);
    ZmUpdateCrc(z, 0);
    return (z.Protocol->RunningCrc & 0xFFFF) == 0;
}

void ZmSendEscaped(ZmodemState& z, uint8_t byte) {
    if (EscapeRule(z, byte) == Escape::None) {
        Put(z, byte);
        z.LastSent = byte;
        return;
    }
    const auto escaped = static_cast<uint8_t>(byte ^ ESCAPE_XOR);
    Put(z, ZDLE);
    Put(z, escaped);
    z.LastSent = escaped;
}

uint8_t ZmEscapeByte(ZmodemState& z, uint8_t byte, uint8_t out[2]) {
    const Escape rule = EscapeRule(z, byte);
    if (rule == Escape::None) {
        out[0] = byte;
        z.LastSent = byte;
        return 1;
    }
    out[0] = ZDLE;
    out[1] = static_cast<uint8_t>(byte ^ ESCAPE_XOR);
    // Under the control-escaping rule every CR is escaped anyway, so the byte
    // before one does not matter and is not tracked.
    if (rule == Escape::Needed) z.LastSent = out[1];
    return 2;
}

void ZmSendHexHeader(ZmodemState& z, uint8_t type) {
    const bool crc32 = z.UseCrc32;
    z.UseCrc32 = false;
    ZmResetCrc(z);
    const char start[] = {static_cast<char>(ZPAD), static_cast<char>(ZPAD), static_cast<char>(ZDLE),
                          static_cast<char>(ZHEX)};
    comm::TxPutString(PortOf(z), std::string_view(start, sizeof start));
    PutHex(z, type);
    ZmUpdateCrc(z, type);
    for (uint8_t byte : z.TxHeader) {
        PutHex(z, byte);
        ZmUpdateCrc(z, byte);
    }
    ZmUpdateCrc(z, 0);
    ZmUpdateCrc(z, 0);
    const uint32_t crc = z.Protocol->RunningCrc;
    PutHex(z, static_cast<uint8_t>(crc >> 8));
    PutHex(z, static_cast<uint8_t>(crc));
    Put(z, CR);
    Put(z, HEX_LINE_FEED);
    // The receiver may have been stopped by a stray XOFF; a ZFIN or ZACK may
    // be the last thing it reads, so no byte follows those.
    if (type != ZFIN && type != ZACK) Put(z, XON);
    z.UseCrc32 = crc32;
    pc::Trace(pc::TraceCategory::Zmodem, "send hex %u %02X %02X %02X %02X", type, z.TxHeader[0],
              z.TxHeader[1], z.TxHeader[2], z.TxHeader[3]);
}

void ZmSendBinaryHeader(ZmodemState& z, uint8_t type) {
    z.UseCrc32 = z.ReceiverCrc32;
    Put(z, ZPAD);
    Put(z, ZDLE);
    ZmSendEscaped(z, z.UseCrc32 ? ZBIN32 : ZBIN);
    ZmResetCrc(z);
    ZmSendEscaped(z, type);
    ZmUpdateCrc(z, type);
    for (uint8_t byte : z.TxHeader) {
        ZmSendEscaped(z, byte);
        ZmUpdateCrc(z, byte);
    }
    ZmSendCrc(z);
    pc::Trace(pc::TraceCategory::Zmodem, "send bin%s %u %02X %02X %02X %02X", z.UseCrc32 ? "32" : "16", type,
              z.TxHeader[0], z.TxHeader[1], z.TxHeader[2], z.TxHeader[3]);
}

// The block in runs: the bytes that go bare are copied as they stand, each
// other one goes through the byte rule with the byte sent before it.
void ZmBuildSubpacket(ZmodemState& z, const uint8_t* block, uint16_t length) {
    z.UseCrc32 = z.ReceiverCrc32;
    ZmResetCrc(z);
    uint32_t& crc = z.Protocol->RunningCrc;
    if (z.UseCrc32) {
        crc = comm::UpdateCrc32Block(block, length, crc);
    } else {
        for (uint16_t i = 0; i < length; ++i)
            crc = comm::UpdateCrc16(block[i], static_cast<uint16_t>(crc));
    }
    const uint8_t toRule = z.EscapeControls ? TO_RULE | CONTROL : TO_RULE;
    uint16_t out = 0;
    for (uint16_t i = 0; i < length;) {
        const uint16_t run = i;
        while (length - i >= 8 && EightGoBare(block + i, toRule))
            i = static_cast<uint16_t>(i + 8);
        while (i < length && (BYTE_CLASSES[block[i]] & toRule) == 0)
            ++i;
        if (i > run) {
            std::memcpy(z.WorkBuffer + out, block + run, i - run);
            out = static_cast<uint16_t>(out + (i - run));
            z.LastSent = block[i - 1];
        }
        if (i < length) {
            out = static_cast<uint16_t>(out + ZmEscapeByte(z, block[i], z.WorkBuffer + out));
            ++i;
        }
    }
    z.EscapedLength = out;
}

void ZmSendSubpacket(ZmodemState& z) {
    comm::SerialPort& port = PortOf(z);
    if (z.EscapedLength != 0) {
        uint16_t written = 0;
        comm::TxPutBlock(port, z.WorkBuffer, z.EscapedLength, written);
    }
    ZmUpdateCrc(z, z.EndType);
    Put(z, ZDLE);
    Put(z, z.EndType);
    ZmSendCrc(z);
    if (z.EndType == ZCRCW) Put(z, XON);
    TransferState& t = *z.Protocol;
    t.FilePosition += z.BlockLength;
    t.BytesTransferred += z.BlockLength;
    t.BytesRemaining -= z.BlockLength;
    t.StatusRefresh = true;
}

void ZmSendAttention(ZmodemState& z) {
    comm::SerialPort& port = PortOf(z);
    for (uint8_t byte : z.Attention) {
        if (byte == 0) break;
        if (byte == ZM_ATTENTION_BREAK) {
            comm::DriverTable.TxBreak(port);
        } else if (byte == ZM_ATTENTION_PAUSE) {
            comm::DelayTicks(ZM_ATTENTION_PAUSE_TICKS);
        } else {
            comm::DriverTable.TxPut(port, byte);
            if (comm::CommStatus != comm::ST_OK) break;
        }
    }
}

void ZmSetTxPosition(ZmodemState& z, uint32_t position) {
    for (int i = 0; i < 4; ++i)
        z.TxHeader[i] = static_cast<uint8_t>(position >> (8 * i));
}

uint32_t ZmRxPosition(const ZmodemState& z) {
    return static_cast<uint32_t>(z.RxHeader[ZP0]) | (static_cast<uint32_t>(z.RxHeader[ZP1]) << 8) |
           (static_cast<uint32_t>(z.RxHeader[ZP2]) << 16) | (static_cast<uint32_t>(z.RxHeader[ZP3]) << 24);
}

}  // namespace transfer
