// The 8259 pair driven by a test device on the IRQ lines, with handlers on
// the vectors that log what the CPU was given.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/serial/pic.h"
#include "tests/support/support.h"

namespace {

using namespace pc::pic;

// Each test raises request lines on the simulated controllers and then checks two records the
// handlers fill in: which IRQ ran, and what was in service at that moment. Handlers sit on all
// sixteen vectors, so a request delivered to the wrong one still shows up in the log.
class Pic : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        for (int irq = 0; irq < 16; ++irq)
            Hook(irq);
    }

    // Puts a logging handler on the vector of `irq` as the controllers are
    // programmed at boot.
    void Hook(int irq) {
        // Inputs of the slave count from its own base: IRQ 11 is its input 3 and gets
        // SLAVE_VECTOR_BASE + 3.
        const uint8_t vector =
            static_cast<uint8_t>(irq < 8 ? MASTER_VECTOR_BASE + irq : SLAVE_VECTOR_BASE + irq - 8);
        HookVector(vector, irq);
    }
    // `irq` is only the number to log and the index into sendEoi. A negative one marks a vector
    // that should not fire: it is logged, but the handler returns before indexing the array or
    // sending an EOI.
    void HookVector(uint8_t vector, int irq) {
        pc::SetVector(vector, pc::RegisterHandler([this, irq](pc::Regs&) {
                          log.push_back(irq);
                          // Read before any EOI, which would clear the bit. IRQ 11 gives 0x0804:
                          // cascade bit 2 in the low byte, slave bit 3 in the high one.
                          isrSeen.push_back(Isr(MASTER_COMMAND) | Isr(SLAVE_COMMAND) << 8);
                          if (irq < 0 || !sendEoi[irq]) return;
                          // A slave request is in service on both controllers, so it takes two
                          // EOIs; without the master's, IRQ 2 would go on blocking the slave.
                          if (irq >= 8) pc::Out(SLAVE_COMMAND, OCW2_EOI);
                          pc::Out(MASTER_COMMAND, OCW2_EOI);
                      }));
    }

    // OCW3 selects which register a read of the command port returns. The selection sticks, so IRR
    // is put back afterwards; Irr() reads the port without selecting anything.
    static uint8_t Isr(uint16_t command) {
        pc::Out(command, OCW3_READ_ISR);
        const uint8_t v = pc::In(command);
        pc::Out(command, OCW3_READ_IRR);
        return v;
    }
    static uint8_t Irr(uint16_t command) { return pc::In(command); }
    // For a slave IRQ both masks have to open: IRQ 11 clears bit 3 on the slave, then bit 2, the
    // cascade, on the master. A request already waiting can be delivered during the port write
    // itself.
    static void Unmask(int irq) {
        if (irq >= 8) {
            pc::Out(SLAVE_DATA, pc::In(SLAVE_DATA) & ~(1 << (irq - 8)));
            irq = CASCADE_IRQ;
        }
        pc::Out(MASTER_DATA, pc::In(MASTER_DATA) & ~(1 << irq));
    }
    // Raises and drops a line, as a device does around the acknowledge.
    static void Pulse(int irq) {
        // The service point has to come while the line is high. If the request is blocked there,
        // dropping the line also takes it out of IRR.
        SetIrqLine(static_cast<uint8_t>(irq), true);
        pc::ServicePoint();
        SetIrqLine(static_cast<uint8_t>(irq), false);
    }

    std::vector<int> log;
    std::vector<int> isrSeen; // master ISR | slave ISR << 8, inside each handler
    // Indexed by IRQ. Clearing an entry leaves that level in service after its handler returns,
    // until the test sends the EOI itself.
    std::array<bool, 16> sendEoi = [] {
        std::array<bool, 16> a;
        a.fill(true);
        return a;
    }();
};

TEST_F(Pic, StartsWithTheBiosMasks) {
    // B8h masks IRQs 3, 4, 5 and 7 and leaves the cascade, bit 2, open.
    EXPECT_EQ(pc::In(MASTER_DATA), 0xB8);
    EXPECT_EQ(pc::In(SLAVE_DATA), 0xFF);
    // The serial IRQs are masked until a driver unmasks them.
    SetIrqLine(4, true);
    pc::ServicePoint();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Irr(MASTER_COMMAND), 0x10) << "the request waits in IRR";
    Unmask(4);
    EXPECT_EQ(log, std::vector<int>{4});
    EXPECT_EQ(Irr(MASTER_COMMAND), 0x00);
}

TEST_F(Pic, RequestsAreEdgeTriggered) {
    Unmask(5);
    SetIrqLine(5, true);
    pc::ServicePoint();
    EXPECT_EQ(log, std::vector<int>{5});
    // Still high after the EOI: no second request without a new edge.
    pc::ServicePoint();
    EXPECT_EQ(log.size(), 1u);
    SetIrqLine(5, true);
    pc::ServicePoint();
    EXPECT_EQ(log.size(), 1u) << "raising a raised line is no edge";
    SetIrqLine(5, false);
    SetIrqLine(5, true);
    pc::ServicePoint();
    EXPECT_EQ(log, (std::vector<int>{5, 5}));
}

TEST_F(Pic, SimultaneousRequestsGoInPriorityOrder) {
    for (int irq : {3, 4, 5, 7})
        Unmask(irq);
    {
        pc::InterruptGuard cli;
        for (int irq : {7, 5, 3, 4})
            SetIrqLine(static_cast<uint8_t>(irq), true);
        pc::ServicePoint();
        EXPECT_TRUE(log.empty()) << "nothing while interrupts are disabled";
    }
    // The requests are delivered as the guard's scope ends, by priority and not in the order they
    // were raised. Each handler's EOI lets the next one in.
    EXPECT_EQ(log, (std::vector<int>{3, 4, 5, 7}));
    EXPECT_EQ(isrSeen[0], 0x08) << "in service while its handler runs";
}

TEST_F(Pic, InServiceLevelBlocksEqualAndLowerPriorities) {
    for (int irq : {3, 4, 5})
        Unmask(irq);
    sendEoi[4] = false;
    Pulse(4);
    EXPECT_EQ(log, std::vector<int>{4});
    Pulse(5);
    Pulse(4);
    EXPECT_EQ(log, std::vector<int>{4}) << "IRQ 4 still in service: 4 and 5 wait";
    EXPECT_EQ(Irr(MASTER_COMMAND), 0x00) << "pulsed requests are gone from IRR";

    SetIrqLine(5, true);
    SetIrqLine(4, true);
    SetIrqLine(3, true);
    pc::ServicePoint();
    EXPECT_EQ(log, (std::vector<int>{4, 3})) << "a higher priority still gets through";
    // IRQ 3's own non-specific EOI cleared bit 3, the highest in service, and left IRQ 4's bit
    // alone.
    EXPECT_EQ(Isr(MASTER_COMMAND), 0x10);
    pc::Out(MASTER_COMMAND, OCW2_EOI); // the forgotten EOI, late
    // Ending the first IRQ 4 lets the waiting one in at once. It sends no EOI either, so IRQ 5
    // waits for the next write.
    EXPECT_EQ(log, (std::vector<int>{4, 3, 4}));
    pc::Out(MASTER_COMMAND, OCW2_EOI);
    EXPECT_EQ(log, (std::vector<int>{4, 3, 4, 5}));
}

TEST_F(Pic, NonSpecificEoiEndsTheHighestLevelSpecificEoiTheNamedOne) {
    for (int irq : {3, 4, 5})
        Unmask(irq);
    for (int irq : {3, 4, 5})
        sendEoi[irq] = false;
    // Lowest priority first, so that each pulse can interrupt the level before it; the other way
    // round, IRQ 3 would block the rest.
    Pulse(5);
    Pulse(4);
    Pulse(3);
    EXPECT_EQ(Isr(MASTER_COMMAND), 0x38);
    pc::Out(MASTER_COMMAND, OCW2_SPECIFIC_EOI + 4);
    EXPECT_EQ(Isr(MASTER_COMMAND), 0x28);
    pc::Out(MASTER_COMMAND, OCW2_EOI);
    EXPECT_EQ(Isr(MASTER_COMMAND), 0x20) << "the non-specific EOI took IRQ 3";
    pc::Out(MASTER_COMMAND, OCW2_EOI);
    EXPECT_EQ(Isr(MASTER_COMMAND), 0x00);
}

TEST_F(Pic, RequestWithdrawnBeforeTheAcknowledgeIsSpuriousIrq7) {
    Unmask(5);
    // The CPU, interrupts enabled, has seen INT; the device drops its line
    // before the acknowledge.
    SetIrqLine(5, true);
    SetIrqLine(5, false);
    pc::ServicePoint();
    // IRQ 7 is still masked here; the spurious vector is delivered regardless.
    EXPECT_EQ(log, std::vector<int>{7});
    EXPECT_EQ(isrSeen, std::vector<int>{0}) << "a spurious IRQ 7 sets nothing in service";

    // With interrupts disabled the CPU never saw it: nothing at all.
    log.clear();
    {
        pc::InterruptGuard cli;
        SetIrqLine(5, true);
        pc::ServicePoint();
        SetIrqLine(5, false);
    }
    pc::ServicePoint();
    EXPECT_TRUE(log.empty());
}

TEST_F(Pic, SlaveRequestsGoThroughTheCascade) {
    sendEoi[11] = false;
    pc::Out(MASTER_DATA, pc::In(MASTER_DATA) | 1 << CASCADE_IRQ);
    SetIrqLine(11, true);
    pc::ServicePoint();
    EXPECT_TRUE(log.empty()) << "masked on the slave";
    pc::Out(SLAVE_DATA, 0xFF & ~(1 << 3));
    EXPECT_TRUE(log.empty()) << "the cascade input is masked on the master";
    pc::Out(MASTER_DATA, pc::In(MASTER_DATA) & ~(1 << CASCADE_IRQ));
    EXPECT_EQ(log, std::vector<int>{11}) << "vector 73h";
    EXPECT_EQ(isrSeen[0], 0x04 | 0x08 << 8) << "in service on both controllers";

    // No EOI yet: the master's IRQ 2 in service holds back the whole slave.
    pc::Out(SLAVE_DATA, 0x00);
    // IRQ 8 outranks IRQ 11 on the slave, yet it cannot pass the master. The pulse leaves nothing
    // pending, so the line is raised anew after the EOIs.
    Pulse(8);
    EXPECT_EQ(log, std::vector<int>{11});
    pc::Out(SLAVE_COMMAND, OCW2_EOI);
    pc::Out(MASTER_COMMAND, OCW2_EOI);
    SetIrqLine(8, true);
    pc::ServicePoint();
    EXPECT_EQ(log, (std::vector<int>{11, 8}));
    EXPECT_EQ(Isr(MASTER_COMMAND), 0x00) << "the handler sent EOI to both";
    EXPECT_EQ(Isr(SLAVE_COMMAND), 0x00);
}

TEST_F(Pic, DeviceOnBusIrq2ReachesIrq9) {
    // FDh opens only slave input 1, which is IRQ 9; the cascade is open from boot.
    pc::Out(SLAVE_DATA, 0xFD);
    Pulse(2);
    EXPECT_EQ(log, std::vector<int>{9});
}

TEST_F(Pic, ReprogrammedVectorBasesAndAutomaticEoi) {
    // A master at 50h with ICW4 asking for automatic EOI.
    pc::Out(MASTER_COMMAND, ICW1_INIT | ICW1_ICW4_NEEDED);
    pc::Out(MASTER_DATA, 0x50);
    pc::Out(MASTER_DATA, 1 << CASCADE_IRQ);
    pc::Out(MASTER_DATA, ICW4_8086 | ICW4_AUTO_EOI);
    EXPECT_EQ(pc::In(MASTER_DATA), 0x00) << "initialisation clears the mask";
    HookVector(0x51, 1);
    // IRQ 1's vector before the move: a -1 in the log would mean the old base is still in use.
    HookVector(0x09, -1);
    sendEoi[1] = false;
    Pulse(1);
    ASSERT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(isrSeen[0], 0) << "automatic EOI: never in service";
    Pulse(1);
    EXPECT_EQ(log, (std::vector<int>{1, 1}));
}

TEST_F(Pic, PriorityRotation) {
    for (int irq : {1, 3, 4, 6})
        Unmask(irq);
    // The guard holds everything back until all four lines are up. Delivery happens as it is
    // destroyed, so the log is complete when the lambda returns.
    auto raiseAll = [&] {
        log.clear();
        pc::InterruptGuard cli;
        for (int irq : {1, 3, 4, 6})
            SetIrqLine(static_cast<uint8_t>(irq), true);
    };
    // Lines left high would give no new edge in the next round.
    auto dropAll = [] {
        for (int irq : {1, 3, 4, 6})
            SetIrqLine(static_cast<uint8_t>(irq), false);
    };
    struct Row {
        const char* name;
        uint8_t ocw2;
        std::vector<int> order;
    };
    const Row rows[] = {
        {"fixed", 0x40, {1, 3, 4, 6}},
        {"IRQ 3 lowest", OCW2_SET_PRIORITY + 3, {4, 6, 1, 3}},
        {"IRQ 7 lowest again", OCW2_SET_PRIORITY + 7, {1, 3, 4, 6}},
    };
    for (const Row& row : rows) {
        pc::Out(MASTER_COMMAND, row.ocw2);
        raiseAll();
        EXPECT_EQ(log, row.order) << row.name;
        dropAll();
    }
    // Rotating EOI: the level just served becomes the lowest.
    sendEoi[4] = false;
    SetIrqLine(4, true);
    pc::ServicePoint();
    pc::Out(MASTER_COMMAND, OCW2_ROTATE_EOI);
    dropAll();
    raiseAll();
    EXPECT_EQ(log, (std::vector<int>{6, 1, 3, 4}));
}

} // namespace
