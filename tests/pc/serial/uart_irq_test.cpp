// The UART's interrupt output through OUT2 and the 8259 pair into a handler
// registered on the vector, written the way a PC serial driver writes one.

#include <gtest/gtest.h>

#include <memory>

#include "pc/serial/pic.h"
#include "tests/pc/serial/uart_fixture.h"

namespace uart_testing {
namespace {

using namespace pc::uart;

constexpr uint16_t COM3 = 0x3E8;

// A serial interrupt routine with switches for the mistakes that matter.
struct Isr {
    uint16_t base = COM1;
    int irq = 4;
    bool loopOnIir = true; // handle every source before returning
    bool eoiMaster = true;
    bool eoiSlave = true;  // for IRQ 8-15
    bool ierToggle = true; // write IER 0 and back after the EOI
    int calls = 0;
    std::string received;
    std::string toSend;
    std::size_t sent = 0;
    uint8_t lineStatus = 0;
    uint8_t modemStatus = 0;

    uint8_t In(Reg r) const { return pc::In(base + static_cast<uint16_t>(r)); }
    void Out(Reg r, uint8_t v) const { pc::Out(base + static_cast<uint16_t>(r), v); }

    void operator()() {
        ++calls;
        for (int guard = 0; guard < 256; ++guard) {
            const uint8_t iir = In(Reg::IIR_FCR);
            if (iir & IIR_NONE) break;
            switch (iir & 0x0E) {
            case IIR_LINE_STATUS: lineStatus |= In(Reg::LSR); break;
            case IIR_RX_DATA:
            case IIR_TIMEOUT: do { received += static_cast<char>(In(Reg::RBR_THR));
                } while ((iir & IIR_FIFOS_16550A) && (In(Reg::LSR) & LSR_DATA_READY));
                break;
            case IIR_THRE:
                if (sent < toSend.size()) {
                    Out(Reg::RBR_THR, static_cast<uint8_t>(toSend[sent++]));
                } else {
                    Out(Reg::IER, IER_RX_DATA | IER_LINE_STATUS | IER_MODEM_STATUS);
                }
                break;
            default: modemStatus |= In(Reg::MSR); break;
            }
            if (!loopOnIir) break;
        }
        if (irq >= 8 && eoiSlave) pc::Out(pc::pic::SLAVE_COMMAND, pc::pic::OCW2_EOI);
        if (eoiMaster) pc::Out(pc::pic::MASTER_COMMAND, pc::pic::OCW2_EOI);
        if (ierToggle) {
            const uint8_t ier = In(Reg::IER);
            Out(Reg::IER, 0);
            Out(Reg::IER, ier);
        }
    }
};

class UartIrq : public UartFixture {
protected:
    // Hooks the routine the way a driver does: vector, mask bits (and the
    // cascade bit for IRQ 8-15), OUT2, then the interrupt enables.
    Isr& Hook(uint16_t base = COM1, int irq = 4) {
        auto isr = std::make_unique<Isr>();
        isr->base = base;
        isr->irq = irq;
        Isr* raw = isr.get();
        isrs.push_back(std::move(isr));
        const uint8_t vector = static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
        pc::SetVector(vector, pc::RegisterHandler([raw](pc::Regs&) { (*raw)(); }, "test-uart-isr"));
        if (irq < 8) {
            pc::Out(pc::pic::MASTER_DATA, pc::In(pc::pic::MASTER_DATA) & ~(1 << irq));
        } else {
            pc::Out(pc::pic::SLAVE_DATA, pc::In(pc::pic::SLAVE_DATA) & ~(1 << (irq - 8)));
            pc::Out(pc::pic::MASTER_DATA, pc::In(pc::pic::MASTER_DATA) & ~(1 << pc::pic::CASCADE_IRQ));
        }
        Write(Reg::MCR, MCR_DTR | MCR_RTS | MCR_OUT2, base);
        Write(Reg::IER, IER_RX_DATA | IER_LINE_STATUS | IER_MODEM_STATUS, base);
        Read(Reg::LSR, base);
        Read(Reg::MSR, base);
        return *raw;
    }

    void UseTwoPorts(int second) {
        settings.com[second] = "loopback";
        Reboot();
    }

    std::vector<std::unique_ptr<Isr>> isrs;
};

TEST_F(UartIrq, ReceivesABurstWithoutForegroundReads) {
    Isr& isr = Hook();
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO, trigger 8" : "no FIFO");
        if (fifo) Write(Reg::IIR_FCR, FCR_ENABLE | FCR_TRIGGER_8);
        isr.received.clear();
        const std::string burst = "a burst longer than any FIFO: 0123456789ABCDEF";
        Far().FarWrite(burst);
        pc::ServicePoint();
        // With a FIFO the last few bytes sit below the trigger until the
        // character time-out.
        for (int i = 0; i < 10 && isr.received.size() < burst.size(); ++i)
            pc::Idle();
        EXPECT_EQ(isr.received, burst);
    }
}

TEST_F(UartIrq, TransmitsOnThreInterruptsBehindASlowReader) {
    Isr& isr = Hook();
    Far().SetWindow(4);
    isr.toSend = "sent one THRE interrupt at a time, as the far end makes room";
    // Starting the transmitter: enabling THRE with THR empty raises it.
    Write(Reg::IER, IER_WRITABLE);
    std::string got;
    for (int i = 0; i < 1000 && got.size() < isr.toSend.size(); ++i) {
        got += Far().FarRead(1);
        pc::Idle();
    }
    EXPECT_EQ(got, isr.toSend);
    EXPECT_GT(isr.calls, 10) << "the line held the transmitter back many times";
    EXPECT_EQ(Read(Reg::IER), IER_RX_DATA | IER_LINE_STATUS | IER_MODEM_STATUS) << "THRE off at the end";
}

TEST_F(UartIrq, ModemAndLineStatusInterrupts) {
    Isr& isr = Hook();
    Far().FarSetCarrier(false);
    pc::ServicePoint();
    EXPECT_EQ(isr.modemStatus & (MSR_DDCD | MSR_DCD), MSR_DDCD);
    Far().FarWrite("e", pc::LINE_ERROR_FRAMING);
    pc::ServicePoint();
    EXPECT_EQ(isr.lineStatus & LSR_FRAMING, LSR_FRAMING);
    EXPECT_EQ(isr.received, "e");
}

TEST_F(UartIrq, Out2AndTheMaskGateTheLine) {
    Isr& isr = Hook();
    Write(Reg::MCR, MCR_DTR | MCR_RTS); // OUT2 off
    Far().FarWrite("a");
    pc::ServicePoint();
    EXPECT_EQ(isr.calls, 0) << "OUT2 off: the IRQ line stays low";
    pc::Out(pc::pic::MASTER_DATA, pc::In(pc::pic::MASTER_DATA) | 0x10);
    Write(Reg::MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_EQ(isr.calls, 0) << "masked at the controller";
    EXPECT_EQ(pc::In(pc::pic::MASTER_COMMAND) & 0x10, 0x10) << "but requested";
    pc::Out(pc::pic::MASTER_DATA, pc::In(pc::pic::MASTER_DATA) & ~0x10);
    EXPECT_EQ(isr.calls, 1);
    EXPECT_EQ(isr.received, "a");
}

TEST_F(UartIrq, MissingEoiBlocksEqualAndLowerPriorities) {
    // COM2 is on IRQ 3, above COM1's IRQ 4.
    UseTwoPorts(1);
    struct Row {
        const char* name;
        bool com1Eoi;
        bool com2Eoi;
        int com1Calls; // after one interrupt on each port, COM2's first
        int com2Calls;
    };
    const Row rows[] = {
        {"both send EOI", true, true, 2, 2},
        {"COM1 (IRQ 4) forgets: IRQ 3 still comes", false, true, 1, 2},
        {"COM2 (IRQ 3) forgets: IRQ 4 and IRQ 3 blocked", true, false, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reboot();
        isrs.clear();
        Isr& com1 = Hook(COM1, 4);
        Isr& com2 = Hook(COM2, 3);
        com1.eoiMaster = row.com1Eoi;
        com2.eoiMaster = row.com2Eoi;
        {
            pc::InterruptGuard cli;
            Far(1).FarWrite("x");
            Far(0).FarWrite("y");
            pc::ServicePoint();
        }
        // A second byte on each, one after the other.
        Far(1).FarWrite("x");
        pc::ServicePoint();
        Far(0).FarWrite("y");
        pc::ServicePoint();
        EXPECT_EQ(com1.calls, row.com1Calls);
        EXPECT_EQ(com2.calls, row.com2Calls);
    }
}

TEST_F(UartIrq, HandlerThatDoesNotLoopOnIirStallsUntilIerIsToggled) {
    Isr& isr = Hook();
    isr.loopOnIir = false;
    isr.ierToggle = false;
    {
        // Two sources pending when the interrupt is taken.
        pc::InterruptGuard cli;
        Far().FarWrite("a");
        Far().FarSetCarrier(false);
        pc::ServicePoint();
    }
    EXPECT_EQ(isr.calls, 1);
    EXPECT_EQ(isr.received, "a");
    EXPECT_EQ(isr.modemStatus, 0) << "the modem status was left pending";
    // The UART's output never fell, so the edge-triggered controller sees
    // no new request: even new data goes unserved.
    Far().FarWrite("b");
    for (int i = 0; i < 20; ++i)
        pc::Idle();
    EXPECT_EQ(isr.calls, 1);
    EXPECT_EQ(Read(Reg::IIR_FCR), IIR_RX_DATA) << "still pending in the UART";

    // The driver's IER 0-and-back write makes a fresh edge.
    Write(Reg::IER, 0);
    Write(Reg::IER, IER_RX_DATA | IER_LINE_STATUS | IER_MODEM_STATUS);
    EXPECT_EQ(isr.calls, 2);
    EXPECT_EQ(isr.received, "ab");

    // A routine that loops and toggles drains everything in one go.
    isr.loopOnIir = true;
    isr.ierToggle = true;
    Write(Reg::IER, 0);
    Write(Reg::IER, IER_RX_DATA | IER_LINE_STATUS | IER_MODEM_STATUS);
    EXPECT_EQ(isr.calls, 3);
    EXPECT_EQ(isr.modemStatus & MSR_DDCD, MSR_DDCD);
    EXPECT_EQ(Read(Reg::IIR_FCR), IIR_NONE);
}

TEST_F(UartIrq, ConditionThatComesAndGoesInOneAccessMakesNoPulse) {
    Isr& isr = Hook();
    int spurious = 0;
    pc::SetVector(0x0F, pc::RegisterHandler([&](pc::Regs&) { ++spurious; }));
    // With interrupts enabled, a byte that turns up as the foreground reads
    // RBR is taken and read in the same access: no request, no spurious
    // IRQ 7 from one that vanished.
    Far().FarWrite("a");
    EXPECT_EQ(Read(Reg::RBR_THR), 'a');
    pc::ServicePoint();
    EXPECT_EQ(isr.calls, 0);
    EXPECT_EQ(spurious, 0);
}

TEST_F(UartIrq, UartOnIrq11ThroughTheCascade) {
    ASSERT_TRUE(SetPortIrq(0, 11));
    uint16_t base;
    uint8_t irq;
    ASSERT_TRUE(PortAddress(0, base, irq));
    EXPECT_EQ(irq, 11);
    Isr& isr = Hook(COM1, 11);
    EXPECT_EQ(pc::In(pc::pic::SLAVE_DATA) & 0x08, 0);
    EXPECT_EQ(pc::In(pc::pic::MASTER_DATA) & 0x04, 0);
    Far().FarWrite("1");
    pc::ServicePoint();
    EXPECT_EQ(isr.received, "1") << "vector 73h";

    // Forgetting the slave's EOI leaves IRQ 11 in service there: the next
    // byte is not delivered.
    isr.eoiSlave = false;
    Far().FarWrite("2");
    pc::ServicePoint();
    EXPECT_EQ(isr.received, "12");
    Far().FarWrite("3");
    for (int i = 0; i < 5; ++i)
        pc::Idle();
    EXPECT_EQ(isr.received, "12");
    pc::Out(pc::pic::SLAVE_COMMAND, pc::pic::OCW2_EOI);
    Write(Reg::IER, 0);
    Write(Reg::IER, IER_RX_DATA);
    EXPECT_EQ(isr.received, "123");
}

TEST_F(UartIrq, PortsSharingAnIrqLineHoldItTogether) {
    // COM1 and COM3 are both wired to IRQ 4; only COM1 has a routine.
    UseTwoPorts(2);
    Isr& com1 = Hook(COM1, 4);
    Write(Reg::MCR, MCR_OUT2, COM3);
    Write(Reg::IER, IER_RX_DATA, COM3);
    Far(2).FarWrite("3");
    pc::ServicePoint();
    EXPECT_EQ(com1.calls, 1) << "COM3 raised the shared line";
    EXPECT_EQ(com1.received, "");

    // COM3 holds the line up, so COM1's request makes no edge.
    Far(0).FarWrite("1");
    pc::ServicePoint();
    EXPECT_EQ(com1.calls, 1);
    // COM3 lets go, but COM1 still holds it: still no edge.
    Write(Reg::MCR, 0, COM3);
    pc::ServicePoint();
    EXPECT_EQ(com1.calls, 1);
    EXPECT_EQ(Read(Reg::IIR_FCR, COM1), IIR_RX_DATA);
    // Toggling COM1's enables drops the line and raises it again.
    Write(Reg::IER, 0);
    Write(Reg::IER, IER_RX_DATA | IER_LINE_STATUS | IER_MODEM_STATUS);
    EXPECT_EQ(com1.calls, 2);
    EXPECT_EQ(com1.received, "1");
}

} // namespace
} // namespace uart_testing
