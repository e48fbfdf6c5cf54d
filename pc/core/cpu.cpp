#include "pc/core/cpu.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pc/core/internal.h"
#include "pc/core/machine.h"

namespace pc {

namespace {

struct HandlerEntry {
    Handler routine;
    std::string name;
    // The routine when it is a plain function: called without the
    // std::function's indirection (interrupt 14h runs a few times a byte).
    void (*plain)(Regs&) = nullptr;
};

HandlerEntry MakeEntry(Handler routine, std::string name) {
    HandlerEntry e{std::move(routine), std::move(name)};
    if (auto* const* function = e.routine.target<void (*)(Regs&)>()) e.plain = *function;
    return e;
}

// A routine registered at an address of its caller's choosing.
struct PlacedHandler {
    uint32_t linear;
    HandlerEntry entry;
};

bool& g_interruptFlag = cpu_detail::g_cpu.interruptFlag;
bool& g_inHandler = cpu_detail::g_cpu.inHandler;
InterruptController*& g_controller = cpu_detail::g_cpu.controller;
// Each entry on its own: registering more routines never moves the ones
// there, so a routine runs from its place even when it registers others.
std::vector<std::unique_ptr<HandlerEntry>> g_handlers;
std::vector<PlacedHandler> g_placedHandlers;
std::array<PortDevice*, 0x10000> g_ports{};

constexpr uint8_t IRET_OPCODE = 0xCF;
constexpr std::size_t MAX_HANDLERS = 0x10000 / HANDLER_STRIDE;
// Enough to drain every source of a busy port at one service point, yet
// bounded, so a device that keeps requesting cannot starve the guest.
constexpr int MAX_DELIVERIES_PER_SERVICE = 64;

int HandlerIndex(FarPtr p) {
    if (p.segment != HANDLER_SEGMENT || p.offset % HANDLER_STRIDE != 0) return -1;
    const std::size_t index = p.offset / HANDLER_STRIDE;
    return index < g_handlers.size() ? static_cast<int>(index) : -1;
}

const HandlerEntry* FindHandler(FarPtr p) {
    const int i = HandlerIndex(p);
    if (i >= 0) return g_handlers[static_cast<std::size_t>(i)].get();
    for (const PlacedHandler& h : g_placedHandlers)
        if (h.linear == p.Linear()) return &h.entry;
    return nullptr;
}

}  // namespace

FarPtr RegisterHandler(Handler handler, std::string name) {
    if (g_handlers.size() >= MAX_HANDLERS) {
        // More routines than the segment holds is a design error of the
        // machine, not a guest condition.
        std::abort();
    }
    const FarPtr p{HANDLER_SEGMENT, static_cast<uint16_t>(g_handlers.size() * HANDLER_STRIDE)};
    g_handlers.push_back(std::make_unique<HandlerEntry>(MakeEntry(std::move(handler), std::move(name))));
    cpu_detail::g_plainHandlers.push_back(g_handlers.back()->plain);
    WriteByte(p, IRET_OPCODE);
    return p;
}

FarPtr RegisterHandlerAt(FarPtr where, Handler handler, std::string name) {
    for (PlacedHandler& h : g_placedHandlers) {
        if (h.linear == where.Linear()) {
            h.entry = {std::move(handler), std::move(name)};
            WriteByte(where, IRET_OPCODE);
            return where;
        }
    }
    g_placedHandlers.push_back({where.Linear(), {std::move(handler), std::move(name)}});
    WriteByte(where, IRET_OPCODE);
    return where;
}

bool IsHandler(FarPtr p) { return FindHandler(p) != nullptr; }

std::string HandlerName(FarPtr p) {
    const HandlerEntry* h = FindHandler(p);
    return h ? h->name : std::string();
}

FarPtr GetVector(uint8_t number) {
    // The table is the first KiB of memory: no entry wraps.
    const uint8_t* entry = &memory_detail::g_memory[static_cast<uint32_t>(number) * 4];
    return {static_cast<uint16_t>(entry[2] | (entry[3] << 8)), static_cast<uint16_t>(entry[0] | (entry[1] << 8))};
}

void SetVector(uint8_t number, FarPtr target) {
    WriteWord(0, static_cast<uint16_t>(number * 4), target.offset);
    WriteWord(0, static_cast<uint16_t>(number * 4 + 2), target.segment);
}

void CallFar(FarPtr target, Regs& regs) {
    const int i = HandlerIndex(target);
    if (i >= 0) {
        const HandlerEntry& e = *g_handlers[static_cast<std::size_t>(i)];
        if (e.plain) {
            e.plain(regs);
        } else if (e.routine) {
            e.routine(regs);
        }
        return;
    }
    const HandlerEntry* h = FindHandler(target);
    if (!h) return;
    // Copy: a placed routine may be registered anew while it runs.
    Handler routine = h->routine;
    if (routine) routine(regs);
}

bool InInterruptHandler() { return g_inHandler; }

void SetInterruptController(InterruptController* controller) { g_controller = controller; }

namespace cpu_detail {

Cpu g_cpu;
std::vector<PlainHandler> g_plainHandlers;

void DeliverSlow() {
    for (int n = 0; n < MAX_DELIVERIES_PER_SERVICE && g_interruptFlag && g_controller->RequestPending(); ++n) {
        const int vector = g_controller->Acknowledge();
        if (vector < 0) continue;
        // Entering the routine clears the flag; its IRET sets it again.
        g_inHandler = true;
        g_interruptFlag = false;
        Regs scratch;
        CallFar(GetVector(static_cast<uint8_t>(vector)), scratch);
        g_interruptFlag = true;
        g_inHandler = false;
    }
}

}  // namespace cpu_detail

bool ClaimPorts(uint16_t first, uint16_t count, PortDevice* device) {
    for (uint32_t p = first; p < static_cast<uint32_t>(first) + count; ++p)
        if (p > 0xFFFF || (g_ports[p] != nullptr && g_ports[p] != device)) return false;
    for (uint32_t p = first; p < static_cast<uint32_t>(first) + count; ++p) g_ports[p] = device;
    return true;
}

void ReleasePorts(PortDevice* device) {
    for (auto& slot : g_ports)
        if (slot == device) slot = nullptr;
}

uint8_t In(uint16_t port) {
    PortDevice* d = g_ports[port];
    const uint8_t value = d ? d->PortIn(port) : 0xFF;
    ServicePoint();
    return value;
}

void Out(uint16_t port, uint8_t value) {
    if (PortDevice* d = g_ports[port]) d->PortOut(port, value);
    ServicePoint();
}

void OutBlock(uint16_t port, const uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (PortDevice* d = g_ports[port]) d->PortOutBlock(port, bytes, count);
    ServicePoint();
}

void ResetCpu() {
    g_interruptFlag = true;
    g_inHandler = false;
    g_controller = nullptr;
    g_handlers.clear();
    cpu_detail::g_plainHandlers.clear();
    g_placedHandlers.clear();
    g_ports.fill(nullptr);
}

}  // namespace pc
