#include "pc/serial/pic.h"

#include <bit>

#include "pc/core/cpu.h"
#include "pc/core/trace.h"

namespace pc::pic {

namespace {

constexpr uint8_t SPURIOUS_LEVEL = 7;

enum class InitStep { Ready, Icw2, Icw3, Icw4 };

struct Chip {
    const char* name = "";
    uint8_t levels = 0; // input lines as the devices drive them
    uint8_t edges = 0;  // rising edges latched since the last acknowledge
    uint8_t isr = 0;
    uint8_t imr = 0;
    uint8_t vectorBase = 0;
    uint8_t icw3 = 0;   // master: inputs with a slave; slave: its cascade id
    uint8_t lowest = 7; // the level with the lowest priority
    InitStep step = InitStep::Ready;
    bool icw4Needed = false;
    bool single = false;
    bool levelTriggered = false;
    bool autoEoi = false;
    bool rotateInAutoEoi = false;
    bool readIsr = false;

    // The IRR: a request is an edge whose line is still up (or, in level
    // mode, just the line).
    uint8_t Irr() const { return levelTriggered ? levels : static_cast<uint8_t>(edges & levels); }
    // 0 is the highest priority.
    int Rank(int level) const { return (level - lowest - 1) & 7; }
};

struct PicState;
class Controller final : public InterruptController, public PortDevice {
public:
    bool RequestPending() override;
    int Acknowledge() override;
    uint8_t PortIn(uint16_t port) override;
    void PortOut(uint16_t port, uint8_t value) override;
};

struct PicState {
    Chip master;
    Chip slave;
    // The slave's INT output, the master's cascade input.
    bool slaveInt = false;
    // The CPU saw INT with interrupts enabled and is committed to
    // acknowledging; a request that vanishes before then gives IRQ 7.
    bool committed = false;
    Controller controller;
};

PicState g_pic;

void ResetChip(Chip& c, const char* name, uint8_t base, uint8_t icw3, uint8_t mask) {
    c = Chip{};
    c.name = name;
    c.vectorBase = base;
    c.icw3 = icw3;
    c.imr = mask;
}

// The level of highest priority among `levels` (bits), or -1: the bits are
// turned so that the level after the lowest-priority one comes first.
int HighestOf(const Chip& c, uint8_t levels) {
    if (!levels) return -1;
    const int shift = (c.lowest + 1) & 7;
    const unsigned turned = ((levels >> shift) | (levels << (8 - shift))) & 0xFF;
    return (std::countr_zero(turned) + shift) & 7;
}

// The level the chip would grant now, or -1: the highest-priority unmasked
// request above every level in service.
int Grantable(const Chip& c) {
    const uint8_t pending = c.Irr() & static_cast<uint8_t>(~c.imr);
    if (!pending) return -1;
    const int best = HighestOf(c, pending);
    const int served = HighestOf(c, c.isr);
    if (served >= 0 && c.Rank(served) <= c.Rank(best)) return -1;
    return best;
}

int HighestInService(const Chip& c) {
    return HighestOf(c, c.isr);
}

bool SlaveWired() {
    return !g_pic.master.single && (g_pic.master.icw3 & (1 << CASCADE_IRQ));
}

void SetInput(Chip& c, int level, bool up);

// Re-evaluates both INT outputs after any change.
void Update() {
    const bool slaveInt = SlaveWired() && Grantable(g_pic.slave) >= 0;
    if (slaveInt != g_pic.slaveInt) {
        g_pic.slaveInt = slaveInt;
        SetInput(g_pic.master, CASCADE_IRQ, slaveInt);
        return; // SetInput ran Update again
    }
    // A CPU with interrupts enabled takes the request at once (at the next
    // service point, before any guest code runs); with them disabled it has
    // not seen anything yet, and a request withdrawn meanwhile is no request.
    const bool grantable = Grantable(g_pic.master) >= 0;
    if (grantable && InterruptsEnabled() && !InInterruptHandler()) g_pic.committed = true;
    g_pic.controller.maybePending = g_pic.committed || grantable;
}

void SetInput(Chip& c, int level, bool up) {
    const uint8_t bit = static_cast<uint8_t>(1 << level);
    const bool was = (c.levels & bit) != 0;
    if (up && !was) {
        c.levels |= bit;
        c.edges |= bit;
        if (TraceOn(TraceCategory::Pic)) Trace(TraceCategory::Pic, "%s IR%d raised", c.name, level);
    } else if (!up && was) {
        c.levels &= static_cast<uint8_t>(~bit);
        c.edges &= static_cast<uint8_t>(~bit);
        if (TraceOn(TraceCategory::Pic)) Trace(TraceCategory::Pic, "%s IR%d dropped", c.name, level);
    }
    Update();
}

// Marks `level` in service (unless automatic EOI) and clears its request.
void Grant(Chip& c, int level) {
    const uint8_t bit = static_cast<uint8_t>(1 << level);
    c.edges &= static_cast<uint8_t>(~bit);
    if (c.autoEoi) {
        if (c.rotateInAutoEoi) c.lowest = static_cast<uint8_t>(level);
    } else {
        c.isr |= bit;
    }
}

void EndOfInterrupt(Chip& c, int level, bool rotate) {
    if (level < 0) return;
    c.isr &= static_cast<uint8_t>(~(1 << level));
    if (rotate) c.lowest = static_cast<uint8_t>(level);
    if (TraceOn(TraceCategory::Pic)) Trace(TraceCategory::Pic, "%s EOI IR%d", c.name, level);
}

void WriteCommand(Chip& c, uint8_t value) {
    if (value & ICW1_INIT) {
        // Initialisation clears the mask, the requests latched so far and
        // the levels in service, and restores the default priority order.
        c.step = InitStep::Icw2;
        c.icw4Needed = value & ICW1_ICW4_NEEDED;
        c.single = value & ICW1_SINGLE;
        c.levelTriggered = value & ICW1_LEVEL_TRIGGERED;
        c.imr = 0;
        c.isr = 0;
        c.edges = 0;
        c.lowest = 7;
        c.readIsr = false;
        c.autoEoi = false;
        c.rotateInAutoEoi = false;
        Trace(TraceCategory::Pic, "%s ICW1 %02X", c.name, value);
        return;
    }
    if (value & OCW3) {
        if (value & OCW3_READ_REGISTER) c.readIsr = value & OCW3_SELECT_ISR;
        if (value & (OCW3_POLL | OCW3_SPECIAL_MASK))
            Trace(TraceCategory::Pic, "%s OCW3 %02X: poll and special mask mode not supported", c.name,
                  value);
        return;
    }
    const int level = value & OCW2_LEVEL_MASK;
    switch (value & OCW2_COMMAND_MASK) {
    case OCW2_EOI: EndOfInterrupt(c, HighestInService(c), false); break;
    case OCW2_SPECIFIC_EOI: EndOfInterrupt(c, level, false); break;
    case OCW2_ROTATE_EOI: EndOfInterrupt(c, HighestInService(c), true); break;
    case OCW2_ROTATE_SPECIFIC_EOI: EndOfInterrupt(c, level, true); break;
    case OCW2_SET_PRIORITY: c.lowest = static_cast<uint8_t>(level); break;
    case OCW2_ROTATE_AUTO_EOI_ON: c.rotateInAutoEoi = true; break;
    case OCW2_ROTATE_AUTO_EOI_OFF: c.rotateInAutoEoi = false; break;
    default: break; // 40h: no operation
    }
}

void WriteData(Chip& c, uint8_t value) {
    switch (c.step) {
    case InitStep::Icw2:
        c.vectorBase = value & ICW2_VECTOR_MASK;
        c.step = !c.single ? InitStep::Icw3 : c.icw4Needed ? InitStep::Icw4 : InitStep::Ready;
        Trace(TraceCategory::Pic, "%s vector base %02X", c.name, c.vectorBase);
        return;
    case InitStep::Icw3:
        c.icw3 = value;
        c.step = c.icw4Needed ? InitStep::Icw4 : InitStep::Ready;
        return;
    case InitStep::Icw4:
        c.autoEoi = value & ICW4_AUTO_EOI;
        if (value & ICW4_SPECIAL_FULLY_NESTED)
            Trace(TraceCategory::Pic, "%s special fully nested mode not supported", c.name);
        c.step = InitStep::Ready;
        return;
    case InitStep::Ready:
        c.imr = value;
        Trace(TraceCategory::Pic, "%s IMR %02X", c.name, value);
        return;
    }
}

bool Controller::RequestPending() {
    return g_pic.committed || Grantable(g_pic.master) >= 0;
}

int Controller::Acknowledge() {
    Chip& m = g_pic.master;
    g_pic.committed = false;
    int vector = -1;
    const int level = Grantable(m);
    if (level < 0) {
        // The request went away between INT and the acknowledge: the 8259
        // answers with its lowest level and sets nothing in service.
        vector = m.vectorBase + SPURIOUS_LEVEL;
        Trace(TraceCategory::Pic, "master spurious IRQ 7");
    } else if (level == CASCADE_IRQ && SlaveWired()) {
        Grant(m, level);
        Chip& s = g_pic.slave;
        const int slaveLevel = Grantable(s);
        if (slaveLevel < 0) {
            vector = s.vectorBase + SPURIOUS_LEVEL;
            Trace(TraceCategory::Pic, "slave spurious IRQ 15");
        } else {
            Grant(s, slaveLevel);
            vector = s.vectorBase + slaveLevel;
            if (TraceOn(TraceCategory::Pic))
                Trace(TraceCategory::Pic, "acknowledge IRQ %d, vector %02X", 8 + slaveLevel, vector);
        }
    } else {
        Grant(m, level);
        vector = m.vectorBase + level;
        if (TraceOn(TraceCategory::Pic)) Trace(TraceCategory::Pic, "acknowledge IRQ %d, vector %02X", level, vector);
    }
    Update();
    return vector;
}

uint8_t Controller::PortIn(uint16_t port) {
    Chip& c = port < SLAVE_COMMAND ? g_pic.master : g_pic.slave;
    if (port & 1) return c.imr;
    return c.readIsr ? c.isr : c.Irr();
}

void Controller::PortOut(uint16_t port, uint8_t value) {
    Chip& c = port < SLAVE_COMMAND ? g_pic.master : g_pic.slave;
    if (port & 1) {
        WriteData(c, value);
    } else {
        WriteCommand(c, value);
    }
    Update();
}

} // namespace

void Install(const Settings&) {
    ReleasePorts(&g_pic.controller);
    ResetChip(g_pic.master, "master", MASTER_VECTOR_BASE, 1 << CASCADE_IRQ, START_MASTER_MASK);
    ResetChip(g_pic.slave, "slave", SLAVE_VECTOR_BASE, CASCADE_IRQ, START_SLAVE_MASK);
    g_pic.slaveInt = false;
    g_pic.committed = false;
    g_pic.controller.maybePending = false;
    ClaimPorts(MASTER_COMMAND, 2, &g_pic.controller);
    ClaimPorts(SLAVE_COMMAND, 2, &g_pic.controller);
    SetInterruptController(&g_pic.controller);
}

void SetIrqLine(uint8_t irq, bool level) {
    if (irq == CASCADE_IRQ) irq = 9;
    if (irq >= 16) return;
    if (irq < 8) {
        SetInput(g_pic.master, irq, level);
    } else {
        SetInput(g_pic.slave, irq - 8, level);
    }
}

} // namespace pc::pic
