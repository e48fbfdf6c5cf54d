#pragma once
// SerialPort: the record of one open serial port, and the option bits and
// configuration constants of the serial layer.
//
// A driver's open routine builds the record (NewChecked) and its close
// routine disposes of it; the caller only ever holds a reference. The record
// owns its two rings. Ring positions are indices into the ring's storage:
// InHead, InTail and OutHead, OutTail run from 0 to InEnd - 1 and OutEnd - 1,
// where InEnd and OutEnd are the storage sizes ("one past the last byte").
// Full and empty are decided by InCount and OutCount alone, never by comparing
// positions. The FOSSIL driver's look-ahead ring lives in InBuf with InEnd
// its size, while InBufSize keeps the 65535 that driver reports.

#include <cstdint>

#include "comm/alloc.h"
#include "pc/core/memory.h"

namespace comm {

// --- Options ----------------------------------------------------------------

constexpr uint16_t OPT_ACCEPT_PARTIAL = 0x0001;      // string readers return what is there
constexpr uint16_t OPT_KEEP_DELIMITER = 0x0002;      // a delimiter that ends a string stays in it
constexpr uint16_t OPT_NO_ROOM_CHECK = 0x0004;       // block writes send what fits instead of refusing
constexpr uint16_t OPT_IGNORE_CASE = 0x0008;         // string matching and delimiters ignore case
constexpr uint16_t OPT_RESTORE_UART = 0x0010;        // close puts back every UART register and the vector
constexpr uint16_t OPT_DROP_LINES_ON_CLOSE = 0x0020; // close drops DTR and RTS
constexpr uint16_t OPT_RAISE_LINES_ON_OPEN = 0x0040; // OpenPortWithLine raises DTR and RTS
constexpr uint16_t OPT_DRIVER_PRIVATE = 0x1000; // UART: IRQ on the second controller; FOSSIL: look-ahead ring
constexpr uint16_t OPT_FOSSIL_WAIT_SEND = 0x2000;  // FOSSIL TxPut transmits with wait
constexpr uint16_t OPT_FOSSIL_EXACT_FREE = 0x4000; // FOSSIL QueryBuffers reports the exact free room
constexpr uint16_t OPT_FOSSIL_EMPTY_FIX = 0x8000;  // FOSSIL counts one byte left in its buffer as empty

constexpr uint16_t DEFAULT_PORT_OPTIONS = 0x0077;
// Bits only the driver changes; the option setters and OpenPortWithLine keep
// them as they are.
constexpr uint16_t OPT_PROTECTED_MASK = OPT_DRIVER_PRIVATE;
// What the FOSSIL driver adds to the defaults at open.
constexpr uint16_t OPT_FOSSIL_ADDITIONS = OPT_FOSSIL_WAIT_SEND | OPT_FOSSIL_EMPTY_FIX;
static_assert(OPT_FOSSIL_ADDITIONS == 0xA000);

// --- Configuration constants --------------------------------------------------

constexpr uint8_t DEFAULT_XON_CHAR = 0x11;
constexpr uint8_t DEFAULT_XOFF_CHAR = 0x13;
constexpr uint16_t FOSSIL_LOOKAHEAD_SIZE = 1024;
// What the FOSSIL driver puts in InBufSize and OutBufSize: it has no rings.
constexpr uint16_t FOSSIL_BUFFER_SIZE = 0xFFFF;
constexpr uint16_t RING_SIZE_MIN = 10;
constexpr uint16_t RING_SIZE_MAX = 65521;

// Parity codes of the Parity field and of the line-setting calls.
constexpr uint8_t PARITY_NONE = 0;
constexpr uint8_t PARITY_ODD = 1;
constexpr uint8_t PARITY_EVEN = 2;
constexpr uint8_t PARITY_MARK = 3;
constexpr uint8_t PARITY_SPACE = 4;

// TxHold: why queued output is not moving.
constexpr uint8_t TX_HOLD_NONE = 0;
constexpr uint8_t TX_HOLD_HARDWARE = 1;
constexpr uint8_t TX_HOLD_XOFF = 2;

// SwFlowOptions bits.
constexpr uint8_t SW_FLOW_RECEIVE = 0x01;  // send XOFF/XON as the input ring fills and drains
constexpr uint8_t SW_FLOW_TRANSMIT = 0x02; // obey XOFF/XON from the remote

// ModemStatus bits, and the change bits that stay set until a caller clears
// them.
constexpr uint8_t MS_DELTA_CTS = 0x01;
constexpr uint8_t MS_DELTA_DSR = 0x02;
constexpr uint8_t MS_TRAILING_RI = 0x04;
constexpr uint8_t MS_DELTA_DCD = 0x08;
constexpr uint8_t MS_CTS = 0x10;
constexpr uint8_t MS_DSR = 0x20;
constexpr uint8_t MS_RI = 0x40;
constexpr uint8_t MS_DCD = 0x80;
constexpr uint8_t MS_STICKY_DELTAS = MS_DELTA_CTS | MS_DELTA_DSR | MS_DELTA_DCD;

// LineStatus bits.
constexpr uint8_t LS_DATA_READY = 0x01;
constexpr uint8_t LS_OVERRUN = 0x02;
constexpr uint8_t LS_PARITY_ERROR = 0x04;
constexpr uint8_t LS_FRAMING_ERROR = 0x08;
constexpr uint8_t LS_BREAK = 0x10;
constexpr uint8_t LS_THR_EMPTY = 0x20;
constexpr uint8_t LS_TX_EMPTY = 0x40;

// ModemControl bits.
constexpr uint8_t MC_DTR = 0x01;
constexpr uint8_t MC_RTS = 0x02;
constexpr uint8_t MC_OUT1 = 0x04;
constexpr uint8_t MC_OUT2 = 0x08; // gates the UART's interrupt line
constexpr uint8_t MC_LOOP = 0x10;

// --- Records ----------------------------------------------------------------

// One UART as found at open, or as saved around a child program. Callers
// outside the drivers hold it as an opaque block.
struct UartSaveBlock {
    uint8_t InterruptEnable = 0;
    uint8_t ModemControl = 0;
    uint8_t LineControl = 0;
    uint8_t DivisorLow = 0;
    uint8_t DivisorHigh = 0;
    uint8_t FifoImage = 0; // the identification register as read; taken on a 16550A only
    pc::FarPtr Vector{};   // what the port's IRQ vector held
};

struct SerialPort;

// Per-port hooks. CloseProc is the opening driver's ClosePort: it takes a
// reference to wherever the caller keeps the port (at program end, the
// registry slot itself) and sets it to none. The error hook gets its data
// pointer and a copy of the code; what it does to the copy is not stored.
using CloseRoutine = void (*)(SerialPort*& port);
using ErrorHookRoutine = void (*)(void* data, uint16_t& code);
using AbortRoutine = bool (*)();

// The hooks every new port starts with: an error hook that does nothing (and
// that ReportError recognises and skips) and an abort check that never aborts.
void DefaultErrorHook(void* data, uint16_t& code);
bool DefaultAbortFunc();

struct SerialPort {
    uint16_t BaseAddress = 0;
    uint16_t Options = DEFAULT_PORT_OPTIONS;
    uint16_t InBufSize = 0;
    uint16_t InCount = 0;
    uint16_t OutBufSize = 0;
    uint16_t OutCount = 0;
    uint16_t InOverflows = 0;
    uint16_t SwStopLevel = 0;
    uint16_t SwStartLevel = 0;
    uint16_t HwStopLevel = 0;
    uint16_t HwStartLevel = 0;
    int32_t Baud = 0;
    CheckedBlock InBuf;
    uint16_t InHead = 0; // where the next received byte is stored
    uint16_t InTail = 0; // where the next byte is taken
    uint16_t InEnd = 0;  // one past the last index of InBuf
    CheckedBlock OutBuf;
    uint16_t OutHead = 0; // where the next byte is queued
    uint16_t OutTail = 0; // the next byte to transmit
    uint16_t OutEnd = 0;  // one past the last index of OutBuf
    uint8_t ComIndex = 0;
    uint8_t IntVector = 0;
    uint8_t Irq = 0;
    uint8_t IerShadow = 0;
    uint8_t RegistrySlot = 0;
    uint8_t IsrEntry = 0;
    uint8_t ModemStatus = 0;
    uint8_t ModemControl = 0;
    uint8_t LineStatus = 0;
    uint8_t LineControl = 0;
    uint8_t SwFlowOptions = 0;
    bool TxHeldByXoff = false;
    bool XoffSent = false;
    uint8_t XonChar = DEFAULT_XON_CHAR;
    uint8_t XoffChar = DEFAULT_XOFF_CHAR;
    bool TxIdle = true;
    bool ThreIntOn = false;
    // UART: bytes the transmitter is known to take without a status read
    // (what is left of its FIFO, or of THR, since the driver last saw it
    // empty); 0 when not known.
    uint8_t TxRoom = 0;
    bool CanPeek = false;
    bool Is8250B = false;
    uint8_t Parity = PARITY_NONE;
    uint8_t DataBits = 8;
    uint8_t StopBits = 1;
    uint8_t TxHold = TX_HOLD_NONE;
    uint8_t HwTxExpect = 0;
    uint8_t HwTxMask = 0;
    uint8_t HwRxAssert = 0;
    uint8_t HwRxMask = 0;
    bool HwRxHeld = false;
    bool StripReportMarker = false;
    CloseRoutine CloseProc = nullptr;
    ErrorHookRoutine ErrorHook = &DefaultErrorHook;
    void* ErrorHookData = nullptr;
    AbortRoutine AbortFunc = &DefaultAbortFunc;
    UartSaveBlock SavedState;
};

// The ring position after `pos` in a ring whose storage ends at `end`.
constexpr uint16_t RingNext(uint16_t pos, uint16_t end) {
    return static_cast<uint16_t>(pos + 1 >= end ? 0 : pos + 1);
}
// The position `distance` places after `pos`, wrapping (distance < end).
constexpr uint16_t RingAdvance(uint16_t pos, uint16_t distance, uint16_t end) {
    const uint32_t p = static_cast<uint32_t>(pos) + distance;
    return static_cast<uint16_t>(p >= end ? p - end : p);
}

} // namespace comm
