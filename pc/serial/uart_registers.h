#pragma once
// Register offsets and bit fields of the 8250 family (8250B, 8250A/16450,
// 16550, 16550A), as the chip presents them on the I/O bus.

#include <cstdint>

namespace pc::uart {

// Offsets from the base address. Offsets 0 and 1 are the divisor latch while
// LCR_DLAB is set.
enum class Reg : uint8_t {
    RBR_THR = 0, // receive buffer (read) / transmit holding (write); DLL with DLAB
    IER = 1,     // interrupt enable; DLM with DLAB
    IIR_FCR = 2, // interrupt identification (read) / FIFO control (write)
    LCR = 3,
    MCR = 4,
    LSR = 5,
    MSR = 6,
    SCR = 7,
};
constexpr uint16_t REGISTER_COUNT = 8;

// Interrupt enable.
constexpr uint8_t IER_RX_DATA = 0x01; // also the character time-out in FIFO mode
constexpr uint8_t IER_THRE = 0x02;
constexpr uint8_t IER_LINE_STATUS = 0x04;
constexpr uint8_t IER_MODEM_STATUS = 0x08;
constexpr uint8_t IER_WRITABLE = 0x0F;

// Interrupt identification, low nibble (bit 0 set: nothing pending).
constexpr uint8_t IIR_NONE = 0x01;
constexpr uint8_t IIR_LINE_STATUS = 0x06;
constexpr uint8_t IIR_RX_DATA = 0x04;
constexpr uint8_t IIR_TIMEOUT = 0x0C;
constexpr uint8_t IIR_THRE = 0x02;
constexpr uint8_t IIR_MODEM_STATUS = 0x00;
constexpr uint8_t IIR_ID_MASK = 0x0F;
// Bits 7-6 with the FIFOs enabled.
constexpr uint8_t IIR_FIFOS_16550 = 0x80;
constexpr uint8_t IIR_FIFOS_16550A = 0xC0;

// FIFO control.
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_CLEAR_RX = 0x02;
constexpr uint8_t FCR_CLEAR_TX = 0x04;
constexpr uint8_t FCR_TRIGGER_MASK = 0xC0;
constexpr uint8_t FCR_TRIGGER_1 = 0x00;
constexpr uint8_t FCR_TRIGGER_4 = 0x40;
constexpr uint8_t FCR_TRIGGER_8 = 0x80;
constexpr uint8_t FCR_TRIGGER_14 = 0xC0;

// Line control.
constexpr uint8_t LCR_WORD_LENGTH_MASK = 0x03; // 5 + value data bits
constexpr uint8_t LCR_STOP_BITS = 0x04;        // 2 stop bits (1.5 with 5 data bits)
constexpr uint8_t LCR_PARITY_ENABLE = 0x08;
constexpr uint8_t LCR_EVEN_PARITY = 0x10;
constexpr uint8_t LCR_STICK_PARITY = 0x20;
constexpr uint8_t LCR_PARITY_MASK = 0x38;
constexpr uint8_t LCR_BREAK = 0x40;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t LCR_FORMAT_MASK = 0x3F; // word length, stop bits, parity
constexpr uint8_t LCR_8N1 = 0x03;

// Modem control.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08; // gates the interrupt output onto the IRQ line
constexpr uint8_t MCR_LOOP = 0x10;
constexpr uint8_t MCR_WRITABLE = 0x1F;

// Line status.
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_OVERRUN = 0x02;
constexpr uint8_t LSR_PARITY = 0x04;
constexpr uint8_t LSR_FRAMING = 0x08;
constexpr uint8_t LSR_BREAK = 0x10;
constexpr uint8_t LSR_THRE = 0x20;
constexpr uint8_t LSR_TEMT = 0x40;
constexpr uint8_t LSR_FIFO_ERROR = 0x80;
// Errors that belong to a received character.
constexpr uint8_t LSR_CHAR_ERRORS = LSR_PARITY | LSR_FRAMING | LSR_BREAK;
// Conditions that raise the line-status interrupt and clear when LSR is read.
constexpr uint8_t LSR_ERRORS = LSR_OVERRUN | LSR_CHAR_ERRORS;

// Modem status.
constexpr uint8_t MSR_DCTS = 0x01;
constexpr uint8_t MSR_DDSR = 0x02;
constexpr uint8_t MSR_TERI = 0x04; // RI went from on to off
constexpr uint8_t MSR_DDCD = 0x08;
constexpr uint8_t MSR_DELTAS = 0x0F;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

// The chip divides its 1.8432 MHz clock by 16 and then by the divisor.
constexpr uint32_t DIVISOR_CLOCK_BPS = 115200;
constexpr int FIFO_SIZE = 16;

} // namespace pc::uart
