#pragma once
// The UART driver: programs 8250-family UARTs (8250B, 8250A/16450, 16550,
// 16550A) through their registers and serves them with its own interrupt
// routine, up to eight ports at once, each behind an interrupt entry of its
// own. It fills every slot of the driver table.
//
// Start order: this module starts after the port registry (InitPortRegistry)
// and the FOSSIL driver, so it is the driver installed once start-up is done;
// its exit routine, linked last, runs first at program end and only puts the
// chain back (the registry closes the ports). It runs after the machine has
// booted, because its interrupt entries are routines registered with the
// machine.

#include <array>
#include <cstdint>

#include "base/text.h"
#include "comm/port.h"
#include "pc/core/memory.h"
#include "runtime/exit.h"

namespace comm {

constexpr uint8_t UART_COM_PORTS = 8;
constexpr uint8_t UART_ENTRIES = 8;

// UartType results.
constexpr uint8_t UART_NONE = 0;
constexpr uint8_t UART_8250B = 1;
constexpr uint8_t UART_8250A_16450 = 2;
constexpr uint8_t UART_16550 = 3;
constexpr uint8_t UART_16550A = 4;

// Com34Mode: which address set COM3 and COM4 get at open.
constexpr uint8_t COM34_PS2 = 0;
constexpr uint8_t COM34_AT = 1;
constexpr uint8_t COM34_AUTO = 2;   // the PS/2 set on a PS/2, else the AT set
constexpr uint8_t COM34_FIXED = 3;  // the table entries stay as they are

// The highest IRQ the two interrupt controllers have. A COM table entry above
// it is refused by ConfigureComPort and by open.
constexpr uint8_t UART_IRQ_MAX = 15;

struct UartDriverRecord {
    // The COM table, indexed by COM number minus one.
    std::array<uint16_t, UART_COM_PORTS> ComBase{};
    std::array<uint8_t, UART_COM_PORTS> ComIrq{};
    std::array<uint8_t, UART_COM_PORTS> ComVector{};
    uint8_t Com34Mode = COM34_AUTO;
    // Interrupt entries 1-8 (index k - 1): whether a port uses entry k, the
    // far pointer that reaches it, and the IRQ it was last hooked to (so an
    // entry reached with no port behind it still acknowledges the right
    // controllers).
    std::array<bool, UART_ENTRIES> EntryInUse{};
    std::array<pc::FarPtr, UART_ENTRIES> EntryPointer{};
    std::array<uint8_t, UART_ENTRIES> EntryIrq{};
    // The FIFO control each UART was last given, by base address (0: a free
    // entry). The register cannot be read back, and a discard of output resets
    // the transmit FIFO with it so the receive trigger stays as it was.
    struct FifoControlEntry {
        uint16_t Base = 0;
        uint8_t Value = 0;
    };
    std::array<FifoControlEntry, UART_COM_PORTS> FifoControl{};
    runtime::ExitRoutine PreviousExitProc = nullptr;
    bool ExitLinked = false;
};
extern UartDriverRecord UartDriver;

// Module start-up: installs the driver, puts the COM table and Com34Mode to
// their defaults, clears the entry flags, registers the eight interrupt
// entries and links the exit routine (once, however often it runs).
void InitUartDriver();
// Writes the driver's routines into all 29 slots of the driver table: what
// the toolkit does to choose this driver before it opens its port.
void InstallUartDriver();
// The exit routine: puts back the exit routine found at start-up.
void UartDriverExit();

// True on a PS/2-class machine: by the BIOS model byte and the system
// configuration table of interrupt 15h function C0h.
bool IsPs2Machine();

// Identifies the UART at `base` (scratch register, then FIFO test) without
// the presence tests: a type code UART_8250B to UART_16550A. The FIFOs are
// left as found, except that FIFOs found on are rewritten with trigger 14.
uint8_t UartType(uint16_t base);
// "No UART", "8250B", "8250A/16450", "16550", "16550A"; other codes give "".
base::Text UartTypeName(uint8_t type);
// Enables the FIFOs with the receive trigger for `level` (below 4: 1 byte,
// below 8: 4, below 14: 8, else 14), or turns them off.
void SetFifo(uint16_t base, bool enable, uint8_t level);
// Both top bits of the interrupt identification register set.
bool FifoEnabled(uint16_t base);

}  // namespace comm
