#pragma once
// The resident FOSSIL: the serial-port interface behind interrupt 14h, with
// DX = the port number. Port n is COM n+1's line. Each port has its own input
// and output buffer; the machine moves bytes between them and the line at
// every service point, applies the flow control asked for (CTS/RTS through
// the line, XON/XOFF both ways), and the "with wait" calls idle the machine
// until they can go on or their time-out runs out.
//
// Lines: with PC_FOSSIL on, the FOSSIL serves every COM line and no UART is
// built on any of them. A line has one reader: were a UART and the FOSSIL
// both to take bytes from it, each would see only part of the caller's
// input. Without PC_FOSSIL the UARTs have the lines and interrupt 14h is the
// BIOS's empty stub, so a presence call finds no FOSSIL.
//
// A port moves bytes only between its initialisation (function 04h) and its
// de-initialisation (05h); before that the line keeps what the far end sends.
// Calls for a port without a line leave the registers as they were, as an
// absent FOSSIL would, so the presence call on it fails.

#include <array>
#include <cstdint>

#include "pc/core/memory.h"
#include "pc/core/settings.h"

namespace pc::fossil {

constexpr uint8_t FOSSIL_VECTOR = 0x14;
constexpr int FOSSIL_PORTS = 8;

// --- Functions (AH) ------------------------------------------------------------

constexpr uint8_t FN_SET_LINE = 0x00;      // AL line byte -> AX status
constexpr uint8_t FN_SEND_WAIT = 0x01;     // AL byte -> AX status (AH bit 7 on time-out)
constexpr uint8_t FN_RECEIVE_WAIT = 0x02;  // -> AL byte, AH its errors (TIMEOUT_ANSWER on time-out)
constexpr uint8_t FN_STATUS = 0x03;        // -> AH line status, AL modem status
constexpr uint8_t FN_INIT = 0x04;          // -> AX SIGNATURE, BL MAX_FUNCTION, BH INTERFACE_REVISION
constexpr uint8_t FN_DEINIT = 0x05;
constexpr uint8_t FN_DTR = 0x06;  // AL 1 raise, 0 lower
constexpr uint8_t FN_PURGE_OUTPUT = 0x09;
constexpr uint8_t FN_PURGE_INPUT = 0x0A;
constexpr uint8_t FN_SEND_NO_WAIT = 0x0B;  // AL byte -> AX 1 accepted, 0 refused
constexpr uint8_t FN_PEEK = 0x0C;          // -> AX FFFFh none, else 00xxh
constexpr uint8_t FN_FLOW_CONTROL = 0x0F;  // AL FLOW_* bits
constexpr uint8_t FN_BLOCK_READ = 0x18;    // CX most, ES:DI buffer -> AX bytes read
constexpr uint8_t FN_BLOCK_WRITE = 0x19;   // CX count, ES:DI buffer -> AX bytes taken
constexpr uint8_t FN_INFORMATION = 0x1B;   // CX size, ES:DI buffer -> AX bytes copied

constexpr uint16_t SIGNATURE = 0x1954;
constexpr uint8_t MAX_FUNCTION = FN_INFORMATION;
constexpr uint8_t INTERFACE_REVISION = 5;
constexpr uint8_t DRIVER_REVISION = 1;
// Where the handler's entry carries the signature word and the highest
// function number, for programs that look before they call.
constexpr uint16_t ENTRY_SIGNATURE_OFFSET = 6;
constexpr uint16_t ENTRY_MAX_FUNCTION_OFFSET = 8;
// The driver's name, zero-terminated, after them; the information block
// points at it.
constexpr uint16_t ENTRY_ID_OFFSET = 10;
constexpr const char* ID_TEXT = "ZARNEX resident FOSSIL";

// --- Status answers --------------------------------------------------------------

// AH: line status.
constexpr uint8_t STATUS_DATA_READY = 0x01;
constexpr uint8_t STATUS_OVERRUN = 0x02;
constexpr uint8_t STATUS_PARITY = 0x04;
constexpr uint8_t STATUS_FRAMING = 0x08;
constexpr uint8_t STATUS_BREAK = 0x10;
constexpr uint8_t STATUS_ROOM = 0x20;          // the output buffer takes another byte
constexpr uint8_t STATUS_OUTPUT_EMPTY = 0x40;  // the output buffer is empty
constexpr uint8_t STATUS_TIMEOUT = 0x80;       // a wait ran out
constexpr uint8_t STATUS_ERRORS = STATUS_OVERRUN | STATUS_PARITY | STATUS_FRAMING | STATUS_BREAK;
// AH of a receive that timed out: the time-out bit and the low three bits
// together, which a successful receive never gives (its AH holds error bits
// only, never data ready).
constexpr uint8_t TIMEOUT_ANSWER = STATUS_TIMEOUT | 0x07;

// AL: modem status. Bit 3 is always set, as FOSSILs report it.
constexpr uint8_t MODEM_ALWAYS_SET = 0x08;
constexpr uint8_t MODEM_CTS = 0x10;
constexpr uint8_t MODEM_DSR = 0x20;
constexpr uint8_t MODEM_RI = 0x40;
constexpr uint8_t MODEM_DCD = 0x80;

// --- Line byte of function 00h and of the information block -------------------

// Rates by the code in bits 7-5.
constexpr std::array<uint32_t, 8> BAUD_BY_CODE = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t LINE_BAUD_SHIFT = 5;
constexpr uint8_t LINE_PARITY_SHIFT = 3;
constexpr uint8_t LINE_PARITY_FIELD = 0x03;  // after the shift: 01 odd, 11 even, else none
constexpr uint8_t LINE_TWO_STOP_BITS = 0x04;
constexpr uint8_t LINE_DATA_BITS_FIELD = 0x03;  // data bits - 5
// What a port runs at until function 00h sets it: the fastest rate the line
// byte can name, 8 data bits, no parity, 1 stop bit.
constexpr uint8_t START_LINE_BYTE = (1 << LINE_BAUD_SHIFT) | 0x03;

// --- Flow control (AL of function 0Fh) ---------------------------------------------

constexpr uint8_t FLOW_XON_TRANSMIT = 0x01;  // a received XOFF stops output until XON
constexpr uint8_t FLOW_CTS_RTS = 0x02;       // output only while CTS; RTS holds the far end
constexpr uint8_t FLOW_XON_RECEIVE = 0x08;   // send XOFF as the input buffer fills, XON as it drains
constexpr uint8_t XON_CHAR = 0x11;
constexpr uint8_t XOFF_CHAR = 0x13;

// --- Buffers and waits -------------------------------------------------------------

constexpr uint16_t INPUT_BUFFER_SIZE = 1024;
constexpr uint16_t OUTPUT_BUFFER_SIZE = 1024;
// Receive flow control holds the far end at three quarters full and lets it
// go again at one quarter.
constexpr uint16_t RECEIVE_STOP_LEVEL = INPUT_BUFFER_SIZE / 4 * 3;
constexpr uint16_t RECEIVE_START_LEVEL = INPUT_BUFFER_SIZE / 4;
// How long a "with wait" call waits for room or for a byte, on the machine's
// clock. A FOSSIL that waited for ever would hang the program on a caller
// who never sends or a line held by flow control.
constexpr int64_t WAIT_TIMEOUT_US = 10'000'000;

// --- Information block (function 1Bh) ------------------------------------------------

constexpr uint16_t INFO_STRUCTURE_SIZE = 0x00;  // word: the block's size
constexpr uint16_t INFO_INTERFACE_REVISION = 0x02;
constexpr uint16_t INFO_DRIVER_REVISION = 0x03;
constexpr uint16_t INFO_ID_POINTER = 0x04;  // far pointer: offset, then segment
constexpr uint16_t INFO_INPUT_SIZE = 0x08;  // words from here
constexpr uint16_t INFO_INPUT_FREE = 0x0A;
constexpr uint16_t INFO_OUTPUT_SIZE = 0x0C;
constexpr uint16_t INFO_OUTPUT_FREE = 0x0E;
constexpr uint16_t INFO_SCREEN_WIDTH = 0x10;  // bytes from here
constexpr uint16_t INFO_SCREEN_HEIGHT = 0x11;
constexpr uint16_t INFO_BAUD = 0x12;  // the line byte: bits 7-5 the baud code
constexpr uint16_t INFO_BLOCK_SIZE = 0x13;

// --- Module ----------------------------------------------------------------------------

// Builds a port for every COM line and points interrupt 14h at the FOSSIL
// when settings.fossil is on (after lines::Install, before the UARTs); with it
// off, forgets any FOSSIL of an earlier boot.
void Install(const Settings& settings);
// Whether the FOSSIL is loaded on the booted machine.
bool Loaded();
// The handler's entry (what interrupt 14h pointed at after boot); null when
// not loaded.
FarPtr Entry();

}  // namespace pc::fossil
