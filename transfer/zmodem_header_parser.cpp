// The receiver's headers, recognised in whatever arrives: a resumable parser
// that keeps its place in the Z-modem record when the input runs dry, so bytes
// may come one at a time, and the CAN rule that lets the receiver cancel
// whatever the parser is doing.

#include "comm/driver.h"
#include "comm/status.h"
#include "pc/core/trace.h"
#include "transfer/transfer_status.h"
#include "transfer/zmodem.h"

namespace transfer {

using comm::CommStatus;

namespace {

constexpr uint8_t CANS_TO_CANCEL = 5;
// Inside a binary header CANs come in pairs (a ZDLE and what follows it) and
// only the first of a pair is tested, so the seventh cancels there.
constexpr uint8_t ESCAPED_CANS_TO_CANCEL = 5;
constexpr uint8_t SEVEN_BITS = 0x7F;
constexpr uint8_t HEX_HEADER_LAST = 6;  // type, four data bytes, two CRC bytes
constexpr uint8_t BINARY16_HEADER_LAST = 6;
constexpr uint8_t BINARY32_HEADER_LAST = 8;

comm::SerialPort& PortOf(ZmodemState& z) {
    return *z.Protocol->Port;
}

bool RxReady(ZmodemState& z) {
    return comm::DriverTable.RxReady(PortOf(z));
}

uint8_t RxTake(ZmodemState& z) {
    uint8_t c = 0;
    comm::DriverTable.RxTake(PortOf(z), c);
    return c;
}

void ReportCancel(ZmodemState& z) {
    pc::Trace(pc::TraceCategory::Zmodem, "cancelled by the receiver's CANs");
    comm::DriverTable.ReportError(PortOf(z), comm::Reported(ST_CANCELLED));
}

bool Cancelled() {
    return comm::StatusIs(CommStatus, ST_CANCELLED);
}

bool IsFlowByte(uint8_t c) {
    return (c & SEVEN_BITS) == XON || (c & SEVEN_BITS) == XOFF;
}

// A byte stored by its index in the header: type, then the four data bytes.
void Store(ZmodemState& z, uint8_t index, uint8_t c) {
    if (index == 0) {
        z.RxType = c;
    } else if (index <= 4) {
        z.RxHeader[index - 1] = c;
    } else if (index == 5) {
        z.HexCrcHigh = c;
    }
}

// At the header's last byte: good completes it; bad is reported, counted
// and dropped, and the parser looks for the next "*".
void Check(ZmodemState& z) {
    if (ZmCrcIsGood(z)) {
        z.HeaderState = ZH_COMPLETE;
        pc::Trace(pc::TraceCategory::Zmodem, "got %u %02X %02X %02X %02X", z.RxType, z.RxHeader[0],
                  z.RxHeader[1], z.RxHeader[2], z.RxHeader[3]);
        return;
    }
    pc::Trace(pc::TraceCategory::Zmodem, "header CRC error (type %u)", z.RxType);
    comm::DriverTable.ReportError(PortOf(z), comm::Reported(ST_BAD_HEADER_CRC));
    ++z.Protocol->TotalErrors;
    z.HeaderState = ZH_SEEK_PAD;
}

void BinaryHeaderStep(ZmodemState& z) {
    if (!RxReady(z)) return;
    const uint8_t c = ZmReadEscapedByte(z);
    if (z.ZdlePending || z.FlowByteSeen || Cancelled()) return;
    // A subpacket end marker inside a header is just a bad byte; the CRC
    // settles it, and the marker's status must not end the parse.
    if (CommStatus >= ST_GOT_ZCRCE && CommStatus <= ST_GOT_ZCRCG) CommStatus = ST_NO_HEADER;
    if (z.BinaryIndex == 0) {
        z.UseCrc32 = z.HeaderState == ZH_BINARY32;
        ZmResetCrc(z);
    }
    ZmUpdateCrc(z, c);
    Store(z, z.BinaryIndex, c);
    if (z.BinaryIndex == (z.UseCrc32 ? BINARY32_HEADER_LAST : BINARY16_HEADER_LAST)) Check(z);
    ++z.BinaryIndex;
}

void HexHeaderStep(ZmodemState& z) {
    if (!RxReady(z)) return;
    const uint8_t c = ZmReadHexByte(z);
    if (z.NibblePending || Cancelled()) return;
    if (z.HexIndex == 0) {
        z.UseCrc32 = false;
        ZmResetCrc(z);
    }
    ZmUpdateCrc(z, c);
    Store(z, z.HexIndex, c);
    if (z.HexIndex == HEX_HEADER_LAST) Check(z);
    ++z.HexIndex;
}

}  // namespace

uint8_t ZmReadFrameByte(ZmodemState& z) {
    uint8_t c = 0;
    do {
        if (RxReady(z)) {
            c = RxTake(z);
        } else {
            CommStatus = comm::ST_NO_CHAR;
        }
    } while ((c == XON || c == XOFF) && CommStatus == comm::ST_OK);
    // Flow bytes and then nothing: no byte at all, rather than the flow byte
    // passed off as one (which would break a header whose next byte is
    // merely late).
    if (CommStatus == comm::ST_NO_CHAR) return 0;
    c &= SEVEN_BITS;
    if (c == CAN) {
        if (++z.CanCount >= CANS_TO_CANCEL) ReportCancel(z);
    } else {
        z.CanCount = 0;
    }
    return c;
}

uint8_t ZmReadEscapedByte(ZmodemState& z) {
    z.FlowByteSeen = false;
    if (!z.ZdlePending) {
        const uint8_t c = RxTake(z);
        if (IsFlowByte(c)) {
            z.FlowByteSeen = true;
            return c;
        }
        if (c != ZDLE) {
            z.CanCount = 0;
            return c;
        }
        if (++z.CanCount > ESCAPED_CANS_TO_CANCEL) {
            ReportCancel(z);
            return c;
        }
    }
    // The byte after a ZDLE.
    if (!RxReady(z)) {
        z.ZdlePending = true;
        return 0;
    }
    z.ZdlePending = false;
    const uint8_t c = RxTake(z);
    if (c == CAN) {
        ++z.CanCount;
        return CAN;
    }
    z.CanCount = 0;
    switch (c) {
    case ZCRCE: CommStatus = ST_GOT_ZCRCE; return c;
    case ZCRCG: CommStatus = ST_GOT_ZCRCG; return c;
    case ZCRCQ: CommStatus = ST_GOT_ZCRCQ; return c;
    case ZCRCW: CommStatus = ST_GOT_ZCRCW; return c;
    case ZRUB0: return 0x7F;
    case ZRUB1: return 0xFF;
    default: return static_cast<uint8_t>(c ^ 0x40);
    }
}

uint8_t ZmReadHexDigit(ZmodemState& z) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    const uint8_t c = RxTake(z);
    if (c == CAN) {
        if (++z.CanCount >= CANS_TO_CANCEL) ReportCancel(z);
        return 0;
    }
    z.CanCount = 0;
    for (uint8_t i = 0; i < 16; ++i)
        if (static_cast<uint8_t>(DIGITS[i]) == c) return i;
    return 0;
}

uint8_t ZmReadHexByte(ZmodemState& z) {
    if (!z.NibblePending) {
        z.HighNibble = ZmReadHexDigit(z);
        if (Cancelled()) return 0;
        if (!RxReady(z)) {
            z.NibblePending = true;
            return 0;
        }
    }
    z.NibblePending = false;
    const uint8_t low = ZmReadHexDigit(z);
    return static_cast<uint8_t>(z.HighNibble * 16 + low);
}

void ZmReceiveHeader(ZmodemState& z) {
    CommStatus = ST_NO_HEADER;
    while (RxReady(z)) {
        if (z.HeaderState <= ZH_ZDLE) {
            const uint8_t c = ZmReadFrameByte(z);
            if (Cancelled()) return;
            const bool none = CommStatus == comm::ST_NO_CHAR;
            CommStatus = ST_NO_HEADER;
            if (none) break;
            switch (z.HeaderState) {
            case ZH_SEEK_PAD:
                // Skips everything else, the CR, 0x8A and XON that end hex
                // headers included.
                if (c == ZPAD) z.HeaderState = ZH_PAD;
                continue;
            case ZH_PAD:
                if (c == ZDLE) {
                    z.HeaderState = ZH_ZDLE;
                } else if (c != ZPAD) {
                    z.HeaderState = ZH_SEEK_PAD;
                }
                continue;
            default:
                if (c == ZBIN) {
                    z.HeaderState = ZH_BINARY16;
                } else if (c == ZBIN32) {
                    z.HeaderState = ZH_BINARY32;
                } else if (c == ZHEX) {
                    z.HeaderState = ZH_HEX;
                } else {
                    z.HeaderState = ZH_SEEK_PAD;
                    continue;
                }
                z.BinaryIndex = 0;
                z.HexIndex = 0;
                z.ZdlePending = false;
                z.FlowByteSeen = false;
                z.NibblePending = false;
                break;  // the header's first byte is tried at once
            }
        }
        if (z.HeaderState == ZH_HEX) {
            HexHeaderStep(z);
        } else if (z.HeaderState == ZH_BINARY16 || z.HeaderState == ZH_BINARY32) {
            BinaryHeaderStep(z);
        }
        if (z.HeaderState == ZH_COMPLETE) {
            CommStatus = ST_HEADER_RECEIVED;
            return;
        }
        if (CommStatus != comm::ST_OK && CommStatus != ST_NO_HEADER) return;
    }
    // The readers' own takes leave 0 behind; the answer is still that no
    // whole header is in.
    if (CommStatus == comm::ST_OK) CommStatus = ST_NO_HEADER;
}

}  // namespace transfer
