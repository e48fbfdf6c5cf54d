#pragma once
// The FOSSIL driver: serves a port through a resident FOSSIL, reached with
// interrupt 14h calls (DX = the FOSSIL port number). The resident driver does
// the buffering, interrupts and flow control; this module turns the driver
// table's slots into those calls and keeps the port record's status fields
// from the answers. It fills every slot but 11 (KickTransmitter, which no
// caller uses on a port without CanPeek). Its ports take registry slots
// 9 to 36.
//
// Start order: after the port registry and before the UART driver, so the
// UART driver is the one installed once start-up is done; the toolkit
// installs this one (InstallFossilDriver) when its settings select a FOSSIL.
// The module links nothing into the exit chain: the registry closes its
// ports, and closing makes no FOSSIL call, so the resident driver keeps the
// port initialised and DTR as it was for the host program that runs next.

#include <array>
#include <cstdint>

#include "comm/port.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"

namespace comm {

constexpr uint8_t FOSSIL_INTERRUPT = 0x14;
constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;

// The resident driver's functions this driver calls (AH).
constexpr uint8_t FOSSIL_FN_SET_LINE = 0x00;
constexpr uint8_t FOSSIL_FN_SEND_WAIT = 0x01;
constexpr uint8_t FOSSIL_FN_RECEIVE_WAIT = 0x02;
constexpr uint8_t FOSSIL_FN_STATUS = 0x03;
constexpr uint8_t FOSSIL_FN_INIT = 0x04;
constexpr uint8_t FOSSIL_FN_DTR = 0x06;
constexpr uint8_t FOSSIL_FN_PURGE_OUTPUT = 0x09;
constexpr uint8_t FOSSIL_FN_PURGE_INPUT = 0x0A;
constexpr uint8_t FOSSIL_FN_SEND_NO_WAIT = 0x0B;
constexpr uint8_t FOSSIL_FN_PEEK = 0x0C;
constexpr uint8_t FOSSIL_FN_FLOW_CONTROL = 0x0F;
constexpr uint8_t FOSSIL_FN_BLOCK_READ = 0x18;
constexpr uint8_t FOSSIL_FN_BLOCK_WRITE = 0x19;
constexpr uint8_t FOSSIL_FN_INFORMATION = 0x1B;

// Status answers: AH line status, AL modem status.
constexpr uint8_t FOSSIL_DATA_READY = 0x01;
constexpr uint8_t FOSSIL_ROOM = 0x20;
constexpr uint8_t FOSSIL_TIMEOUT = 0x80;
// A receive with wait that timed out has these bits of AH all set.
constexpr uint8_t FOSSIL_RECEIVE_TIMEOUT_BITS = 0x07;
// A peek with nothing there answers AH = FFh.
constexpr uint8_t FOSSIL_PEEK_NONE = 0xFF;
// The status bytes go into LineStatus and ModemStatus through these masks.
constexpr uint8_t FOSSIL_LINE_STATUS_MASK = 0xFF;
constexpr uint8_t FOSSIL_MODEM_STATUS_MASK = 0xFF;

// Flow-control bits of function 0Fh.
constexpr uint8_t FOSSIL_FLOW_XON_TRANSMIT = 0x01;
constexpr uint8_t FOSSIL_FLOW_CTS_RTS = 0x02;
constexpr uint8_t FOSSIL_FLOW_XON_RECEIVE = 0x08;
// The options of ConfigureHardwareFlow the FOSSIL needs together: RTS for
// receive and CTS for transmit.
constexpr uint16_t FOSSIL_HW_FLOW_RTS = 0x02;
constexpr uint16_t FOSSIL_HW_FLOW_CTS = 0x08;

// Line byte of function 00h: baud code in bits 7-5, parity code in 4-3,
// stop bits - 1 in bit 2, data bits - 5 in bits 1-0.
constexpr uint8_t FOSSIL_BAUD_SHIFT = 5;
constexpr uint8_t FOSSIL_PARITY_SHIFT = 3;
constexpr uint8_t FOSSIL_STOP_SHIFT = 2;
constexpr uint8_t FOSSIL_PARITY_CODE_NONE = 0;
constexpr uint8_t FOSSIL_PARITY_CODE_ODD = 1;
constexpr uint8_t FOSSIL_PARITY_CODE_EVEN = 3;
// Rates by baud code.
constexpr std::array<int32_t, 8> FOSSIL_BAUD_BY_CODE = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The information block as this driver reads it: it asks for 21 bytes after
// filling the buffer with FFh.
constexpr uint16_t FOSSIL_INFO_REQUEST = 21;
constexpr uint16_t FOSSIL_INFO_INPUT_SIZE = 8;
constexpr uint16_t FOSSIL_INFO_INPUT_FREE = 10;
constexpr uint16_t FOSSIL_INFO_OUTPUT_SIZE = 12;
constexpr uint16_t FOSSIL_INFO_OUTPUT_FREE = 14;
constexpr uint16_t FOSSIL_INFO_BAUD = 18;

// Without OPT_FOSSIL_EXACT_FREE, output room is reported as all (65535) while
// more than this share of the buffer is free, else as none.
constexpr uint32_t FOSSIL_ROOM_PERCENT = 90;

// Where the buffers of the information and block-read calls live: the
// resident driver writes them through ES:DI, so they must be in the PC's
// address space. The program's own data has no place there until DOS hands
// out memory blocks, so the driver keeps a small area of its own in the
// unused top half of the DOS communication area (0050:0080h-00FFh).
constexpr pc::FarPtr FOSSIL_TRANSFER_AREA = {0x0050, 0x0080};
constexpr uint16_t FOSSIL_TRANSFER_SIZE = 128;

struct FossilDriverRecord {
    // The one register block every call goes through: the caller sets the
    // registers a function needs, FossilCall sets AH and DX, and the answer
    // is read from the same block.
    pc::Regs Regs;
    // The options every port starts with. OPT_DRIVER_PRIVATE here gives the
    // ports a look-ahead ring (the defaults have none).
    uint16_t OpenOptions = DEFAULT_PORT_OPTIONS | OPT_FOSSIL_ADDITIONS;
    pc::FarPtr Transfer = FOSSIL_TRANSFER_AREA;
};
extern FossilDriverRecord FossilDriver;

// Interrupt 14h with AH = function and DX = portNumber, the other registers as
// the caller left them in FossilDriver.Regs.
// Inline: the output pipeline makes a few calls a character.
inline void FossilCall(uint8_t function, uint16_t portNumber) {
    pc::Regs& r = FossilDriver.Regs;
    r.SetAH(function);
    r.dx = portNumber;
    pc::Interrupt(FOSSIL_INTERRUPT, r);
}

// True for a port this driver opened.
bool IsFossilPort(const SerialPort& port);
// As many of `len` bytes as the resident driver's output buffer takes now,
// in block writes (19h) through the transfer area; the count taken.
uint16_t FossilTxPutSome(SerialPort& port, const uint8_t* buf, uint16_t len);

// The baud code of a rate, looked up by the rate divided by 10 (so 305 is
// 300's code); false for a rate without one.
bool FossilBaudCode(int32_t baud, uint8_t& code);

// Module start-up: puts the record to its defaults and installs the driver.
void InitFossilDriver();
// Writes the driver's routines into the driver table (all slots but 11):
// what the toolkit does to choose the FOSSIL before it opens its port.
void InstallFossilDriver();

}  // namespace comm
