// The FOSSIL driver's installation, open and close, and line settings.

#include <gtest/gtest.h>

#include "comm/fossil_driver_internal.h"
#include "fossil_driver_fixture.h"

namespace comm::fossil_testing {
namespace {

// Checks how the FOSSIL driver takes over DriverTable, opens and closes ports and turns line
// settings into interrupt 14h calls. InitUartDriver fills the table first and InstallFossilDriver
// then replaces entries on top, so KickTransmitter keeps the UART driver's value. An open claims a
// registry slot and a port record and reads the rate from the resident driver's information block.
// Settings live both in that record and in the resident driver, and the two can differ. The tests
// use Int14Spy to see which calls were made.
TEST_F(FossilDriverTest, InstallLeavesKickTransmitterAsItWas) {
    InitUartDriver();
    const DriverTableRecord uart = DriverTable;
    InstallFossilDriver();
    EXPECT_EQ(DriverTable.KickTransmitter, uart.KickTransmitter);
    EXPECT_EQ(DriverTable.OpenPort, &FossilOpenPort);
    EXPECT_EQ(DriverTable.TxPut, &FossilTxPut);
    EXPECT_EQ(DriverTable.ConfigureComPort, &FossilConfigureComPort);
    EXPECT_EQ(DriverTable.ReportError, &ReportErrorCommon);
}

// The rate is divided by ten before the lookup, so 300 to 309 all give 30 and code 2, while 310
// gives 31 and is not found. Zero and negative rates match no entry.
TEST(FossilBaudCode, LooksUpTheRateByItsTens) {
    struct Row {
        int32_t baud;
        bool found;
        uint8_t code;
    };
    const Row rows[] = {
        {300, true, 2},     {305, true, 2},  {309, true, 2},    {600, true, 3},   {1200, true, 4},
        {2400, true, 5},    {4800, true, 6}, {9600, true, 7},   {19200, true, 0}, {19209, true, 0},
        {38400, true, 1},   {310, false, 0}, {14400, false, 0}, {3000, false, 0}, {57600, false, 0},
        {115200, false, 0}, {0, false, 0},   {-300, false, 0},
    };
    for (const Row& row : rows) {
        // No row expects 0xEE, so a lookup that claims success without writing the code is
        // noticed.
        uint8_t code = 0xEE;
        EXPECT_EQ(FossilBaudCode(row.baud, code), row.found) << "baud " << row.baud;
        if (row.found) {
            EXPECT_EQ(code, row.code) << "baud " << row.baud;
        }
    }
}

TEST_F(FossilDriverTest, OpenInitialisesThePortAndReadsItsRate) {
    Int14Spy spy;
    SerialPort* port = Open(PORT1);
    ASSERT_NE(port, nullptr);
    const auto init = spy.Of(FOSSIL_FN_INIT);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].in.bx, 0);
    EXPECT_EQ(init[0].in.dx, PORT1);
    EXPECT_EQ(spy.Of(FOSSIL_FN_INFORMATION).size(), 1u) << "line settings from the information block";
    EXPECT_TRUE(Far(1).Dtr()) << "the resident driver raised DTR";

    EXPECT_EQ(port->ComIndex, PORT1);
    EXPECT_EQ(port->RegistrySlot, FOSSIL_SLOT_FIRST);
    EXPECT_EQ(PortRegistry.Slot(FOSSIL_SLOT_FIRST), port);
    EXPECT_EQ(port->Options, 0xA077);
    EXPECT_FALSE(port->CanPeek);
    EXPECT_TRUE(port->TxIdle);
    // The fixture asks for 5000 bytes each way, but the buffers belong to the resident driver and
    // the requested sizes are not recorded.
    EXPECT_EQ(port->InBufSize, 65535);
    EXPECT_EQ(port->OutBufSize, 65535);
    EXPECT_TRUE(port->InBuf.Empty()) << "no look-ahead ring by default";
    // The record starts at 0 although DTR is already up on the line; it holds only what was set
    // through this port.
    EXPECT_EQ(port->ModemControl, 0);
    EXPECT_EQ(port->CloseProc, &FossilClosePort);
    EXPECT_EQ(port->Baud, 38400) << "the rate the resident driver starts at";
    EXPECT_EQ(port->Parity, PARITY_NONE);
    EXPECT_EQ(port->DataBits, 8);
    EXPECT_EQ(port->StopBits, 1);

    SerialPort* second = Open(PORT0);
    // Slots are given out in the order of opening, not by COM number: COM2 has the first and COM1
    // the next.
    EXPECT_EQ(second->RegistrySlot, FOSSIL_SLOT_FIRST + 1);
    DriverTable.ClosePort(second);
}

TEST_F(FossilDriverTest, OpenKeepsTheRateTheHostLeft) {
    SerialPort* port = Open();
    // All four settings differ from the start values, so the reopen shows which ones survive: the
    // rate is read back, while parity and data bits return to none and 8.
    DriverTable.SetLineParams(*port, 2400, PARITY_EVEN, 7, 1);
    ASSERT_EQ(CommStatus, ST_OK);
    DriverTable.ClosePort(port);
    port = Open();
    EXPECT_EQ(port->Baud, 2400);
    EXPECT_EQ(port->Parity, PARITY_NONE) << "the information block has the rate only";
    EXPECT_EQ(port->DataBits, 8);
}

TEST_F(FossilDriverTest, OpenFailures) {
    // A junk non-null pointer that is never followed; the failed open must replace it with null.
    SerialPort* port = reinterpret_cast<SerialPort*>(8);
    DriverTable.OpenPort(port, PORT_WITHOUT_LINE, 5000, 5000);
    EXPECT_EQ(CommStatus, ST_NO_FOSSIL);
    EXPECT_EQ(port, nullptr);

    FailAllocationAfter(1);
    DriverTable.OpenPort(port, PORT0, 5000, 5000);
    EXPECT_EQ(CommStatus, ST_NO_MEMORY);
    EXPECT_EQ(port, nullptr);

    SerialPort dummy;
    // Fills the slots with a stack object. They have to be emptied again below, or the registry's
    // exit at teardown would try to close it as a real port.
    for (uint8_t k = FOSSIL_SLOT_FIRST; k <= FOSSIL_SLOT_LAST; ++k)
        PortRegistry.Slot(k) = &dummy;
    DriverTable.OpenPort(port, PORT0, 5000, 5000);
    EXPECT_EQ(CommStatus, ST_NO_PORT_SLOT);
    EXPECT_EQ(port, nullptr);
    for (uint8_t k = FOSSIL_SLOT_FIRST; k <= FOSSIL_SLOT_LAST; ++k)
        PortRegistry.Slot(k) = nullptr;
}

TEST_F(FossilDriverTest, NoFossilLoaded) {
    settings.fossil = false;
    // SetUp has already started the machine with a FOSSIL, so the changed setting takes effect
    // only with a new boot.
    Restart();
    SerialPort* port = nullptr;
    DriverTable.OpenPort(port, PORT0, 5000, 5000);
    EXPECT_EQ(CommStatus, ST_NO_FOSSIL);
    EXPECT_EQ(port, nullptr);
}

TEST_F(FossilDriverTest, CloseMakesNoCallAndLeavesDtr) {
    SerialPort* port = Open();
    // Placed after the open so that only calls made by the close are recorded.
    Int14Spy spy;
    CommStatus = 1234;
    DriverTable.ClosePort(port);
    EXPECT_EQ(CommStatus, ST_OK);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortRegistry.Slot(FOSSIL_SLOT_FIRST), nullptr);
    EXPECT_TRUE(spy.calls.empty());
    EXPECT_TRUE(Far().Dtr()) << "the host keeps the call";
    EXPECT_EQ(Far().HangUps(), 0);

    CommStatus = 1234;
    DriverTable.ClosePort(port);
    EXPECT_EQ(CommStatus, ST_OK) << "none is accepted";
}

TEST_F(FossilDriverTest, ProgramEndClosesFossilPorts) {
    Open();
    Open(PORT1);
    // Teardown calls this again, so it also has to cope with a registry that is already empty.
    PortRegistryExit();
    for (uint8_t k = FOSSIL_SLOT_FIRST; k <= FOSSIL_SLOT_LAST; ++k)
        EXPECT_EQ(PortRegistry.Slot(k), nullptr) << "slot " << int(k);
}

TEST_F(FossilDriverTest, SetLineParamsBuildsTheLineByte) {
    struct Row {
        int32_t baud;
        uint8_t parity, dataBits, stopBits;
        uint8_t al;
        uint32_t lineBaud;
    };
    // The line byte holds the rate code in bits 7 to 5, parity in 4 and 3 (0 none, 1 odd, 3 even),
    // the second stop bit in bit 2 and data bits minus 5 in the low two. For 19200, even, 7, 2
    // that is code 0, 0x18 + 0x04 + 0x02 = 0x1E; for 2400, none, 8, 1 it is 5 * 32 + 3 = 0xA3.
    const Row rows[] = {
        {2400, PARITY_NONE, 8, 1, 0xA3, 2400}, {19200, PARITY_EVEN, 7, 2, 0x1E, 19200},
        {305, PARITY_NONE, 8, 1, 0x43, 300},   {38400, PARITY_ODD, 5, 1, 0x28, 38400},
        {9600, PARITY_NONE, 6, 2, 0xE5, 9600}, {1200, PARITY_ODD, 8, 2, 0x8F, 1200},
    };
    SerialPort* port = Open(PORT1);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "baud " << row.baud << " parity " << int(row.parity) << " data "
                                        << int(row.dataBits) << " stop " << int(row.stopBits));
        Int14Spy spy;
        DriverTable.SetLineParams(*port, row.baud, row.parity, row.dataBits, row.stopBits);
        EXPECT_EQ(CommStatus, ST_OK);
        const auto calls = spy.Of(FOSSIL_FN_SET_LINE);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].in.AL(), row.al);
        EXPECT_EQ(calls[0].in.dx, PORT1);
        EXPECT_EQ(Far(1).Baud(), row.lineBaud);
        // The record keeps the rate as asked for: 305 stays 305 although the line runs at 300.
        EXPECT_EQ(port->Baud, row.baud);
        EXPECT_EQ(port->Parity, row.parity);
        EXPECT_EQ(port->DataBits, row.dataBits);
        EXPECT_EQ(port->StopBits, row.stopBits);
    }
}

TEST_F(FossilDriverTest, SetLineParamsWithRateZeroKeepsTheRecordedRate) {
    SerialPort* port = Open();
    // Written straight into the record, so it differs from the resident driver's 38400 and shows
    // which of the two a zero rate falls back on.
    port->Baud = 4800;
    Int14Spy spy;
    DriverTable.SetLineParams(*port, 0, PARITY_NONE, 8, 1);
    EXPECT_EQ(CommStatus, ST_OK);
    ASSERT_EQ(spy.Of(FOSSIL_FN_SET_LINE).size(), 1u);
    // 0xC3 is rate code 6, which is 4800, with no parity, 8 data bits and 1 stop bit.
    EXPECT_EQ(spy.Of(FOSSIL_FN_SET_LINE)[0].in.AL(), 0xC3);
    EXPECT_EQ(port->Baud, 4800);
}

TEST_F(FossilDriverTest, SetLineParamsRefusals) {
    struct Row {
        const char* what;
        int32_t baud;
        uint8_t parity, dataBits, stopBits;
        uint16_t status;
    };
    const Row rows[] = {
        {"rate without a code", 14400, PARITY_NONE, 8, 1, ST_BAD_BAUD},
        {"rate above the codes", 115200, PARITY_NONE, 8, 1, ST_BAD_BAUD},
        {"mark parity", 2400, PARITY_MARK, 8, 1, ST_BAD_PARITY},
        {"space parity", 2400, PARITY_SPACE, 8, 1, ST_BAD_PARITY},
        {"nine data bits", 2400, PARITY_NONE, 9, 1, ST_BAD_ARGUMENT},
        {"four data bits", 2400, PARITY_NONE, 4, 1, ST_BAD_ARGUMENT},
        {"three stop bits", 2400, PARITY_NONE, 8, 3, ST_BAD_ARGUMENT},
    };
    SerialPort* port = Open();
    for (const Row& row : rows) {
        Int14Spy spy;
        DriverTable.SetLineParams(*port, row.baud, row.parity, row.dataBits, row.stopBits);
        EXPECT_EQ(CommStatus, row.status) << row.what << ": reported without the marker";
        EXPECT_TRUE(spy.Of(FOSSIL_FN_SET_LINE).empty()) << row.what;
        // 38400 is the rate from the open: a refused request changes neither the line nor the
        // record.
        EXPECT_EQ(port->Baud, 38400) << row.what;
    }
}

TEST_F(FossilDriverTest, SetLineParamsNotAnswered) {
    SerialPort* port = Open();
    Int14Spy spy;
    // Claims the call but leaves the registers as they came in, so the driver gets no line status
    // back and must not record the new settings.
    spy.answer = [](pc::Regs& r) { return r.AH() == FOSSIL_FN_SET_LINE; };
    DriverTable.SetLineParams(*port, 2400, PARITY_NONE, 8, 1);
    EXPECT_EQ(CommStatus, ST_LINE_NOT_SET);
    EXPECT_EQ(port->Baud, 38400) << "nothing recorded";
}

TEST_F(FossilDriverTest, OpenPortWithLine) {
    SerialPort* port = nullptr;
    DriverTable.OpenPortWithLine(port, PORT0, 14400, PARITY_NONE, 8, 1, 5000, 5000, 0x0003);
    // A plain close sets CommStatus to ST_OK, so the failed setting's status has to outlast the
    // close that follows it.
    EXPECT_EQ(CommStatus, ST_BAD_BAUD) << "the line setting's status stays";
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortRegistry.Slot(FOSSIL_SLOT_FIRST), nullptr) << "closed again";

    DriverTable.OpenPortWithLine(port, PORT0, 9600, PARITY_ODD, 7, 1, 5000, 5000,
                                 0x0003 | OPT_DRIVER_PRIVATE);
    ASSERT_EQ(CommStatus, ST_OK);
    ASSERT_NE(port, nullptr);
    // The port was opened without a look-ahead ring, so the private bit in the request is dropped;
    // keeping it would claim a ring that was not allocated.
    EXPECT_EQ(port->Options, 0x0003) << "options replaced; the driver's own bit kept as it was";
    EXPECT_EQ(Far().Baud(), 9600u);
    EXPECT_EQ(Far().Parity(), pc::LINE_PARITY_ODD);
}

TEST_F(FossilDriverTest, GetLineParams) {
    SerialPort* port = Open();
    // The record is made to differ from the resident driver in all four settings, so each answer
    // shows its source: the last argument false reads the record, true asks the resident driver.
    port->Baud = 1200;
    port->Parity = PARITY_EVEN;
    port->DataBits = 7;
    port->StopBits = 2;
    int32_t baud = 0;
    uint8_t parity = 9, dataBits = 9, stopBits = 9;
    CommStatus = 1234;
    DriverTable.GetLineParams(*port, baud, parity, dataBits, stopBits, false);
    EXPECT_EQ(CommStatus, 1234) << "status left alone";
    EXPECT_EQ(baud, 1200);
    EXPECT_EQ(parity, PARITY_EVEN);
    EXPECT_EQ(dataBits, 7);
    EXPECT_EQ(stopBits, 2);

    DriverTable.GetLineParams(*port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, 38400);
    EXPECT_EQ(parity, PARITY_NONE);
    EXPECT_EQ(dataBits, 8);
    EXPECT_EQ(stopBits, 1);
    EXPECT_EQ(port->Baud, 1200) << "only the out-arguments are written";

    // A resident driver whose block stops short of the baud byte.
    Int14Spy spy;
    spy.answer = [](pc::Regs& r) {
        if (r.AH() != FOSSIL_FN_INFORMATION) return false;
        // AX is the number of bytes handed over. Sixteen cover offsets 0 to 15, and the baud byte
        // lies beyond them at offset 18.
        r.ax = 16;
        return true;
    };
    baud = 555;
    DriverTable.GetLineParams(*port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, 555) << "the fill bytes are not taken for a rate";
}

}  // namespace
}  // namespace comm::fossil_testing
