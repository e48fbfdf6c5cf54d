/*
 * Turns a transfer status code into its symbolic name by a linear search of a small constant
 * table, handing whatever the table lacks to the serial layer's lookup.
 */
#include "transfer/transfer_status.h"

#include "comm/status.h"

namespace transfer {

namespace {

struct NameEntry {
    uint16_t code;
    const char* name;
};

// The transfer layer's own codes; 2 and 8 share their numbers with the DOS
// and serial codes and keep the names those give them.
constexpr NameEntry TRANSFER_NAMES[] = {
    {ST_SHORT_WRITE, "ST_SHORT_WRITE"},
    {ST_FILE_NOT_OPEN, "ST_FILE_NOT_OPEN"},
    {ST_CANCELLED, "ST_CANCELLED"},
    {ST_MASK_PATH_NOT_FOUND, "ST_MASK_PATH_NOT_FOUND"},
    {ST_NO_FILES, "ST_NO_FILES"},
    {ST_FILE_NEW_NAME, "ST_FILE_NEW_NAME"},
    {ST_FILE_EXISTS, "ST_FILE_EXISTS"},
    {ST_BAD_HEADER_CRC, "ST_BAD_HEADER_CRC"},
    {ST_NO_MASK, "ST_NO_MASK"},
    {ST_GOT_ZCRCE, "ST_GOT_ZCRCE"},
    {ST_GOT_ZCRCW, "ST_GOT_ZCRCW"},
    {ST_GOT_ZCRCQ, "ST_GOT_ZCRCQ"},
    {ST_GOT_ZCRCG, "ST_GOT_ZCRCG"},
    {ST_FILE_SKIPPED, "ST_FILE_SKIPPED"},
    {ST_SKIP_ABSENT, "ST_SKIP_ABSENT"},
    {ST_SKIP_BY_OPTION, "ST_SKIP_BY_OPTION"},
    {ST_NO_ZRINIT, "ST_NO_ZRINIT"},
    {ST_PORT_BUFFER_SMALL, "ST_PORT_BUFFER_SMALL"},
    {ST_HEADER_RECEIVED, "ST_HEADER_RECEIVED"},
    {ST_NO_HEADER, "ST_NO_HEADER"},
};

}  // namespace

base::Text TransferStatusName(uint16_t status) {
    // The table holds plain codes, so the 10000 added by ReportError has to come off first: 19906
    // is looked up as 9906 and gives "ST_NO_FILES".
    const uint16_t code = comm::PlainStatus(status);
    for (const NameEntry& entry : TRANSFER_NAMES)
        if (entry.code == code) return base::Text(entry.name);
    // Codes 2 and 8 end up here too. The status is passed on as it came in, not the reduced code.
    return comm::StatusName(status);
}

}  // namespace transfer
