#pragma once
// CommStatus: the serial layer's one status word, and the numbered codes that
// are the error vocabulary of the serial, modem and transfer layers.
//
// A routine that can fail clears the word on entry and stores a code when it
// fails. A code that went through a port's ReportError carries ST_REPORTED
// (10000) on top unless the port strips it, so callers always compare codes
// modulo 10000 (PlainStatus, StatusIs).

#include <cstdint>

#include "base/text.h"

namespace comm {

extern uint16_t CommStatus;

// The two accessors for code that prefers calls to touching the global.
uint16_t GetCommStatus();
void SetCommStatus(uint16_t status);

constexpr uint16_t ST_REPORTED = 10000;

constexpr uint16_t ST_OK = 0;
constexpr uint16_t ST_NO_MEMORY = 8;
constexpr uint16_t ST_NO_PORT_SLOT = 2900;
constexpr uint16_t ST_OVERRUN = 2901;
constexpr uint16_t ST_PARITY = 2902;
constexpr uint16_t ST_FRAMING = 2903;
constexpr uint16_t ST_BUFFER_FULL = 2921;
constexpr uint16_t ST_NO_CHAR = 2922;
constexpr uint16_t ST_TIMEOUT = 2923;
constexpr uint16_t ST_STRING_INCOMPLETE = 2924;
constexpr uint16_t ST_STRING_OVERRUN = 2925;
constexpr uint16_t ST_USER_ABORT = 2926;
constexpr uint16_t ST_BAD_MODEM_COMMAND = 2931;
constexpr uint16_t ST_NO_FOSSIL = 2950;
constexpr uint16_t ST_LINE_NOT_SET = 8900;
constexpr uint16_t ST_BAD_SIZE = 8901;
constexpr uint16_t ST_BAD_BAUD = 8903;
constexpr uint16_t ST_BAD_ARGUMENT = 8904;
constexpr uint16_t ST_NO_DRIVER = 8905;
constexpr uint16_t ST_NO_UART = 8906;
constexpr uint16_t ST_BAD_PARITY = 8907;
constexpr uint16_t ST_CANNOT_PEEK = 8910;
constexpr uint16_t ST_NOT_SUPPORTED = 8911;
constexpr uint16_t ST_MODEM_UNKNOWN = 9940;
constexpr uint16_t ST_MODEM_CONNECT = 9941;
constexpr uint16_t ST_MODEM_RING = 9942;
constexpr uint16_t ST_MODEM_NO_CARRIER = 9943;
constexpr uint16_t ST_MODEM_NO_DIALTONE = 9944;
constexpr uint16_t ST_MODEM_BUSY = 9945;
constexpr uint16_t ST_MODEM_NO_ANSWER = 9947;
constexpr uint16_t ST_MODEM_ERROR = 9950;

// The condition a stored code stands for, with or without the report marker.
constexpr uint16_t PlainStatus(uint16_t status) {
    return status % ST_REPORTED;
}
constexpr bool StatusIs(uint16_t status, uint16_t code) {
    return PlainStatus(status) == PlainStatus(code);
}
// The code as a routine passes it to ReportError: plain code plus the marker.
constexpr uint16_t Reported(uint16_t code) {
    return static_cast<uint16_t>(PlainStatus(code) + ST_REPORTED);
}

// For messages. Both look at the code modulo 10000. An unknown code gives its
// decimal number as its name and "Unknown status" as its description, so a
// message never loses the number.
base::Text StatusName(uint16_t status);
base::Text StatusDescription(uint16_t status);

} // namespace comm
