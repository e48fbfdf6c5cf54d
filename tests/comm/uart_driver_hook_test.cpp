// Hooking ports to their IRQs through the two interrupt controllers, the
// interrupt entries, and saving and restoring a port around a child program.

#include <gtest/gtest.h>

#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

using namespace pc::uart;

class UartHook : public UartDriverTest {};

TEST_F(UartHook, HookUnmasksTheIrqAndInstallsTheEntryAndTheRoutineAcknowledgesBothControllers) {
    struct Row {
        const char* name;
        uint8_t com;
        uint8_t irq;  // 0: where the table and the card already agree
        uint8_t vector;
        uint16_t maskPort;
        uint8_t maskBit;
    };
    const Row rows[] = {
        {"COM1 on IRQ 4", COM1, 0, 0x0C, pc::pic::MASTER_DATA, 1 << 4},
        {"COM2 on IRQ 3", COM2, 0, 0x0B, pc::pic::MASTER_DATA, 1 << 3},
        {"COM1 on IRQ 11", COM1, 11, 0x73, pc::pic::SLAVE_DATA, 1 << 3},
        {"COM2 on IRQ 15", COM2, 15, 0x77, pc::pic::SLAVE_DATA, 1 << 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        const bool slave = row.maskPort == pc::pic::SLAVE_DATA;
        if (row.irq != 0) {
            ASSERT_TRUE(pc::uart::SetPortIrq(row.com, row.irq));
            DriverTable.ConfigureComPort(row.com, 0, row.irq, 0);
            ASSERT_EQ(CommStatus, ST_OK);
        }
        // Close the cascade input so the driver has to open it.
        pc::Out(pc::pic::MASTER_DATA, static_cast<uint8_t>(pc::In(pc::pic::MASTER_DATA) | 0x04));
        const pc::FarPtr before = pc::GetVector(row.vector);

        SerialPort* port = Open(row.com);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(pc::In(row.maskPort) & row.maskBit, 0) << "IRQ still masked";
        EXPECT_EQ((pc::In(pc::pic::MASTER_DATA) & 0x04) == 0, slave) << "cascade input";
        EXPECT_EQ((port->Options & OPT_DRIVER_PRIVATE) != 0, slave);
        EXPECT_EQ(pc::GetVector(row.vector), UartDriver.EntryPointer[port->IsrEntry - 1]);
        EXPECT_EQ(Read(port->BaseAddress, Reg::IER), 0x0D);
        EXPECT_TRUE(Read(port->BaseAddress, Reg::MCR) & MCR_OUT2);

        // Two interrupts in a row: a controller left without its end of
        // interrupt would hold back the second.
        for (const char* bytes : {"one", "two"}) {
            Far(row.com).FarWrite(bytes);
            Run();
            EXPECT_EQ(TakeAll(*port), bytes);
            EXPECT_EQ(InService(pc::pic::MASTER_COMMAND), 0);
            EXPECT_EQ(InService(pc::pic::SLAVE_COMMAND), 0);
        }

        DriverTable.ClosePort(port);
        EXPECT_EQ(pc::In(row.maskPort) & row.maskBit, row.maskBit) << "IRQ left unmasked";
        EXPECT_EQ((pc::In(pc::pic::MASTER_DATA) & 0x04) == 0, slave) << "the cascade is left open";
        EXPECT_EQ(pc::GetVector(row.vector), before);
    }
}

TEST_F(UartHook, EachEntryServesThePortInItsOwnSlot) {
    SerialPort* first = Open(COM1);
    SerialPort* second = Open(COM2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->IsrEntry, 1);
    EXPECT_EQ(second->IsrEntry, 2);
    Far(COM1).FarWrite("to the first");
    Far(COM2).FarWrite("to the second");
    Run();
    EXPECT_EQ(TakeAll(*first), "to the first");
    EXPECT_EQ(TakeAll(*second), "to the second");

    // Closing the first frees entry 1 for the next open; the second keeps
    // working on entry 2.
    DriverTable.ClosePort(first);
    Far(COM2).FarWrite("still here");
    Run();
    EXPECT_EQ(TakeAll(*second), "still here");
    first = Open(COM1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->IsrEntry, 1);
}

// The shell's sequence around a child: save, unhook with the vector put
// back; the child does what it likes with the UART; restore, hook.
TEST_F(UartHook, SaveAndRestoreAroundAnUnhookPutTheDoorsPortBack) {
    SetFifo(COM1_BASE, true, 8);
    SerialPort* port = Open();
    ASSERT_NE(port, nullptr);
    DriverTable.SetLineParams(*port, 9600, PARITY_NONE, 8, 1);
    DriverTable.SetModemLines(*port, true, true);
    const pc::FarPtr entry = pc::GetVector(0x0C);
    const pc::FarPtr bios = port->SavedState.Vector;
    ASSERT_NE(entry, bios);

    UartSaveBlock block;
    DriverTable.SavePortState(*port, block);
    EXPECT_EQ(block.InterruptEnable, 0x0D);
    EXPECT_EQ(block.ModemControl, MCR_OUT2 | MCR_DTR | MCR_RTS);
    EXPECT_EQ(block.LineControl, 0x03);
    EXPECT_EQ(block.DivisorLow, 12);
    EXPECT_EQ(block.DivisorHigh, 0);
    EXPECT_EQ(block.FifoImage & 0xC0, 0xC0);
    EXPECT_EQ(block.Vector, entry);

    DriverTable.UnhookPort(*port, true);
    EXPECT_EQ(pc::GetVector(0x0C), bios);
    EXPECT_EQ(Read(COM1_BASE, Reg::IER), 0);
    EXPECT_FALSE(Read(COM1_BASE, Reg::MCR) & MCR_OUT2);
    EXPECT_TRUE(pc::In(pc::pic::MASTER_DATA) & (1 << 4));
    // Nothing reaches the ring while the child has the port.
    Far().FarWrite("for the child");
    Run();
    EXPECT_EQ(port->InCount, 0);
    while (Read(COM1_BASE, Reg::LSR) & LSR_DATA_READY)
        Read(COM1_BASE, Reg::RBR_THR);

    // The child reprograms everything.
    SetDivisor(COM1_BASE, 1, 0x1A);
    Write(COM1_BASE, Reg::MCR, 0);
    Write(COM1_BASE, Reg::IIR_FCR, 0x00);
    pc::SetVector(0x0C, pc::FarPtr{0x1234, 0x5678});

    DriverTable.RestorePortState(*port, block);
    EXPECT_EQ(Divisor(COM1_BASE), 12);
    EXPECT_EQ(Read(COM1_BASE, Reg::LCR), 0x03);
    EXPECT_EQ(Read(COM1_BASE, Reg::MCR), MCR_OUT2 | MCR_DTR | MCR_RTS);
    EXPECT_EQ(Read(COM1_BASE, Reg::IER), 0x0D);
    EXPECT_TRUE(FifoEnabled(COM1_BASE));
    EXPECT_EQ(pc::GetVector(0x0C), entry);
    DriverTable.HookPort(*port, true);
    EXPECT_EQ(pc::In(pc::pic::MASTER_DATA) & (1 << 4), 0);

    PutAll(*port, "back again");
    Far().FarWrite("and you");
    Run(10);  // below the trigger level: the character time-out hands them over
    EXPECT_EQ(Far().FarRead(), "back again");
    EXPECT_EQ(TakeAll(*port), "and you");
}

}  // namespace
}  // namespace comm::uart_testing
