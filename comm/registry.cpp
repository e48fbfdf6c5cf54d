/*
 * Keeps a table of open ports so that those left at program end can be closed through their own
 * close routines. InitPortRegistry has to run before any port is registered, because it empties
 * the table without closing anything. After that ports enter and leave their slots, and
 * PortRegistryExit sweeps up what remains.
 */
#include "comm/registry.h"

#include "comm/null_driver.h"

namespace comm {

PortRegistryRecord PortRegistry;

void DefaultErrorHook(void* data, uint16_t& code) {
    (void)data;
    (void)code;
}

bool DefaultAbortFunc() {
    return false;
}

SerialPort*& PortRegistryRecord::Slot(uint8_t number) {
    static SerialPort* nowhere = nullptr;
    if (number < 1 || number > REGISTRY_SLOTS) {
        // Cleared on each call, so a pointer stored through slot 0 or 37 is gone before the next
        // lookup can read it.
        nowhere = nullptr;
        return nowhere;
    }
    return Slots[number - 1];
}

void InitPortRegistry() {
    InstallNullDriver();
    PortRegistry.Slots.fill(nullptr);
    // A second linking would put PortRegistryExit behind itself in the exit chain, which would
    // then never end.
    if (!PortRegistry.ExitLinked) {
        PortRegistry.PreviousExitProc = runtime::ExitProc;
        runtime::ExitProc = &PortRegistryExit;
        PortRegistry.ExitLinked = true;
    }
}

uint8_t LowestFreeSlot(uint8_t first, uint8_t last) {
    if (first < 1) first = 1;
    if (last > REGISTRY_SLOTS) last = REGISTRY_SLOTS;
    for (unsigned k = first; k <= last; ++k)
        if (PortRegistry.Slot(static_cast<uint8_t>(k)) == nullptr) return static_cast<uint8_t>(k);
    return NO_REGISTRY_SLOT;
}

void RegisterPort(SerialPort* port, uint8_t slot) {
    if (port == nullptr) return;
    PortRegistry.Slot(slot) = port;
    port->RegistrySlot = slot;
}

void UnregisterPort(const SerialPort& port) {
    SerialPort*& slot = PortRegistry.Slot(port.RegistrySlot);
    if (slot == &port) slot = nullptr;
}

void PortRegistryExit() {
    runtime::ExitProc = PortRegistry.PreviousExitProc;
    PortRegistry.ExitLinked = false;
    for (uint8_t k = 1; k <= REGISTRY_SLOTS; ++k) {
        SerialPort*& slot = PortRegistry.Slot(k);
        if (slot == nullptr) continue;
        if (slot->CloseProc != nullptr) slot->CloseProc(slot);
        // A close routine that failed to let go of the slot must not leave a
        // port behind for a second pass.
        slot = nullptr;
    }
}

} // namespace comm
