// The FOSSIL driver's data path: taking, peeking and sending bytes, the
// status queries, buffer counts and flushes, and the look-ahead ring.

#include <algorithm>

#include "comm/driver.h"
#include "comm/fossil_driver.h"
#include "comm/fossil_driver_internal.h"
#include "comm/status.h"

namespace comm {

namespace {

// Moves bytes between callers and the resident driver and reports what is waiting or free on
// either side. Calls share one register block and, for block transfers, one transfer area, so an
// answer has to be used before the next call overwrites it. Input takes one of two paths: with a
// look-ahead ring, bytes are pulled over in blocks and handed out from the ring; without one, a
// take or peek asks the resident driver directly. Output has no ring here. Routines that fail
// report through the driver table, and callers learn the outcome from CommStatus.
constexpr uint8_t NO_CHAR_BYTE = 0xFF;
constexpr uint16_t ALL_ROOM = 0xFFFF;

// Take and peek on the look-ahead ring.
void RingTake(SerialPort& port, uint8_t& ch) {
    // The resident driver is asked only when the ring has run dry, so most takes cost no interrupt
    // while a block lasts.
    if (port.InCount == 0 && FossilRxReady(port)) FillLookahead(port);
    if (port.InCount == 0) {
        // ch keeps the caller's old value here, so the status has to be checked before it is used.
        DriverTable.ReportError(port, Reported(ST_NO_CHAR));
        return;
    }
    ch = port.InBuf[port.InTail];
    port.InTail = RingNext(port.InTail, port.InEnd);
    --port.InCount;
}

// n counts from 1, the next byte to be taken; peeking leaves InTail and InCount alone.
void RingPeek(SerialPort& port, uint8_t& ch, uint16_t n) {
    // Depth 0 names no byte, and the ring cannot hold more than its size.
    if (n == 0 || n > port.InEnd) {
        ch = NO_CHAR_BYTE;
        DriverTable.ReportError(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    if (n > port.InCount) FillLookahead(port);
    if (n > port.InCount) {
        ch = NO_CHAR_BYTE;
        DriverTable.ReportError(port, Reported(ST_NO_CHAR));
        return;
    }
    // With InEnd 200, InTail 198 and n 4, advancing by 3 wraps past the end to index 1.
    ch = port.InBuf[RingAdvance(port.InTail, static_cast<uint16_t>(n - 1), port.InEnd)];
}

}  // namespace

// Repeats status and block read until the ring is full or the input runs out. A wrapped free area
// takes two rounds: with InEnd 200, InHead 150 and InCount 100, the first asks for 50 bytes up to
// the end, the second for 50 from index 0.
void FillLookahead(SerialPort& port) {
    pc::Regs& r = FossilDriver.Regs;
    while (port.InCount < port.InEnd) {
        ReadStatus(port);
        if (!(port.LineStatus & FOSSIL_DATA_READY)) return;
        // The free room that runs on from InHead without wrapping: to the
        // ring's end, or to InTail when that lies ahead.
        const uint16_t room =
            std::min<uint16_t>({static_cast<uint16_t>(port.InEnd - port.InCount),
                                static_cast<uint16_t>(port.InEnd - port.InHead), FOSSIL_TRANSFER_SIZE});
        r.cx = room;
        r.es = FossilDriver.Transfer.segment;
        r.di = FossilDriver.Transfer.offset;
        PortCall(port, FOSSIL_FN_BLOCK_READ);
        // The count is capped at what was asked for, so an odd answer in AX cannot make the copy
        // run past the free room.
        const uint16_t got = std::min(r.ax, room);
        // Without this, a driver that signals data but delivers none would keep the loop going
        // forever.
        if (got == 0) return;
        pc::ReadBlock(FossilDriver.Transfer, &port.InBuf[port.InHead], got);
        port.InHead = RingAdvance(port.InHead, got, port.InEnd);
        port.InCount = static_cast<uint16_t>(port.InCount + got);
    }
}

void FossilRxTake(SerialPort& port, uint8_t& ch) {
    CommStatus = ST_OK;
    if (HasLookahead(port)) {
        RingTake(port, ch);
        return;
    }
    // Asking first keeps the receive-with-wait call below from waiting when nothing has arrived.
    if (!FossilRxReady(port)) {
        DriverTable.ReportError(port, Reported(ST_NO_CHAR));
        return;
    }
    pc::Regs& r = FossilDriver.Regs;
    PortCall(port, FOSSIL_FN_RECEIVE_WAIT);
    // All three bits must be set. Bit 0 alone is the ordinary data-ready flag, so testing for any
    // of them would turn good bytes into timeouts.
    if ((r.AH() & FOSSIL_RECEIVE_TIMEOUT_BITS) == FOSSIL_RECEIVE_TIMEOUT_BITS) {
        ch = NO_CHAR_BYTE;
        DriverTable.ReportError(port, Reported(ST_TIMEOUT));
        return;
    }
    ch = r.AL();
    port.LineStatus = r.AH() & FOSSIL_LINE_STATUS_MASK;
}

void FossilRxPeek(SerialPort& port, uint8_t& ch, uint16_t n) {
    CommStatus = ST_OK;
    if (HasLookahead(port)) {
        RingPeek(port, ch, n);
        return;
    }
    // The resident driver shows its next byte only.
    if (n != 1) {
        ch = NO_CHAR_BYTE;
        DriverTable.ReportError(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    pc::Regs& r = FossilDriver.Regs;
    PortCall(port, FOSSIL_FN_PEEK);
    // Tested before LineStatus is stored, since FFh is the mark for no byte and not a line status.
    if (r.AH() == FOSSIL_PEEK_NONE) {
        DriverTable.ReportError(port, Reported(ST_NO_CHAR));
        return;
    }
    port.LineStatus = r.AH() & FOSSIL_LINE_STATUS_MASK;
    ch = r.AL();
}

void FossilTxPut(SerialPort& port, uint8_t ch) {
    CommStatus = ST_OK;
    pc::Regs& r = FossilDriver.Regs;
    r.SetAL(ch);
    // Without the wait option a full buffer refuses the byte at once, and the caller has to send
    // it again.
    if (!(port.Options & OPT_FOSSIL_WAIT_SEND)) {
        // This answer is 1 or 0, not a status.
        PortCall(port, FOSSIL_FN_SEND_NO_WAIT);
        if (r.ax == 0) DriverTable.ReportError(port, Reported(ST_BUFFER_FULL));
        return;
    }
    PortCall(port, FOSSIL_FN_SEND_WAIT);
    port.ModemStatus = r.AL() & FOSSIL_MODEM_STATUS_MASK;
    port.LineStatus = r.AH() & FOSSIL_LINE_STATUS_MASK;
    // The wait ran out with the buffer still full: the byte was not sent.
    if (r.AH() & FOSSIL_TIMEOUT) DriverTable.ReportError(port, Reported(ST_BUFFER_FULL));
}

// The close routine serves as the mark of ownership, because FossilOpenPort stores it in each
// record it sets up.
bool IsFossilPort(const SerialPort& port) {
    return port.CloseProc == &FossilClosePort;
}

// Sets no status and reports no error; a result below len is the only sign of a full buffer. For
// 300 bytes the pieces are 128, 128 and 44, and if the second is taken only up to 100, the result
// is 228.
uint16_t FossilTxPutSome(SerialPort& port, const uint8_t* buf, uint16_t len) {
    pc::Regs& r = FossilDriver.Regs;
    uint16_t count = 0;
    while (count < len) {
        const uint16_t piece = std::min<uint16_t>(static_cast<uint16_t>(len - count), FOSSIL_TRANSFER_SIZE);
        pc::WriteBlock(FossilDriver.Transfer, buf + count, piece);
        r.cx = piece;
        r.es = FossilDriver.Transfer.segment;
        r.di = FossilDriver.Transfer.offset;
        PortCall(port, FOSSIL_FN_BLOCK_WRITE);
        const uint16_t took = std::min(r.ax, piece);
        count = static_cast<uint16_t>(count + took);
        if (took < piece) break;
    }
    return count;
}

bool FossilRxReady(SerialPort& port) {
    ReadStatus(port);
    // Bytes in the ring count as ready even when the resident driver itself has run empty.
    return (port.LineStatus & FOSSIL_DATA_READY) != 0 || (HasLookahead(port) && port.InCount > 0);
}

bool FossilOutputReady(SerialPort& port) {
    ReadStatus(port);
    return (port.LineStatus & FOSSIL_ROOM) != 0;
}

uint8_t FossilReadLineStatus(SerialPort& port) {
    ReadStatus(port);
    return port.LineStatus;
}

uint8_t FossilReadModemStatus(SerialPort& port) {
    ReadStatus(port);
    return port.ModemStatus;
}

void FossilQueryBuffers(SerialPort& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                        uint16_t& outUsed) {
    // The words are read out of the transfer area straight away, before another block call reuses
    // it. Fields the answer does not reach still hold FFh, so size and free both read 65535 and
    // nothing counts as used.
    ReadInformation(port);
    const uint16_t inSize = InfoWord(FOSSIL_INFO_INPUT_SIZE);
    const uint16_t inFreeNow = InfoWord(FOSSIL_INFO_INPUT_FREE);
    const uint16_t outSize = InfoWord(FOSSIL_INFO_OUTPUT_SIZE);
    const uint16_t outFreeNow = InfoWord(FOSSIL_INFO_OUTPUT_FREE);
    const bool emptyFix = (port.Options & OPT_FOSSIL_EMPTY_FIX) != 0;

    inFree = inFreeNow;
    if (port.Options & OPT_FOSSIL_EXACT_FREE) {
        outFree = emptyFix && outSize > 0 && outFreeNow == outSize - 1 ? outSize : outFreeNow;
    } else {
        // The percentage is a whole number: 909 free of 1000 gives 90 and reports no room, 910
        // gives 91 and reports 65535. A size of 0 is caught before the division.
        outFree = outSize != 0 && uint32_t{outFreeNow} * 100 / outSize > FOSSIL_ROOM_PERCENT ? ALL_ROOM : 0;
    }
    // A driver reporting more free than it has would make the used counts
    // wrap to nearly 65535.
    uint32_t inUsedNow = inSize > inFreeNow ? inSize - inFreeNow : 0;
    // Bytes already moved into the look-ahead ring are waiting input too.
    if (HasLookahead(port)) inUsedNow += port.InCount;
    inUsed = static_cast<uint16_t>(std::min<uint32_t>(inUsedNow, ALL_ROOM));
    outUsed = outSize > outFreeNow ? static_cast<uint16_t>(outSize - outFreeNow) : 0;
    // With the option set, a driver that shows one byte less than its size when empty counts as
    // empty: size 2048 with 2047 free gives 0 used.
    if (emptyFix && outUsed == 1) outUsed = 0;
}

void FossilFlushBuffers(SerialPort& port, bool flushIn, bool flushOut) {
    if (flushIn) {
        PortCall(port, FOSSIL_FN_PURGE_INPUT);
        // The ring has to be emptied along with the resident buffer, or the next take would return
        // bytes from before the flush.
        if (HasLookahead(port)) {
            port.InHead = port.InTail = 0;
            port.InCount = 0;
        }
    }
    if (flushOut) PortCall(port, FOSSIL_FN_PURGE_OUTPUT);
}

}  // namespace comm
