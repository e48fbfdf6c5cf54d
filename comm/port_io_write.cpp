// The writers of the port-level module: strings and blocks through TxPut, and
// blocks copied straight into the output ring.

#include <algorithm>
#include <cstring>

#include "comm/driver.h"
#include "comm/fossil_driver.h"
#include "comm/port_io.h"
#include "comm/status.h"
#include "pc/core/cpu.h"

namespace comm {

namespace {

bool RoomChecked(const SerialPort& port) {
    return !PortOptionSet(port, OPT_NO_ROOM_CHECK);
}

// What the ring takes: never more than it has free, whatever the driver
// says, or the copy would overwrite bytes not yet sent.
uint16_t RingRoom(SerialPort& port) {
    const uint16_t ringFree =
        port.OutEnd > port.OutCount ? static_cast<uint16_t>(port.OutEnd - port.OutCount) : 0;
    return std::min(TxRoom(port), ringFree);
}

// The interrupt routine only takes bytes out of the ring, so the room read
// before interrupts go off can only have grown by the time of the copy.
void CopyIntoRing(SerialPort& port, const uint8_t* buf, uint16_t count) {
    if (count == 0) return;
    pc::InterruptGuard guard;
    const uint16_t first = std::min<uint16_t>(count, static_cast<uint16_t>(port.OutEnd - port.OutHead));
    std::memcpy(port.OutBuf.Data() + port.OutHead, buf, first);
    std::memcpy(port.OutBuf.Data(), buf + first, count - first);
    port.OutHead = RingAdvance(port.OutHead, count, port.OutEnd);
    port.OutCount = static_cast<uint16_t>(port.OutCount + count);
    DriverTable.KickTransmitter(port);
}

}  // namespace

void TxPutString(SerialPort& port, std::string_view str) {
    CommStatus = ST_OK;
    if (RoomChecked(port) && str.size() > TxRoom(port)) {
        DriverTable.ReportError(port, Reported(ST_BUFFER_FULL));
        return;
    }
    for (char c : str) {
        DriverTable.TxPut(port, static_cast<uint8_t>(c));
        if (CommStatus != ST_OK) return;
    }
}

void PutBlock(SerialPort& port, const uint8_t* buf, uint16_t len, uint16_t& written) {
    CommStatus = ST_OK;
    written = 0;
    if (len == 0) {
        DriverTable.ReportError(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    if (RoomChecked(port) && len > TxRoom(port)) {
        DriverTable.ReportError(port, Reported(ST_BUFFER_FULL));
        return;
    }
    for (uint16_t i = 0; i < len; ++i) {
        DriverTable.TxPut(port, buf[i]);
        if (CommStatus != ST_OK) return;
        ++written;
    }
}

void TxPutBlock(SerialPort& port, const uint8_t* buf, uint16_t len, uint16_t& written) {
    CommStatus = ST_OK;
    written = 0;
    if (len == 0) {
        DriverTable.ReportError(port, Reported(ST_BAD_ARGUMENT));
        return;
    }
    if (!port.CanPeek) {
        PutBlock(port, buf, len, written);
        return;
    }
    const uint16_t room = RingRoom(port);
    if (RoomChecked(port) && len > room) {
        DriverTable.ReportError(port, Reported(ST_BUFFER_FULL));
        return;
    }
    const uint16_t count = std::min(len, room);
    CopyIntoRing(port, buf, count);
    written = count;
    // What did not fit is as much a failure here as in PutBlock: the caller
    // learns it from the status and not only from `written`.
    if (count < len) DriverTable.ReportError(port, Reported(ST_BUFFER_FULL));
}

uint16_t TxPutSome(SerialPort& port, const uint8_t* buf, uint16_t len) {
    CommStatus = ST_OK;
    if (port.CanPeek) {
        const uint16_t count = std::min(len, RingRoom(port));
        CopyIntoRing(port, buf, count);
        return count;
    }
    if (IsFossilPort(port)) return FossilTxPutSome(port, buf, len);
    uint16_t count = 0;
    while (count < len && DriverTable.OutputReady(port))
        DriverTable.TxPut(port, buf[count++]);
    return count;
}

}  // namespace comm
