// Opening and closing UART ports, line and modem-line settings, and break.

#include <gtest/gtest.h>

#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

using namespace pc::uart;

// Drives the UART driver through DriverTable on an emulated machine and checks each result from
// several sides: CommStatus and the port record, the chip's registers, and what the far end of the
// loopback line sees. Most checks compare the state before an open with the state after a failure
// or a close, so vectors, masks, registers and block counts are sampled first. CommStatus is one
// shared variable that driver calls overwrite, so it has to be read before the next call. Loops
// over rows share the driver record, the registry and the chip; a row that opens a port closes it
// before the next one starts.
class UartOpen : public UartDriverTest {};

// Records, at every service point, whether the line was in break.
class BreakWatcher final : public pc::Device {
public:
    // Attaching puts this object's address in the machine's device list, so the watcher must be
    // destroyed before the line it refers to. The destructor detaches it at the end of its scope.
    explicit BreakWatcher(pc::LoopbackLine& line) : line_(line) { pc::AttachDevice(this); }
    ~BreakWatcher() override { pc::DetachDevice(this); }
    // The flag latches: once a service point has seen the break it stays true, because the line is
    // back to normal by the time the driver call under test returns.
    void Pump() override { sawBreak = sawBreak || line_.BreakOn(); }
    bool sawBreak = false;

private:
    pc::LoopbackLine& line_;
};

TEST_F(UartOpen, RingSizesOutsideTenTo65521AreRefusedBeforeAnythingIsAllocated) {
    struct Row {
        uint16_t in, out;
        uint16_t status;
    };
    // Both limits are tried from both sides and for each ring separately: 9 is refused and 10
    // accepted, 65521 accepted and 65522 refused. The good size of 100 beside a bad one shows that
    // either ring alone is enough to refuse the open.
    const Row rows[] = {
        {9, 100, ST_BAD_SIZE},     {100, 9, ST_BAD_SIZE}, {65522, 100, ST_BAD_SIZE},
        {100, 65522, ST_BAD_SIZE}, {10, 10, ST_OK},       {65521, 65521, ST_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "in " << row.in << " out " << row.out);
        // Counted inside the loop, so that each row is compared with the heap as it stood just
        // before its own open.
        const std::size_t blocks = AllocatedBlocks();
        SerialPort stale;
        SerialPort* port = &stale;  // must come back none on failure
        DriverTable.OpenPort(port, COM1, row.in, row.out);
        EXPECT_EQ(CommStatus, row.status);
        if (row.status != ST_OK) {
            EXPECT_EQ(port, nullptr);
            EXPECT_EQ(AllocatedBlocks(), blocks);
            continue;
        }
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->InBufSize, row.in);
        EXPECT_EQ(port->OutBufSize, row.out);
        // The start values are the opposite of what a fresh port reports, so a parameter that
        // QueryBuffers left unwritten would fail the checks below.
        uint16_t inFree = 0, outFree = 0, inUsed = 1, outUsed = 1;
        DriverTable.QueryBuffers(*port, inFree, outFree, inUsed, outUsed);
        EXPECT_EQ(inFree, row.in);
        EXPECT_EQ(outFree, row.out);
        // The two counts are unsigned and are added as int, so the sum is zero just when both are
        // zero.
        EXPECT_EQ(inUsed + outUsed, 0);
        DriverTable.ClosePort(port);
    }
}

TEST_F(UartOpen, FailedOpensFreeWhatTheyTookAndLeaveTheUartAlone) {
    // Vector 0x0C belongs to IRQ 4, the line COM1 uses: the master controller's interrupts start
    // at 8, and 8 + 4 = 0x0C.
    const pc::FarPtr biosVector = pc::GetVector(0x0C);
    const uint8_t mcr = Read(COM1_BASE, Reg::MCR);
    const uint8_t mask = pc::In(pc::pic::MASTER_DATA);

    struct Row {
        const char* name;
        uint8_t com;
        unsigned failAllocation;  // 0: none
        bool entriesTaken;
        uint16_t status;
    };
    // The number picks which allocation of the open fails, and so how much has to be given back:
    // at 1 nothing has been taken yet, at 3 the record and the input ring have. The last two rows
    // fail for reasons other than memory and leave allocation working.
    const Row rows[] = {
        {"record", COM1, 1, false, ST_NO_MEMORY},
        {"input ring", COM1, 2, false, ST_NO_MEMORY},
        {"output ring", COM1, 3, false, ST_NO_MEMORY},
        {"no UART on COM3", COM3, 0, false, ST_NO_UART},
        {"every entry in use", COM1, 0, true, ST_NO_PORT_SLOT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t blocks = AllocatedBlocks();
        UartDriver.EntryInUse.fill(row.entriesTaken);
        FailAllocationAfter(row.failAllocation);
        SerialPort* port = nullptr;
        DriverTable.OpenPort(port, row.com, 100, 100);
        // Disarmed before the checks, so that a failure left pending cannot hit an allocation made
        // by the test itself or by the next row.
        FailAllocationAfter(0);
        EXPECT_EQ(CommStatus, row.status);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(AllocatedBlocks(), blocks);
        for (uint8_t k = 1; k <= REGISTRY_SLOTS; ++k)
            EXPECT_EQ(PortRegistry.Slot(k), nullptr);
        EXPECT_EQ(pc::GetVector(0x0C), biosVector);
        EXPECT_EQ(Read(COM1_BASE, Reg::MCR), mcr);
        // The other registers are compared with saved values, but this one with zero: a failed
        // open must not leave the chip able to raise interrupts that no routine would serve.
        EXPECT_EQ(Read(COM1_BASE, Reg::IER), 0);
        EXPECT_EQ(pc::In(pc::pic::MASTER_DATA), mask);
        // The entries were marked by hand, not by an open, so no close will release them; left
        // set, they would make the opens below fail.
        UartDriver.EntryInUse.fill(false);
    }

    // A registry slot held by another port is passed over with its entry.
    SerialPort other;
    // Slot 1 is now taken while interrupt entry 1 is still free. The open must give up both and
    // move to 2, because a port's slot and its entry carry the same number.
    RegisterPort(&other, 1);
    SerialPort* port = Open();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->RegistrySlot, 2);
    EXPECT_EQ(port->IsrEntry, 2);
    DriverTable.ClosePort(port);
    // The registry holds a pointer to this local object, so it has to be taken out before the test
    // returns.
    UnregisterPort(other);
}

TEST_F(UartOpen, OpenKeepsTheLineSettingsTheHostLeft) {
    struct Row {
        uint16_t divisor;
        uint8_t lcr;
        int32_t baud;
        uint8_t parity, dataBits, stopBits;
    };
    // The rate is 115200 divided by the divisor with the fraction dropped, so 7 gives 16457; a
    // divisor of 0 is reported as 115200. In the LCR, bits 0-1 are the data bits less 5, bit 2 the
    // second stop bit, bit 3 enables parity and bits 4-5 choose its kind. 0x3D is thus 6 data
    // bits, 2 stop bits and space parity.
    const Row rows[] = {
        {12, 0x03, 9600, PARITY_NONE, 8, 1},  {0, 0x03, 115200, PARITY_NONE, 8, 1},
        {1, 0x1A, 115200, PARITY_EVEN, 7, 1}, {48, 0x0E, 2400, PARITY_ODD, 7, 2},
        {11520, 0x28, 10, PARITY_MARK, 5, 1}, {3, 0x3D, 38400, PARITY_SPACE, 6, 2},
        {7, 0x13, 16457, PARITY_NONE, 8, 1},  // parity bits without the enable bit
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "divisor " << row.divisor << " LCR " << std::hex << int(row.lcr));
        SetDivisor(COM1_BASE, row.divisor, row.lcr);
        SerialPort* port = Open();
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Baud, row.baud);
        EXPECT_EQ(port->Parity, row.parity);
        EXPECT_EQ(port->DataBits, row.dataBits);
        EXPECT_EQ(port->StopBits, row.stopBits);
        int32_t baud = 0;
        uint8_t parity = 9, dataBits = 0, stopBits = 0;
        DriverTable.GetLineParams(*port, baud, parity, dataBits, stopBits, false);
        EXPECT_EQ(baud, row.baud);
        EXPECT_EQ(dataBits, row.dataBits);
        // The hardware still runs as the host set it.
        EXPECT_EQ(Divisor(COM1_BASE), row.divisor);
        EXPECT_EQ(Read(COM1_BASE, Reg::LCR), row.lcr);
        DriverTable.ClosePort(port);
    }
}

TEST_F(UartOpen, SetLineParamsWritesTheDivisorAndRefusesRatesOutsideTenTo115200) {
    SerialPort* port = Open();
    ASSERT_NE(port, nullptr);
    struct Row {
        int32_t baud;
        uint8_t parity, dataBits, stopBits;
        uint16_t status;
        uint16_t divisor;
        uint8_t lcr;
    };
    // The rows run in order on one open port, so later ones depend on earlier ones. The row with
    // rate 0 keeps divisor 384 from the 300 bps row but still changes the format to 0x2B. Each
    // refused row after it must leave exactly that pair, even when just one of its arguments is
    // bad.
    const Row rows[] = {
        {9600, PARITY_NONE, 8, 1, ST_OK, 12, 0x03},
        {10, PARITY_EVEN, 7, 2, ST_OK, 11520, 0x1E},
        {115200, PARITY_ODD, 5, 1, ST_OK, 1, 0x08},
        {300, PARITY_SPACE, 6, 2, ST_OK, 384, 0x3D},
        {0, PARITY_MARK, 8, 1, ST_OK, 384, 0x2B},  // 0 keeps the rate
        {9, PARITY_NONE, 8, 1, Reported(ST_BAD_BAUD), 384, 0x2B},
        {115201, PARITY_NONE, 8, 1, Reported(ST_BAD_BAUD), 384, 0x2B},
        {-9600, PARITY_NONE, 8, 1, Reported(ST_BAD_BAUD), 384, 0x2B},
        {9600, 5, 8, 1, Reported(ST_BAD_ARGUMENT), 384, 0x2B},
        {9600, PARITY_NONE, 9, 1, Reported(ST_BAD_ARGUMENT), 384, 0x2B},
        {9600, PARITY_NONE, 8, 3, Reported(ST_BAD_ARGUMENT), 384, 0x2B},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.baud << " " << int(row.parity) << int(row.dataBits) << int(row.stopBits));
        DriverTable.SetLineParams(*port, row.baud, row.parity, row.dataBits, row.stopBits);
        EXPECT_EQ(CommStatus, row.status);
        EXPECT_EQ(Divisor(COM1_BASE), row.divisor);
        EXPECT_EQ(Read(COM1_BASE, Reg::LCR), row.lcr);
        // The port record keeps its own copy of the LCR, which must follow the chip on success and
        // stay with it on a refusal.
        EXPECT_EQ(port->LineControl, row.lcr);
        EXPECT_EQ(Far().Baud(), 115200u / row.divisor) << "the line runs at the programmed rate";
        int32_t baud = 0;
        uint8_t parity = 0, dataBits = 0, stopBits = 0;
        DriverTable.GetLineParams(*port, baud, parity, dataBits, stopBits, true);
        EXPECT_EQ(baud, static_cast<int32_t>(115200u / row.divisor));
        EXPECT_EQ(port->Baud, baud) << "recorded value and hardware agree";
    }
}

TEST_F(UartOpen, OpenPortWithLineSetsOptionsAndLinesOrClosesAgain) {
    SerialPort* port = nullptr;
    // OPT_DRIVER_PRIVATE is passed on purpose: a caller's attempt to set it has to be masked out,
    // while the two ordinary options beside it are stored.
    DriverTable.OpenPortWithLine(port, COM1, 2400, PARITY_NONE, 8, 1, 100, 100,
                                 OPT_RAISE_LINES_ON_OPEN | OPT_DRIVER_PRIVATE | OPT_IGNORE_CASE);
    ASSERT_EQ(CommStatus, ST_OK);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Options, OPT_RAISE_LINES_ON_OPEN | OPT_IGNORE_CASE) << "the private bit is the driver's";
    EXPECT_EQ(Divisor(COM1_BASE), 48);
    EXPECT_TRUE(Far().Dtr());
    EXPECT_TRUE(Far().Rts());
    EXPECT_EQ(Read(COM1_BASE, Reg::MCR), MCR_OUT2 | MCR_DTR | MCR_RTS);
    DriverTable.ClosePort(port);

    DriverTable.OpenPortWithLine(port, COM1, 2400, PARITY_NONE, 8, 1, 100, 100, OPT_RESTORE_UART);
    ASSERT_NE(port, nullptr);
    // Without OPT_RAISE_LINES_ON_OPEN the open ends with both lines down, although the port before
    // it was closed without asking for them to be dropped.
    EXPECT_FALSE(Far().Dtr());
    EXPECT_FALSE(Far().Rts());
    DriverTable.ClosePort(port);

    // A refused rate closes the port again and keeps the line-setting status.
    const pc::FarPtr biosVector = pc::GetVector(0x0C);
    DriverTable.OpenPortWithLine(port, COM1, 9, PARITY_NONE, 8, 1, 100, 100, DEFAULT_PORT_OPTIONS);
    // A successful ClosePort sets ST_OK, so the status of the refused rate has to survive the
    // close that follows it inside the open.
    EXPECT_EQ(CommStatus, Reported(ST_BAD_BAUD));
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::GetVector(0x0C), biosVector);
    EXPECT_EQ(PortRegistry.Slot(1), nullptr);
    EXPECT_FALSE(UartDriver.EntryInUse[0]);
}

TEST_F(UartOpen, CloseRestoresAndDropsWhatTheOptionsAsk) {
    const pc::FarPtr biosVector = pc::GetVector(0x0C);
    struct Row {
        uint16_t options;
        uint16_t divisor;
        uint8_t mcr;
    };
    // With both options the divisor returns to the host's 48, and the drop wins over the restored
    // DTR, giving an MCR of 0. With restore alone the host's DTR comes back. Without restore the
    // divisor stays at 12, which is 9600 bps. OUT2 is gone in all four rows, so the chip's
    // interrupt output is cut off whatever the options say.
    const Row rows[] = {
        {OPT_RESTORE_UART | OPT_DROP_LINES_ON_CLOSE, 48, 0x00},
        {OPT_RESTORE_UART, 48, MCR_DTR},
        {OPT_DROP_LINES_ON_CLOSE, 12, 0x00},
        {0, 12, MCR_DTR | MCR_RTS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "options " << std::hex << row.options);
        // The host left 2400 bps with DTR alone; the door runs at 9600 with
        // both lines up.
        SetDivisor(COM1_BASE, 48);
        Write(COM1_BASE, Reg::MCR, MCR_DTR);
        SerialPort* port = Open();
        ASSERT_NE(port, nullptr);
        DriverTable.SetLineParams(*port, 9600, PARITY_NONE, 8, 1);
        DriverTable.SetModemLines(*port, true, true);
        // Written straight into the record after the open: the close acts on the options as they
        // stand at that moment.
        port->Options = row.options;
        DriverTable.ClosePort(port);
        EXPECT_EQ(CommStatus, ST_OK);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(Divisor(COM1_BASE), row.divisor);
        EXPECT_EQ(Read(COM1_BASE, Reg::MCR), row.mcr);
        EXPECT_EQ(Read(COM1_BASE, Reg::IER), 0);
        EXPECT_EQ(pc::GetVector(0x0C), biosVector);
        EXPECT_TRUE(pc::In(pc::pic::MASTER_DATA) & (1 << 4)) << "IRQ 4 masked again";
        EXPECT_EQ(PortRegistry.Slot(1), nullptr);
        EXPECT_FALSE(UartDriver.EntryInUse[0]);
    }

    // 77 is just a value the driver would not leave here, so ST_OK below proves that closing a
    // null port sets the status and does not merely return.
    CommStatus = 77;
    SerialPort* none = nullptr;
    DriverTable.ClosePort(none);
    EXPECT_EQ(CommStatus, ST_OK);
}

TEST_F(UartOpen, ModemLinesKeepOut2AndReadBack) {
    SerialPort* port = Open();
    ASSERT_NE(port, nullptr);
    CommStatus = 77;
    DriverTable.SetModemLines(*port, true, false);
    EXPECT_EQ(CommStatus, ST_OK);
    // OUT2 gates the UART's interrupt onto the bus on a PC, so a change of DTR or RTS that cleared
    // it would silence the port.
    EXPECT_EQ(Read(COM1_BASE, Reg::MCR), MCR_OUT2 | MCR_DTR);
    EXPECT_TRUE(Far().Dtr());
    EXPECT_FALSE(Far().Rts());
    Write(COM1_BASE, Reg::MCR, MCR_OUT2 | MCR_RTS);  // changed behind the driver's back
    // Both start as the reverse of the chip's real state, so the call must write each of them.
    bool dtr = true, rts = false;
    DriverTable.GetModemLines(*port, dtr, rts);
    EXPECT_FALSE(dtr);
    EXPECT_TRUE(rts);
    // Reading the lines also refreshes the record's copy from the chip; a stale copy would bring
    // the old DTR back at the next change built on it.
    EXPECT_EQ(port->ModemControl, MCR_OUT2 | MCR_RTS);
    DriverTable.ClosePort(port);
}

TEST_F(UartOpen, TxBreakSendsANulThenHoldsBreakForOneCharacter) {
    SerialPort* port = Open();
    ASSERT_NE(port, nullptr);
    const uint8_t lcr = Read(COM1_BASE, Reg::LCR);
    {
        // The inner scope ends the watching before the second half of the test, where no break is
        // expected.
        BreakWatcher watcher(Far());
        DriverTable.TxBreak(*port);
        EXPECT_TRUE(watcher.sawBreak);
    }
    EXPECT_EQ(CommStatus, ST_OK);
    // Exactly one NUL arrives, so the break itself adds no character to what the far end reads.
    EXPECT_EQ(Far().FarRead(), std::string(1, '\0'));
    EXPECT_FALSE(Far().BreakOn());
    EXPECT_EQ(Read(COM1_BASE, Reg::LCR), lcr);

    // A far end that takes nothing: the transmitter never empties, the wait
    // gives up, and the line is not left in break.
    Far().SetWindow(0);
    // Idle calls and time are sampled before the call, since the wait under test happens wholly
    // inside TxBreak.
    const uint64_t idleBefore = pc::GetIdleStats().idleCalls;
    const int64_t startUs = Clock().MonotonicUs();
    DriverTable.TxBreak(*port);
    EXPECT_EQ(CommStatus, Reported(ST_TIMEOUT));
    // The wait idled the machine rather than spinning, and gave up after a
    // few character times (at least a couple of milliseconds).
    EXPECT_GT(pc::GetIdleStats().idleCalls, idleBefore);
    EXPECT_GE(Clock().MonotonicUs() - startUs, 2000);
    // The upper bound keeps a dead line from holding the caller for long: the wait must end within
    // 10 ms of the machine's clock.
    EXPECT_LE(Clock().MonotonicUs() - startUs, 10000);
    EXPECT_FALSE(Far().BreakOn());
    EXPECT_EQ(Read(COM1_BASE, Reg::LCR), lcr);
    Far().SetWindow(4096);
    DriverTable.ClosePort(port);
}

}  // namespace
}  // namespace comm::uart_testing
