#pragma once
// The processor as the toolkit sees it: the interrupt flag, the vector table,
// software interrupts with a register block, and the I/O port bus.
//
// The guest is ordinary C++; devices only change state at service points
// (every port access, every switch of the interrupt flag to on, every software
// interrupt and every idle call). At a service point the machine pumps the host
// side and, while the flag is on, delivers pending hardware interrupts by
// calling the routine the vector table names.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/core/memory.h"

namespace pc {

// Register block of a software interrupt or far call.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    uint16_t flags = 0;

    static constexpr uint16_t FLAG_CARRY = 0x0001;
    static constexpr uint16_t FLAG_ZERO = 0x0040;
    static constexpr uint16_t FLAG_INTERRUPT = 0x0200;

    uint8_t AL() const { return static_cast<uint8_t>(ax); }
    uint8_t AH() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t BL() const { return static_cast<uint8_t>(bx); }
    uint8_t BH() const { return static_cast<uint8_t>(bx >> 8); }
    uint8_t CL() const { return static_cast<uint8_t>(cx); }
    uint8_t CH() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t DL() const { return static_cast<uint8_t>(dx); }
    uint8_t DH() const { return static_cast<uint8_t>(dx >> 8); }
    void SetAL(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    void SetAH(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void SetBL(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
    void SetBH(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
    void SetCL(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
    void SetCH(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
    void SetDL(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
    void SetDH(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
    bool Carry() const { return flags & FLAG_CARRY; }
    bool Zero() const { return flags & FLAG_ZERO; }
    void SetCarry(bool on) { flags = static_cast<uint16_t>(on ? flags | FLAG_CARRY : flags & ~FLAG_CARRY); }
    void SetZero(bool on) { flags = static_cast<uint16_t>(on ? flags | FLAG_ZERO : flags & ~FLAG_ZERO); }
};

// --- Vector table and handlers -------------------------------------------

// A routine reachable through a far pointer: an interrupt handler, a BIOS or
// DOS service, a driver entry point. Hardware interrupts are called with a
// scratch register block.
using Handler = std::function<void(Regs&)>;

// Registered routines sit this many bytes apart in the handler segment.
constexpr uint16_t HANDLER_STRIDE = 4;

// Gives the C++ routine a far pointer of its own in the handler segment, so
// the pointer can be stored in the vector table, saved and put back as DOS
// code does. The name shows in traces.
FarPtr RegisterHandler(Handler handler, std::string name = {});
// As RegisterHandler, but reached at a far pointer the caller picks, for a
// driver whose entry must lie in a segment of its own: an EMS driver is found
// by the name in the device header at the start of its vector's segment.
// Matched by linear address; the bytes around it belong to the caller.
FarPtr RegisterHandlerAt(FarPtr where, Handler handler, std::string name = {});
// True when the pointer names a registered routine.
bool IsHandler(FarPtr p);
// The name a handler was registered with (empty for none).
std::string HandlerName(FarPtr p);

FarPtr GetVector(uint8_t number);
void SetVector(uint8_t number, FarPtr target);

// Far call to a routine (the XMS entry point, a chained handler). A pointer
// that names no routine behaves as a bare IRET/RETF: nothing happens.
void CallFar(FarPtr target, Regs& regs);

// True while a hardware interrupt routine runs.
bool InInterruptHandler();

// The interrupt controller the cpu asks for requests at service points.
class InterruptController {
public:
    virtual ~InterruptController() = default;
    // False only when RequestPending() would certainly say no: the service
    // point then asks nothing. A controller that keeps no such hint leaves it
    // true.
    bool maybePending = true;
    // True when an unmasked request could be granted now.
    virtual bool RequestPending() = 0;
    // Grants the highest-priority request (marking it in service) and gives
    // its vector; a negative value for a spurious or vanished request that
    // needs no handler.
    virtual int Acknowledge() = 0;
};
void SetInterruptController(InterruptController* controller);

namespace cpu_detail {
// What the inline delivery check looks at.
struct Cpu {
    bool interruptFlag = true;
    bool inHandler = false;
    InterruptController* controller = nullptr;
};
extern Cpu g_cpu;
void DeliverSlow();
}  // namespace cpu_detail

// Delivers pending hardware interrupts if the flag allows. Called by the
// machine's service point; guest code never needs it. Inline: most service
// points find nothing to deliver.
inline void DeliverInterrupts() {
    const cpu_detail::Cpu& c = cpu_detail::g_cpu;
    if (!c.interruptFlag || c.inHandler || c.controller == nullptr || !c.controller->maybePending) return;
    cpu_detail::DeliverSlow();
}

// --- Service points ----------------------------------------------------------

// Service points between two reads of the host clock while the guest is
// busy: a read costs about as much as a dozen register accesses, and a
// deadline noticed this much later is still far inside a character time.
constexpr uint32_t POINTS_PER_CLOCK_READ = 32;

// DUE_NOW of the machine's deadlines (pc/core/machine.h).
constexpr int64_t DUE_NOW = INT64_MIN;

namespace machine_detail {
// What the inline service point looks at; the rest of the machine's state
// is the machine's own (pc/core/machine.cpp).
struct Hot {
    int64_t nowUs = 0;              // the machine's time at its last step or clock read
    int64_t nextDueUs = DUE_NOW;    // a step is due then
    uint32_t pointsSinceClock = 0;  // service points since the clock was read
    bool cachedNow = false;         // booted on the host clock: nowUs is the machine's time
    bool fastPath = false;          // ... and not inside a step
    bool activity = false;          // something happened since the last idle call
};
extern Hot g_hot;
void ServiceSlow();
int64_t NowSlow();
}  // namespace machine_detail

// The service point: a step of the machine when one is due (see
// pc::Device), then the delivery of pending hardware interrupts. Inline:
// every register access is one, and most find nothing due.
inline void ServicePoint() {
    machine_detail::Hot& h = machine_detail::g_hot;
    if (!h.fastPath || h.nextDueUs <= h.nowUs || ++h.pointsSinceClock >= POINTS_PER_CLOCK_READ) {
        machine_detail::ServiceSlow();
        return;
    }
    DeliverInterrupts();
}

namespace cpu_detail {
// The routines registered as plain functions, by their slot in the handler
// segment (null for the others): what the inline INT calls directly.
using PlainHandler = void (*)(Regs&);
extern std::vector<PlainHandler> g_plainHandlers;
}  // namespace cpu_detail

// INT n: a service point, then the routine that vector n names. Inline: a
// FOSSIL program makes a few a character.
inline void Interrupt(uint8_t number, Regs& regs) {
    ServicePoint();
    // The vector table is the first KiB of memory: no entry wraps.
    const uint8_t* v = &memory_detail::g_memory[static_cast<uint32_t>(number) * 4];
    const FarPtr target{static_cast<uint16_t>(v[2] | (v[3] << 8)), static_cast<uint16_t>(v[0] | (v[1] << 8))};
    const std::size_t slot = target.offset / HANDLER_STRIDE;
    if (target.segment == HANDLER_SEGMENT && target.offset % HANDLER_STRIDE == 0 &&
        slot < cpu_detail::g_plainHandlers.size()) {
        if (const cpu_detail::PlainHandler plain = cpu_detail::g_plainHandlers[slot]) {
            plain(regs);
            return;
        }
    }
    CallFar(target, regs);
}

// --- Interrupt flag -------------------------------------------------------

inline bool InterruptsEnabled() { return cpu_detail::g_cpu.interruptFlag; }
// CLI; returns the flag as it was (as PUSHF would have saved it).
inline bool DisableInterrupts() {
    const bool previous = cpu_detail::g_cpu.interruptFlag;
    cpu_detail::g_cpu.interruptFlag = false;
    return previous;
}
// STI; a service point.
inline void EnableInterrupts() {
    cpu_detail::g_cpu.interruptFlag = true;
    ServicePoint();
}
// Puts the flag back as DisableInterrupts found it; a service point when it
// turns the flag on.
inline void RestoreInterrupts(bool previous) {
    if (previous) {
        EnableInterrupts();
    } else {
        cpu_detail::g_cpu.interruptFlag = false;
    }
}

// Disables interrupts for a scope and puts the flag back at its end.
class InterruptGuard {
public:
    InterruptGuard() : previous_(DisableInterrupts()) {}
    ~InterruptGuard() { RestoreInterrupts(previous_); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    bool previous_;
};

// --- I/O port bus ----------------------------------------------------------

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t PortIn(uint16_t port) = 0;
    virtual void PortOut(uint16_t port, uint8_t value) = 0;
    // A string of writes to one port (REP OUTSB): the same as one PortOut a
    // byte, in order, unless the device does it in one go.
    virtual void PortOutBlock(uint16_t port, const uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) PortOut(port, bytes[i]);
    }
};

// Claims ports first … first + count - 1; false (and nothing claimed) when any
// of them belongs to another device.
bool ClaimPorts(uint16_t first, uint16_t count, PortDevice* device);
void ReleasePorts(PortDevice* device);

// Port reads of an unclaimed address give FFh, writes vanish, as on an ISA bus
// with nothing behind the address. Both are service points.
uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);
// REP OUTSB: `count` bytes written to one port, one after another, with the
// interrupt flag as it is; one service point after the last.
void OutBlock(uint16_t port, const uint8_t* bytes, std::size_t count);

}  // namespace pc
