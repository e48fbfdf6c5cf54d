#pragma once
// What the parts of the UART driver share: the register map as the driver
// knows it, the controller ports, the driver-table routines, and the steps of
// the interrupt service they call into each other for.

#include <cstdint>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "pc/core/cpu.h"

namespace comm {

// --- Registers ----------------------------------------------------------------

// Offsets from BaseAddress. With LCR_DLAB set, offsets 0 and 1 are the divisor
// latch's low and high byte.
enum class UartReg : uint8_t {
    Data = 0,             // receive buffer / transmit holding; divisor low with DLAB
    InterruptEnable = 1,  // divisor high with DLAB
    InterruptId = 2,      // read; FIFO control on write
    LineControl = 3,
    ModemControl = 4,
    LineStatus = 5,
    ModemStatus = 6,
    Scratch = 7,
};

inline uint8_t UartIn(uint16_t base, UartReg reg) {
    return pc::In(static_cast<uint16_t>(base + static_cast<uint16_t>(reg)));
}
inline void UartOut(uint16_t base, UartReg reg, uint8_t value) {
    pc::Out(static_cast<uint16_t>(base + static_cast<uint16_t>(reg)), value);
}
inline void UartOutBlock(uint16_t base, UartReg reg, const uint8_t* bytes, uint16_t count) {
    pc::OutBlock(static_cast<uint16_t>(base + static_cast<uint16_t>(reg)), bytes, count);
}

// Interrupt enable values.
constexpr uint8_t IER_NONE = 0x00;
constexpr uint8_t IER_HOOKED = 0x0D;    // received data, line status, modem status
constexpr uint8_t IER_TRANSMIT = 0x0F;  // the same plus transmit holding register empty
constexpr uint8_t IER_UNUSED_BITS = 0xF0;

// Interrupt identification.
constexpr uint8_t IIR_NOTHING_PENDING = 0x01;
constexpr uint8_t IIR_SOURCE_MASK = 0x06;
constexpr uint8_t IIR_SOURCE_LINE_STATUS = 0x06;
constexpr uint8_t IIR_SOURCE_RECEIVED = 0x04;  // also the character time-out
constexpr uint8_t IIR_SOURCE_TRANSMIT = 0x02;
constexpr uint8_t IIR_SOURCE_MODEM_STATUS = 0x00;
constexpr uint8_t IIR_UNUSED_BITS = 0x30;
constexpr uint8_t IIR_FIFO_MASK = 0xC0;
constexpr uint8_t IIR_FIFO_16550 = 0x80;
constexpr uint8_t IIR_FIFO_16550A = 0xC0;

// FIFO control values. Every FIFO change starts with FCR_ENABLE.
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_OFF = 0x00;
constexpr uint8_t FCR_TRIGGER_1 = 0x01;
constexpr uint8_t FCR_TRIGGER_4 = 0x41;
constexpr uint8_t FCR_TRIGGER_8 = 0x81;
constexpr uint8_t FCR_TRIGGER_14 = 0xC1;
constexpr uint8_t FCR_CLEAR_TX = 0x04;  // empties the transmit FIFO, FIFOs staying on
// The trigger level Restore gives FIFOs that were on.
constexpr uint8_t FIFO_RESTORE_LEVEL = 8;

// Line control.
constexpr uint8_t LCR_WORD_LENGTH_MASK = 0x03;  // data bits - 5
constexpr uint8_t LCR_TWO_STOP_BITS = 0x04;
constexpr uint8_t LCR_PARITY_SHIFT = 3;
constexpr uint8_t LCR_PARITY_FIELD = 0x07;  // after the shift
constexpr uint8_t LCR_BREAK = 0x40;
constexpr uint8_t LCR_DLAB = 0x80;

constexpr uint8_t MCR_UNUSED_BITS = 0xE0;
// Written to the scratch register by the identification.
constexpr uint8_t SCRATCH_TEST_VALUE = 0xF0;

// --- Interrupt controllers ------------------------------------------------------

constexpr uint16_t PIC_MASTER_COMMAND = 0x20;
constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
constexpr uint8_t PIC_EOI = 0x20;
constexpr uint8_t PIC_CASCADE_BIT = 0x04;  // the slave on master input 2
constexpr uint8_t PIC_SLAVE_FIRST_IRQ = 8;
// Vector bases: IRQ 0-7 from 08h, IRQ 8-15 from 70h.
constexpr uint8_t MASTER_VECTOR_BASE = 0x08;
constexpr uint8_t SLAVE_VECTOR_BASE = 0x70;

// Writes the FIFO control register and remembers the value for the UART.
void WriteFifoControl(uint16_t base, uint8_t value);
// What the driver last wrote there; FCR_OFF for a UART it never set.
uint8_t FifoControlOf(uint16_t base);

// --- Line settings -------------------------------------------------------------

constexpr int32_t UART_BAUD_MIN = 10;
constexpr int32_t UART_BAUD_MAX = 115200;
constexpr uint32_t UART_DIVISOR_CLOCK = 115200;

// --- Driver-table routines -------------------------------------------------------

void UartOpenPortWithLine(SerialPort*& port, uint8_t comPort, int32_t baud, uint8_t parity, uint8_t dataBits,
                          uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options);
void UartOpenPort(SerialPort*& port, uint8_t comPort, uint16_t inSize, uint16_t outSize);
void UartClosePort(SerialPort*& port);
void UartSetLineParams(SerialPort& port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void UartGetLineParams(SerialPort& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                       bool fromHardware);
void UartSetModemLines(SerialPort& port, bool dtr, bool rts);
void UartGetModemLines(SerialPort& port, bool& dtr, bool& rts);
void UartRxTake(SerialPort& port, uint8_t& ch);
void UartRxPeek(SerialPort& port, uint8_t& ch, uint16_t n);
void UartTxPut(SerialPort& port, uint8_t ch);
void UartKickTransmitter(SerialPort& port);
bool UartRxReady(SerialPort& port);
bool UartOutputReady(SerialPort& port);
void UartTxBreak(SerialPort& port);
void UartHookPort(SerialPort& port, bool setVector);
void UartUnhookPort(SerialPort& port, bool restoreVector);
void UartSavePortState(SerialPort& port, UartSaveBlock& block);
void UartRestorePortState(SerialPort& port, const UartSaveBlock& block);
uint8_t UartReadLineStatus(SerialPort& port);
uint8_t UartReadModemStatus(SerialPort& port);
void UartConfigureHardwareFlow(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                               uint16_t options);
uint8_t UartHardwareFlowState(SerialPort& port);
void UartConfigureSoftwareFlow(SerialPort& port, bool enable, uint16_t stopLevel, uint16_t startLevel,
                               uint16_t options);
uint8_t UartSoftwareFlowState(SerialPort& port);
void UartSetFlowChars(SerialPort& port, uint8_t xonChar, uint8_t xoffChar, bool forceResume);
void UartQueryBuffers(SerialPort& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed);
void UartFlushBuffers(SerialPort& port, bool flushIn, bool flushOut);
void UartConfigureComPort(uint8_t comPort, uint16_t base, uint8_t irq, uint8_t vector);

// --- Shared steps ------------------------------------------------------------

// The COM3/COM4 address set that Com34Mode chooses, written into the table
// for ComPort 2 or 3; other ports are left alone.
void ApplyCom34Mode(uint8_t comPort);
// Both presence tests of open.
bool UartPresent(uint16_t base);
// Save and Restore of the UART's registers and its vector (without the status
// re-reads of RestorePortState).
void SaveUart(const SerialPort& port, UartSaveBlock& block);
void RestoreUart(const SerialPort& port, const UartSaveBlock& block);
// SetModemLines without touching CommStatus, for routines that must leave it
// as they found it.
void WriteModemLines(SerialPort& port, bool dtr, bool rts);
// The far pointer of interrupt entry k (1-8).
pc::FarPtr EntryPointer(uint8_t entry);

// Waits until one of `bits` shows in the line status register. Polls that find
// nothing idle the machine between them, so the host side moves and the host
// CPU rests; the wait gives up after a few character times at the port's
// rate (never less than UART_WAIT_MIN_US of the machine's clock) or after
// `maxPolls`, and then answers false.
bool WaitLineStatus(const SerialPort& port, uint8_t bits, uint32_t maxPolls = UINT32_MAX);
constexpr int64_t UART_WAIT_MIN_US = 2000;
constexpr int UART_WAIT_CHARACTERS = 4;
// Polls back to back before the wait starts idling: port reads are service
// points, so a transmitter that can move has moved by then.
constexpr uint32_t UART_WAIT_QUICK_POLLS = 4;

// The 16550A's transmit FIFO: what a THRE lets the driver write at once.
constexpr uint8_t UART_TX_FIFO_DEPTH = 16;

// The common interrupt routine behind the eight entries.
void UartInterrupt(SerialPort& port);
// Unless flow control holds output: sends from OutTail as much as the
// transmitter takes (up to its FIFO's depth after a THRE) and leaves the
// transmit interrupt on for the rest.
void TransmitNext(SerialPort& port);
// The driver changed the FIFOs of the UART at `base`: what its open ports
// knew of their transmitter's room no longer holds.
void ForgetTransmitterRoom(uint16_t base);
// Writes a byte to the transmit register once it is empty; false (nothing
// written) when the wait gave up.
bool SendByteNow(SerialPort& port, uint8_t byte);
// Puts a byte at the end of the output ring and starts the transmitter if it
// is idle, with interrupts disabled; false when the ring is full. CommStatus
// is not touched.
bool QueueByte(SerialPort& port, uint8_t byte);
// Sends XON to end an XOFF this side sent: ahead of the queue (interrupts
// disabled for the send) or at the end of it, whichever the caller prefers
// first, falling back to the other. XoffSent is cleared only when the XON
// went out or was queued.
void ReleaseXoff(SerialPort& port, bool queueFirst);
// Clears a hold of kind `reason` (TX_HOLD_HARDWARE, TX_HOLD_XOFF) whose cause
// has gone and restarts queued output, with interrupts disabled.
void ResumeHeldOutput(SerialPort& port, uint8_t reason);

}  // namespace comm
