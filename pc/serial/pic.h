#pragma once
// The 8259 interrupt-controller pair at 20h/21h and A0h/A1h, the slave
// cascaded on the master's IRQ 2, with the PC's vector bases 08h and 70h.
//
// Start-up state, as a PC BIOS leaves it: master IMR B8h (timer, keyboard,
// cascade and floppy unmasked; the serial IRQs 3 and 4 and the printer IRQs 5
// and 7 masked), slave IMR FFh (everything masked until a driver unmasks it),
// edge-triggered, fully nested, normal end of interrupt.
//
// Supported: the ICW1-ICW4 sequence (vector base, cascade wiring, automatic
// end of interrupt, level-triggered mode), IMR reads and writes, OCW2
// (non-specific, specific and rotating end of interrupt, set priority), OCW3
// reading IRR or ISR. Not supported (ignored, traced): special mask mode,
// the poll command and special fully nested mode, which no PC driver of this
// kind uses.

#include <cstdint>

#include "pc/core/settings.h"

namespace pc::pic {

constexpr uint16_t MASTER_COMMAND = 0x20;
constexpr uint16_t MASTER_DATA = 0x21;
constexpr uint16_t SLAVE_COMMAND = 0xA0;
constexpr uint16_t SLAVE_DATA = 0xA1;

constexpr uint8_t ICW1_INIT = 0x10;
constexpr uint8_t ICW1_ICW4_NEEDED = 0x01;
constexpr uint8_t ICW1_SINGLE = 0x02;
constexpr uint8_t ICW1_LEVEL_TRIGGERED = 0x08;
constexpr uint8_t ICW2_VECTOR_MASK = 0xF8;
constexpr uint8_t ICW4_8086 = 0x01;
constexpr uint8_t ICW4_AUTO_EOI = 0x02;
constexpr uint8_t ICW4_SPECIAL_FULLY_NESTED = 0x10;

constexpr uint8_t OCW2_EOI = 0x20;          // non-specific end of interrupt
constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60; // + IRQ level
constexpr uint8_t OCW2_ROTATE_EOI = 0xA0;
constexpr uint8_t OCW2_ROTATE_SPECIFIC_EOI = 0xE0; // + level
constexpr uint8_t OCW2_SET_PRIORITY = 0xC0;        // + level that becomes lowest
constexpr uint8_t OCW2_ROTATE_AUTO_EOI_ON = 0x80;
constexpr uint8_t OCW2_ROTATE_AUTO_EOI_OFF = 0x00;
constexpr uint8_t OCW2_COMMAND_MASK = 0xE0;
constexpr uint8_t OCW2_LEVEL_MASK = 0x07;
constexpr uint8_t OCW3 = 0x08;
constexpr uint8_t OCW3_READ_REGISTER = 0x02; // with bit 0: 0 IRR, 1 ISR
constexpr uint8_t OCW3_SELECT_ISR = 0x01;
constexpr uint8_t OCW3_READ_IRR = 0x0A;
constexpr uint8_t OCW3_READ_ISR = 0x0B;
constexpr uint8_t OCW3_POLL = 0x04;
constexpr uint8_t OCW3_SPECIAL_MASK = 0x40;

constexpr uint8_t MASTER_VECTOR_BASE = 0x08;
constexpr uint8_t SLAVE_VECTOR_BASE = 0x70;
constexpr uint8_t CASCADE_IRQ = 2;
constexpr uint8_t START_MASTER_MASK = 0xB8;
constexpr uint8_t START_SLAVE_MASK = 0xFF;

// Claims the controllers' ports and becomes the cpu's interrupt controller.
void Install(const Settings& settings);
// A device's interrupt output (IRQ 0-15). Requests are edge-triggered: the
// request latches when the line rises, and must still be up when the CPU
// acknowledges it. IRQ 2 is the cascade input; a device wired to IRQ 2 on
// the bus reaches the slave's IRQ 9, as on an AT.
void SetIrqLine(uint8_t irq, bool level);

} // namespace pc::pic
