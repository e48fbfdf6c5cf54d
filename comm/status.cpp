/*
 * Holds the status word shared by the whole serial layer and turns its codes into text for
 * messages. StatusName and StatusDescription both look a code up through FindStatus, which drops
 * the report marker and scans one constant table. Neither touches the stored status, so a message
 * can be built without losing the code.
 */
#include "comm/status.h"

#include <string>

namespace comm {

// One word serves all ports: an operation that clears it on entry wipes the previous result, so
// read it before starting another.
uint16_t CommStatus = ST_OK;

uint16_t GetCommStatus() {
    return CommStatus;
}
void SetCommStatus(uint16_t status) {
    CommStatus = status;
}

namespace {

struct StatusEntry {
    uint16_t code;
    const char* name;
    const char* description;
};

// Codes stand here without the marker; an entry of 10000 or more could never match. The order is
// free as long as no code appears twice, since the first match wins.
constexpr StatusEntry STATUS_TABLE[] = {
    {ST_OK, "ST_OK", "Success"},
    {ST_NO_MEMORY, "ST_NO_MEMORY", "Not enough memory for a port record, ring or modem record"},
    {ST_NO_PORT_SLOT, "ST_NO_PORT_SLOT", "No free port slot or interrupt entry"},
    {ST_OVERRUN, "ST_OVERRUN", "Receiver overrun"},
    {ST_PARITY, "ST_PARITY", "Parity error"},
    {ST_FRAMING, "ST_FRAMING", "Framing error"},
    {ST_BUFFER_FULL, "ST_BUFFER_FULL", "Buffer full"},
    {ST_NO_CHAR, "ST_NO_CHAR", "No character waiting"},
    {ST_TIMEOUT, "ST_TIMEOUT", "Timed out"},
    {ST_STRING_INCOMPLETE, "ST_STRING_INCOMPLETE", "String incomplete"},
    {ST_STRING_OVERRUN, "ST_STRING_OVERRUN", "String too long"},
    {ST_USER_ABORT, "ST_USER_ABORT", "Aborted by user"},
    {ST_BAD_MODEM_COMMAND, "ST_BAD_MODEM_COMMAND", "No such modem command"},
    {ST_NO_FOSSIL, "ST_NO_FOSSIL", "No FOSSIL driver"},
    {ST_LINE_NOT_SET, "ST_LINE_NOT_SET", "Line settings not accepted"},
    {ST_BAD_SIZE, "ST_BAD_SIZE", "Buffer size or flow level out of range"},
    {ST_BAD_BAUD, "ST_BAD_BAUD", "Baud rate not supported"},
    {ST_BAD_ARGUMENT, "ST_BAD_ARGUMENT", "Bad argument"},
    {ST_NO_DRIVER, "ST_NO_DRIVER", "No driver installed"},
    {ST_NO_UART, "ST_NO_UART", "No UART at the port address"},
    {ST_BAD_PARITY, "ST_BAD_PARITY", "Parity not supported"},
    {ST_CANNOT_PEEK, "ST_CANNOT_PEEK", "Driver cannot look ahead"},
    {ST_NOT_SUPPORTED, "ST_NOT_SUPPORTED", "Operation not supported by the driver"},
    {ST_MODEM_UNKNOWN, "ST_MODEM_UNKNOWN", "Modem response not recognised"},
    {ST_MODEM_CONNECT, "ST_MODEM_CONNECT", "Modem connected"},
    {ST_MODEM_RING, "ST_MODEM_RING", "Modem ring"},
    {ST_MODEM_NO_CARRIER, "ST_MODEM_NO_CARRIER", "No carrier"},
    {ST_MODEM_NO_DIALTONE, "ST_MODEM_NO_DIALTONE", "No dial tone"},
    {ST_MODEM_BUSY, "ST_MODEM_BUSY", "Line busy"},
    {ST_MODEM_NO_ANSWER, "ST_MODEM_NO_ANSWER", "No answer"},
    {ST_MODEM_ERROR, "ST_MODEM_ERROR", "Modem error"},
};

// The result points into the constant table and is null for a code not listed, so callers must
// test it. For example 12923 becomes 2923 and finds ST_TIMEOUT, while a bare 10000 becomes 0 and
// finds ST_OK.
const StatusEntry* FindStatus(uint16_t status) {
    const uint16_t code = PlainStatus(status);
    for (const StatusEntry& entry : STATUS_TABLE)
        if (entry.code == code) return &entry;
    return nullptr;
}

} // namespace

base::Text StatusName(uint16_t status) {
    const StatusEntry* entry = FindStatus(status);
    // The number shown is the plain one: an unlisted 12999 gives "2999".
    return entry ? base::Text(entry->name) : base::Text(std::to_string(PlainStatus(status)));
}

base::Text StatusDescription(uint16_t status) {
    const StatusEntry* entry = FindStatus(status);
    return base::Text(entry ? entry->description : "Unknown status");
}

} // namespace comm
