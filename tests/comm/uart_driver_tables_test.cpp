// The UART driver's identification, FIFO set-up, machine check, COM3/COM4
// choice, COM configuration and start-up.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "comm/null_driver.h"
#include "comm/uart_driver.h"
#include "pc/bios/bios.h"
#include "pc/core/memory.h"
#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

using pc::MachineModel;
using pc::UartModel;

// Checks how the driver recognises hardware and fills its COM and dispatch tables, by changing the
// emulated machine and looking at what the driver concludes. A test alters the settings, calls
// Restart to build a machine from them, and then probes the chip or opens a port. The FIFO trigger
// cannot be read back from the chip, so it is measured by feeding bytes until the identification
// register reports received data. UartDriver and DriverTable are global, and tests that write into
// them by hand do so after the restart or a fresh initialisation.
class UartTables : public UartDriverTest {
protected:
    // True when `bytes` received bytes reach the receive FIFO's trigger
    // level: the identification register then shows received data. Run with
    // interrupts disabled and without idling, so no routine takes the bytes
    // and the character time-out cannot fire.
    bool TriggerReachedWith(int bytes) {
        // Held until the function returns, so the drain loop and the clearing of IER below are
        // covered as well.
        pc::InterruptGuard guard;
        // The identification register reports just those causes that are enabled, so without this
        // bit the received data would not show up in it.
        Write(COM1_BASE, Reg::IER, pc::uart::IER_RX_DATA);
        Far().FarWrite(std::string(static_cast<std::size_t>(bytes), 'x'));
        // Gives the line its chance to move the bytes into the receiver; before this the chip has
        // not seen them.
        pc::ServicePoint();
        const bool reached = (Read(COM1_BASE, Reg::IIR_FCR) & pc::uart::IIR_ID_MASK) == pc::uart::IIR_RX_DATA;
        // Empty the receiver for the next probe.
        while (Read(COM1_BASE, Reg::LSR) & pc::uart::LSR_DATA_READY)
            Read(COM1_BASE, Reg::RBR_THR);
        Write(COM1_BASE, Reg::IER, 0);
        return reached;
    }
    // The smallest count of received bytes that reaches the trigger.
    int TriggerLevel() {
        // Each probe empties the receiver, so the counts do not add up and the first hit is the
        // trigger itself. The search stops at 16, the depth of the FIFO; 0 means that no count
        // reached it.
        for (int n = 1; n <= 16; ++n)
            if (TriggerReachedWith(n)) return n;
        return 0;
    }
};

TEST_F(UartTables, UartTypeTellsEveryModelApartAndLeavesTheChipAsFound) {
    struct Row {
        UartModel model;
        uint8_t type;
        const char* name;
    };
    const Row rows[] = {
        {UartModel::U8250B, UART_8250B, "8250B"},
        {UartModel::U16450, UART_8250A_16450, "8250A/16450"},
        {UartModel::U16550, UART_16550, "16550"},
        {UartModel::U16550A, UART_16550A, "16550A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.uart = row.model;
        Restart();
        // The identification may use the scratch register to tell the chips apart, so a known
        // value is planted to see whether it is put back.
        Write(COM1_BASE, Reg::SCR, 0x5A);
        EXPECT_EQ(UartType(COM1_BASE), row.type);
        EXPECT_EQ(UartTypeName(row.type), row.name);
        EXPECT_FALSE(FifoEnabled(COM1_BASE)) << "FIFOs found off must stay off";
        // The 8250B has no scratch register, so nothing written there can be read back.
        if (row.model != UartModel::U8250B) {
            EXPECT_EQ(Read(COM1_BASE, Reg::SCR), 0x5A) << "scratch not restored";
        }
    }
    EXPECT_EQ(UartTypeName(UART_NONE), "No UART");
}

TEST_F(UartTables, SetFifoLevelsGiveTheirTriggers) {
    struct Row {
        uint8_t level;
        int trigger;
    };
    // The chip has four triggers, 1, 4, 8 and 14, and a level is rounded down to the nearest: 7
    // gives 4 and 13 gives 8. Levels below 4 give 1, and anything above 14, such as 200, gives 14.
    const Row rows[] = {{0, 1}, {3, 1}, {4, 4}, {7, 4}, {8, 8}, {13, 8}, {14, 14}, {200, 14}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << int(row.level));
        // Turned off first, so that FIFOs left on by the previous row cannot satisfy the check
        // that this call enables them.
        SetFifo(COM1_BASE, false, 0);
        EXPECT_FALSE(FifoEnabled(COM1_BASE));
        SetFifo(COM1_BASE, true, row.level);
        EXPECT_TRUE(FifoEnabled(COM1_BASE));
        EXPECT_EQ(TriggerLevel(), row.trigger);
    }
}

// The toolkit turns the FIFOs on at level 8 before it opens; the
// identification inside the open writes C1h, which leaves them on at 14.
TEST_F(UartTables, OpenRewritesFifosTurnedOnBeforeWithTriggerFourteen) {
    SetFifo(COM1_BASE, true, 8);
    // Establishes that the trigger really was 8 before the open; otherwise the 14 measured at the
    // end would prove nothing.
    ASSERT_EQ(TriggerLevel(), 8);
    SerialPort* port = Open();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(FifoEnabled(COM1_BASE));
    // The port is hooked now; keep its routine off the probe.
    DriverTable.UnhookPort(*port, false);
    EXPECT_EQ(TriggerLevel(), 14);
}

TEST_F(UartTables, MachineCheckFollowsTheBiosModelAndConfigurationTable) {
    struct Row {
        MachineModel model;
        bool ps2;
        const char* name;
    };
    for (const Row& row : {Row{MachineModel::At, false, "AT"}, Row{MachineModel::Ps2, true, "PS/2"},
                           Row{MachineModel::Xt, false, "XT"}}) {
        settings.model = row.model;
        Restart();
        EXPECT_EQ(IsPs2Machine(), row.ps2) << row.name;
    }

    // The rules byte by byte, written into the AT's configuration table.
    settings.model = MachineModel::At;
    Restart();
    pc::Regs r;
    // Function C0h of interrupt 15h returns the address of the BIOS configuration table in ES:BX.
    // The table begins with a length word, so the model is at offset 2 and the submodel at offset
    // 3.
    r.ax = 0xC000;
    pc::Interrupt(0x15, r);
    ASSERT_FALSE(r.Carry());
    struct Byte {
        uint8_t modelByte, model, submodel;
        bool ps2;
    };
    // The model byte in ROM must be FCh before the table counts, which is why FDh with model FAh
    // is no PS/2. Models FAh and F8h are enough by themselves, while model FCh needs the right
    // submodel: 04h qualifies, 03h and 84h do not.
    const Byte bytes[] = {
        {0xFC, 0xFC, 0x04, true},  {0xFC, 0xFC, 0x03, false}, {0xFC, 0xFA, 0x00, true},
        {0xFC, 0xF8, 0x00, true},  {0xFC, 0xFC, 0x84, false}, {0xFD, 0xFA, 0x00, false},
        {0xFC, 0xFD, 0x00, false},
    };
    for (const Byte& b : bytes) {
        pc::WriteByte(pc::ROM_SEGMENT, pc::MODEL_BYTE_OFFSET, b.modelByte);
        pc::WriteByte(r.es, static_cast<uint16_t>(r.bx + 2), b.model);
        pc::WriteByte(r.es, static_cast<uint16_t>(r.bx + 3), b.submodel);
        EXPECT_EQ(IsPs2Machine(), b.ps2) << std::hex << "model byte " << int(b.modelByte) << " table model "
                                         << int(b.model) << " submodel " << int(b.submodel);
    }
}

TEST_F(UartTables, Com34ModeChoosesTheAddressSetAtOpen) {
    struct Row {
        MachineModel model;
        uint8_t mode;
        uint16_t base;
        uint8_t irq, vector;
        uint16_t status;  // the UART sits where the machine puts it
    };
    // On automatic the PS/2 gets 3220h with IRQ 3 and the other models 3E8h with IRQ 4. A forced
    // mode overrides the machine, so an AT address on a PS/2 finds no chip there and the open
    // reports ST_NO_UART.
    const Row rows[] = {
        {MachineModel::At, COM34_AUTO, 0x3E8, 4, 0x0C, ST_OK},
        {MachineModel::Ps2, COM34_AUTO, 0x3220, 3, 0x0B, ST_OK},
        {MachineModel::Xt, COM34_AUTO, 0x3E8, 4, 0x0C, ST_OK},
        {MachineModel::Ps2, COM34_AT, 0x3E8, 4, 0x0C, ST_NO_UART},
        {MachineModel::At, COM34_PS2, 0x3220, 3, 0x0B, ST_NO_UART},
        {MachineModel::Ps2, COM34_PS2, 0x3220, 3, 0x0B, ST_OK},
    };
    settings.com[2] = "loopback";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "model " << int(row.model) << " mode " << int(row.mode));
        settings.model = row.model;
        Restart();
        // Set after the restart and before the open, because the open is what turns the mode into
        // an address.
        UartDriver.Com34Mode = row.mode;
        SerialPort* port = nullptr;
        DriverTable.OpenPort(port, COM3, 100, 100);
        EXPECT_EQ(CommStatus, row.status);
        // Checked for the failing rows too: the choice is written into the COM table before the
        // chip is looked for, and it stays there when none is found.
        EXPECT_EQ(UartDriver.ComBase[COM3], row.base);
        EXPECT_EQ(UartDriver.ComIrq[COM3], row.irq);
        EXPECT_EQ(UartDriver.ComVector[COM3], row.vector);
        if (port != nullptr) {
            EXPECT_EQ(port->BaseAddress, row.base);
            EXPECT_EQ(port->Irq, row.irq);
            EXPECT_EQ(port->IntVector, row.vector);
            DriverTable.ClosePort(port);
        }
    }
}

TEST_F(UartTables, ConfigureComPortDerivesAndRefuses) {
    struct Row {
        const char* name;
        uint8_t com;
        uint16_t base;
        uint8_t irq, vector;
        uint16_t status;
        uint16_t wantBase;
        uint8_t wantIrq, wantVector;
    };
    // A zero means not given. IRQs 0-7 map to vectors 08h-0Fh and 8-15 to 70h-77h, so IRQ 10 gives
    // 70h + 2 = 72h and vector 75h gives 8 + 5 = 13. When both are given they are not checked
    // against each other. The refused rows with base 2E8h must keep 3F8h, so the arguments are
    // checked before the first one is stored.
    const Row rows[] = {
        {"irq 10 derives vector 72h", COM2, 0, 10, 0, ST_OK, 0x2F8, 10, 0x72},
        {"vector 0Bh derives irq 3", COM1, 0, 0, 0x0B, ST_OK, 0x3F8, 3, 0x0B},
        {"vector 75h derives irq 13", COM1, 0, 0, 0x75, ST_OK, 0x3F8, 13, 0x75},
        {"base and irq 5", COM1, 0x2E8, 5, 0, ST_OK, 0x2E8, 5, 0x0D},
        {"both given stay as given", COM1, 0, 7, 0x50, ST_OK, 0x3F8, 7, 0x50},
        {"zeros change nothing", COM1, 0, 0, 0, ST_OK, 0x3F8, 4, 0x0C},
        {"irq 16 refused", COM1, 0x2E8, 16, 0, ST_BAD_ARGUMENT, 0x3F8, 4, 0x0C},
        {"vector 05h names no irq", COM1, 0x2E8, 0, 0x05, ST_BAD_ARGUMENT, 0x3F8, 4, 0x0C},
        {"vector 40h names no irq", COM1, 0, 0, 0x40, ST_BAD_ARGUMENT, 0x3F8, 4, 0x0C},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows reconfigure the same ports, so the table goes back to its defaults each time;
        // otherwise the row of zeros would see the values of the row before it.
        InitUartDriver();
        CommStatus = 1;
        DriverTable.ConfigureComPort(row.com, row.base, row.irq, row.vector);
        EXPECT_EQ(CommStatus, row.status);
        EXPECT_EQ(UartDriver.ComBase[row.com], row.wantBase);
        EXPECT_EQ(UartDriver.ComIrq[row.com], row.wantIrq);
        EXPECT_EQ(UartDriver.ComVector[row.com], row.wantVector);
        // Configuring COM1 or COM2 leaves the COM3/COM4 choice on automatic.
        EXPECT_EQ(UartDriver.Com34Mode, COM34_AUTO);
    }

    // A COM number past the table is refused without touching anything.
    InitUartDriver();
    const UartDriverRecord before = UartDriver;
    DriverTable.ConfigureComPort(8, 0x100, 5, 0);
    EXPECT_EQ(CommStatus, ST_BAD_ARGUMENT);
    EXPECT_EQ(UartDriver.ComBase, before.ComBase);
    EXPECT_EQ(UartDriver.ComIrq, before.ComIrq);

    // Configuring COM3 or COM4 fixes their entries against the COM3/COM4
    // choice at open.
    DriverTable.ConfigureComPort(COM3, 0x3E8, 4, 0);
    EXPECT_EQ(UartDriver.Com34Mode, COM34_FIXED);
}

TEST_F(UartTables, OpenRefusesAComTableIrqTheControllersDoNotHave) {
    // Written straight into the table, past the check in ConfigureComPort, so the open has to test
    // the IRQ itself. IRQs run from 0 to 15, which makes 16 the first bad one.
    UartDriver.ComIrq[COM1] = 16;
    SerialPort* port = nullptr;
    DriverTable.OpenPort(port, COM1, 100, 100);
    EXPECT_EQ(CommStatus, ST_BAD_ARGUMENT);
    EXPECT_EQ(port, nullptr);
    DriverTable.OpenPort(port, 8, 100, 100);
    EXPECT_EQ(CommStatus, ST_BAD_ARGUMENT);
}

TEST_F(UartTables, StartUpInstallsTheDriverLastAndLinksAnExitRoutineThatOnlyRestoresTheChain) {
    EXPECT_EQ(runtime::ExitProc, &UartDriverExit);
    // The exit routines form a chain: the driver saved the registry's routine when it put its own
    // in front, so the registry must have been set up first.
    EXPECT_EQ(UartDriver.PreviousExitProc, &PortRegistryExit);
    for (bool used : UartDriver.EntryInUse)
        EXPECT_FALSE(used);
    // The eight entries are distinct routines of the machine.
    for (uint8_t k = 1; k <= UART_ENTRIES; ++k) {
        EXPECT_TRUE(pc::IsHandler(UartDriver.EntryPointer[k - 1])) << "entry " << int(k);
        // Each entry is compared with those before it, since two ports sharing one routine could
        // not be told apart when an interrupt arrives.
        for (uint8_t j = 1; j < k; ++j)
            EXPECT_NE(UartDriver.EntryPointer[k - 1], UartDriver.EntryPointer[j - 1]);
    }
    // Every slot is the driver's own: none is left to the null driver.
    InstallNullDriver();
    const DriverTableRecord nulls = DriverTable;
    InstallUartDriver();
    // The table's slots hold routines of different types, so both tables are copied into plain
    // integers of pointer size to be compared slot by slot.
    std::array<uintptr_t, DRIVER_TABLE_SLOTS> before{}, after{};
    std::memcpy(before.data(), &nulls, sizeof nulls);
    std::memcpy(after.data(), &DriverTable, sizeof DriverTable);
    for (int slot = 0; slot < DRIVER_TABLE_SLOTS; ++slot) {
        EXPECT_NE(after[slot], 0u) << "slot " << slot + 1;
        // Slot 19 must be filled like the rest but is excused from differing from the null
        // driver's.
        if (slot + 1 != 19) {
            EXPECT_NE(after[slot], before[slot]) << "slot " << slot + 1;
        }
    }

    // A port is left open across the exit routine on purpose, to show below that it is still
    // registered afterwards.
    SerialPort* port = Open();
    // Running it puts the registry's routine back and nothing else.
    UartDriverExit();
    EXPECT_EQ(runtime::ExitProc, &PortRegistryExit);
    EXPECT_NE(PortRegistry.Slot(port->RegistrySlot), nullptr) << "closing belongs to the registry";
}

}  // namespace
}  // namespace comm::uart_testing
