/*
 * Checks the driver that InstallNullDriver writes into the global DriverTable. One test views the
 * table as raw pointers to see which slots were overwritten, one calls the operations through the
 * table and looks at the status left in CommStatus, and one looks at what the reference arguments
 * hold afterwards. The fixture copies the table before each test and puts it back at the end, so a
 * test may overwrite it but has to install the null driver itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "comm/driver.h"
#include "comm/null_driver.h"
#include "comm/status.h"

namespace comm {
namespace {

// Counted from 1, so the slot is element 18 of the raw array.
constexpr int REPORT_ERROR_SLOT = 19;

// Only the address matters: a slot that still holds it after the install was not written.
void SentinelRoutine() {}

// The table as its 29 raw slots, numbered from 1 as the drivers number them.
struct RawSlots {
    void (*slot[DRIVER_TABLE_SLOTS])();
};

// The slots have different function types, so the bytes are copied into pointers of one type that
// can be compared with the sentinel.
RawSlots ReadSlots() {
    RawSlots raw;
    std::memcpy(&raw, static_cast<const void*>(&DriverTable), sizeof raw);
    return raw;
}

class NullDriverTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = DriverTable; }
    void TearDown() override { DriverTable = saved_; }

private:
    DriverTableRecord saved_;
};

TEST_F(NullDriverTest, WritesEverySlotButReportError) {
    RawSlots before;
    for (auto& s : before.slot)
        s = &SentinelRoutine;
    // From here until the install the table holds pointers of the wrong type, so nothing may be
    // called through it.
    std::memcpy(static_cast<void*>(&DriverTable), &before, sizeof before);

    InstallNullDriver();

    const RawSlots after = ReadSlots();
    for (int i = 1; i <= DRIVER_TABLE_SLOTS; ++i) {
        if (i == REPORT_ERROR_SLOT)
            EXPECT_EQ(after.slot[i - 1], &SentinelRoutine) << "slot " << i << " must be left alone";
        else
            EXPECT_NE(after.slot[i - 1], &SentinelRoutine) << "slot " << i << " not written";
    }
}

TEST_F(NullDriverTest, EveryOperationReportsNoDriver) {
    InstallNullDriver();
    DriverTableRecord& t = DriverTable;
    SerialPort port;
    SerialPort* ref = &port;
    int32_t baud = 1;
    uint8_t b1 = 1, b2 = 1, b3 = 1;
    bool f1 = true, f2 = true;
    uint16_t w1 = 1, w2 = 1, w3 = 1, w4 = 1;
    UartSaveBlock block;
    block.LineControl = 0x1B;

    struct Row {
        const char* name;
        std::function<void()> call;
    };
    // The lambdas capture by reference, so each call sees the value ref has at that moment. Rows
    // whose operation returns a value also check that value.
    const Row rows[] = {
        {"OpenPortWithLine",
         [&] { t.OpenPortWithLine(ref, 0, 9600, 0, 8, 1, 100, 100, DEFAULT_PORT_OPTIONS); }},
        {"OpenPort", [&] { t.OpenPort(ref, 0, 100, 100); }},
        {"ClosePort", [&] { t.ClosePort(ref); }},
        {"SetLineParams", [&] { t.SetLineParams(port, 9600, 0, 8, 1); }},
        {"GetLineParams", [&] { t.GetLineParams(port, baud, b1, b2, b3, true); }},
        {"SetModemLines", [&] { t.SetModemLines(port, true, true); }},
        {"GetModemLines", [&] { t.GetModemLines(port, f1, f2); }},
        {"RxTake", [&] { t.RxTake(port, b1); }},
        {"RxPeek", [&] { t.RxPeek(port, b1, 1); }},
        {"TxPut", [&] { t.TxPut(port, 'A'); }},
        {"KickTransmitter", [&] { t.KickTransmitter(port); }},
        {"RxReady", [&] { EXPECT_FALSE(t.RxReady(port)); }},
        {"OutputReady", [&] { EXPECT_FALSE(t.OutputReady(port)); }},
        {"TxBreak", [&] { t.TxBreak(port); }},
        {"HookPort", [&] { t.HookPort(port, true); }},
        {"UnhookPort", [&] { t.UnhookPort(port, true); }},
        {"SavePortState", [&] { t.SavePortState(port, block); }},
        {"RestorePortState", [&] { t.RestorePortState(port, block); }},
        {"ReadLineStatus", [&] { EXPECT_EQ(t.ReadLineStatus(port), 0); }},
        {"ReadModemStatus", [&] { EXPECT_EQ(t.ReadModemStatus(port), 0); }},
        {"ConfigureHardwareFlow", [&] { t.ConfigureHardwareFlow(port, true, 4000, 500, 0x0A); }},
        {"HardwareFlowState", [&] { EXPECT_EQ(t.HardwareFlowState(port), 0); }},
        {"ConfigureSoftwareFlow", [&] { t.ConfigureSoftwareFlow(port, true, 4000, 500, 3); }},
        {"SoftwareFlowState", [&] { EXPECT_EQ(t.SoftwareFlowState(port), 0); }},
        {"SetFlowChars", [&] { t.SetFlowChars(port, 0x11, 0x13, true); }},
        {"QueryBuffers", [&] { t.QueryBuffers(port, w1, w2, w3, w4); }},
        {"FlushBuffers", [&] { t.FlushBuffers(port, true, true); }},
        {"ConfigureComPort", [&] { t.ConfigureComPort(0, 0x3F8, 4, 0x0C); }},
    };
    // ReportError has no row because the null driver does not write it: 29 slots less one gives 28
    // rows. A slot added to the table without a row here stops the build.
    static_assert(std::size(rows) == DRIVER_TABLE_SLOTS - 1);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The open calls set ref to null, so it is aimed at the port again before each row.
        ref = &port;
        // Without this reset, the status left by one row could satisfy the check of the next.
        CommStatus = ST_OK;
        row.call();
        EXPECT_EQ(CommStatus, ST_NO_DRIVER);
    }
}

// Arguments get values that differ from the expected answer first, so a check passes only if the
// driver wrote to them.
TEST_F(NullDriverTest, OutArgumentsSayNothingIsThere) {
    InstallNullDriver();
    SerialPort port;

    SerialPort* ref = &port;
    DriverTable.OpenPort(ref, 0, 100, 100);
    EXPECT_EQ(ref, nullptr) << "a failed open leaves the caller's reference none";
    ref = &port;
    DriverTable.OpenPortWithLine(ref, 0, 9600, 0, 8, 1, 100, 100, DEFAULT_PORT_OPTIONS);
    EXPECT_EQ(ref, nullptr);
    ref = &port;
    DriverTable.ClosePort(ref);
    EXPECT_EQ(ref, &port) << "the null driver cannot close another driver's port";

    uint8_t ch = 'A';
    DriverTable.RxTake(port, ch);
    EXPECT_EQ(ch, 0xFF);
    ch = 'A';
    DriverTable.RxPeek(port, ch, 1);
    EXPECT_EQ(ch, 0xFF);

    uint16_t inFree = 1, outFree = 1, inUsed = 1, outUsed = 1;
    DriverTable.QueryBuffers(port, inFree, outFree, inUsed, outUsed);
    // The sum is computed as int and cannot wrap, so it is zero only when all four counts are
    // zero.
    EXPECT_EQ(inFree + outFree + inUsed + outUsed, 0);

    bool dtr = true, rts = true;
    DriverTable.GetModemLines(port, dtr, rts);
    EXPECT_FALSE(dtr || rts);
}

} // namespace
} // namespace comm
