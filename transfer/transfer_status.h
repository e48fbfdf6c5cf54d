#pragma once
// Status codes of the transfer layer, on top of the serial layer's (comm/
// status.h). They live in the same CommStatus word and follow its rule: a code
// that went through a port's ReportError carries 10000 more unless the port
// strips it, which the Z-modem sender has the port do for a whole batch, so the
// sender and its callers compare codes modulo 10000 (comm::StatusIs).

#include <cstdint>

#include "base/text.h"

namespace transfer {

// Files and the protocol record.
constexpr uint16_t ST_FILE_NOT_FOUND = 2;          // a file was to be opened with an empty name
constexpr uint16_t ST_NO_MEMORY = 8;               // no memory for the transfer object (10008: CRC buffer)
constexpr uint16_t ST_SHORT_WRITE = 101;           // fewer bytes reached the disk than asked
constexpr uint16_t ST_FILE_NOT_OPEN = 103;         // a block to write with no file open
constexpr uint16_t ST_MASK_PATH_NOT_FOUND = 9905;  // the file mask's directory does not exist
constexpr uint16_t ST_NO_FILES = 9906;             // nothing matches, or a batch sent no file
constexpr uint16_t ST_FILE_NEW_NAME = 9910;        // an incoming file was given a new name
constexpr uint16_t ST_FILE_EXISTS = 9911;          // an incoming file exists and may not be replaced
constexpr uint16_t ST_NO_MASK = 9916;              // the file mask is empty

// Z-modem framing.
constexpr uint16_t ST_CANCELLED = 9902;       // a run of CANs, ZCAN/ZABORT, or the local abort
constexpr uint16_t ST_BAD_HEADER_CRC = 9915;  // a received header failed its CRC
constexpr uint16_t ST_GOT_ZCRCE = 9925;       // subpacket end markers the escaped-byte reader saw
constexpr uint16_t ST_GOT_ZCRCW = 9926;
constexpr uint16_t ST_GOT_ZCRCQ = 9927;
constexpr uint16_t ST_GOT_ZCRCG = 9928;
constexpr uint16_t ST_HEADER_RECEIVED = 9937;  // transient: a whole header is in
constexpr uint16_t ST_NO_HEADER = 9938;        // transient: no whole header yet

// Z-modem sender.
constexpr uint16_t ST_FILE_SKIPPED = 9930;       // the receiver skipped the file
constexpr uint16_t ST_SKIP_ABSENT = 9932;        // receive side: absent, and skip-if-absent asked
constexpr uint16_t ST_SKIP_BY_OPTION = 9933;     // receive side: the management option rejects it
constexpr uint16_t ST_NO_ZRINIT = 9934;          // no usable ZRINIT within the retry limit
constexpr uint16_t ST_PORT_BUFFER_SMALL = 9936;  // the port's transmit ring cannot hold a subpacket

// The codes' names for messages and test output; any other code goes to the
// serial layer's table.
base::Text TransferStatusName(uint16_t status);

}  // namespace transfer
