#pragma once
// The port registry: every open port of either driver, so that the ports
// still open when the program ends are closed through their own drivers.
// Slots are numbered 1 to 36: the UART driver uses 1 to 8 (slot k goes with
// its interrupt entry k), the FOSSIL driver 9 to 36.

#include <array>
#include <cstdint>

#include "comm/port.h"
#include "runtime/exit.h"

namespace comm {

constexpr uint8_t REGISTRY_SLOTS = 36;
constexpr uint8_t UART_SLOT_FIRST = 1;
constexpr uint8_t UART_SLOT_LAST = 8;
constexpr uint8_t FOSSIL_SLOT_FIRST = 9;
constexpr uint8_t FOSSIL_SLOT_LAST = 36;
constexpr uint8_t NO_REGISTRY_SLOT = 0;

struct PortRegistryRecord {
    std::array<SerialPort*, REGISTRY_SLOTS> Slots{};
    // The exit routine found when this module linked itself in.
    runtime::ExitRoutine PreviousExitProc = nullptr;
    bool ExitLinked = false;

    // Slot `number` (1 to 36). A number outside that range gives a scratch
    // slot that always reads as none, so a damaged RegistrySlot field cannot
    // write over another port's entry.
    SerialPort*& Slot(uint8_t number);
};
extern PortRegistryRecord PortRegistry;

// Start-up: installs the null driver, empties every slot and links the
// program-end routine into the exit chain (once, however often it runs). It
// runs after InitUtilities and before the FOSSIL and then the UART driver
// modules start, so those overwrite the null routines and the UART driver is
// the one installed after start-up; their exit routines, linked later, run
// before this one.
void InitPortRegistry();

// For the drivers' open routines: the lowest free slot in first..last, or
// NO_REGISTRY_SLOT when all are taken.
uint8_t LowestFreeSlot(uint8_t first, uint8_t last);
// Stores the port in the slot and the slot number in the port.
void RegisterPort(SerialPort* port, uint8_t slot);
// For the close routines: empties the port's slot if it still holds this port.
void UnregisterPort(const SerialPort& port);

// The program-end routine in the exit chain: puts the previous exit routine
// back, then closes every registered port in slot order through its CloseProc,
// handing it a reference to the slot itself.
void PortRegistryExit();

} // namespace comm
