#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "comm/driver.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "runtime/exit.h"

namespace comm {
namespace {

// Ports whose close routine records which port it closed and whether it was
// handed the registry slot itself, then lets go of the slot as a driver does.
std::vector<uint8_t> g_closed;
bool g_handedSlot = true;

void RecordingClose(SerialPort*& port) {
    if (port == nullptr) return;
    g_closed.push_back(port->ComIndex);
    g_handedSlot = g_handedSlot && &port == &PortRegistry.Slot(port->RegistrySlot);
    UnregisterPort(*port);
    port = nullptr;
}

// A close routine that forgets to clear the slot.
void ForgetfulClose(SerialPort*& port) {
    g_closed.push_back(port->ComIndex);
}

void PreviousExit() {}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedTable_ = DriverTable;
        savedExit_ = runtime::ExitProc;
        runtime::ExitProc = &PreviousExit;
        PortRegistry = {};
        g_closed.clear();
        g_handedSlot = true;
        InitPortRegistry();
    }
    void TearDown() override {
        PortRegistry = {};
        runtime::ExitProc = savedExit_;
        DriverTable = savedTable_;
    }

    // Runs the exit chain as the run time's Halt does, up to (not including)
    // the routine that was there before the registry linked in.
    static void RunExitChainToPrevious() {
        while (runtime::ExitProc != nullptr && runtime::ExitProc != &PreviousExit) {
            runtime::ExitRoutine routine = runtime::ExitProc;
            runtime::ExitProc = nullptr;
            routine();
        }
    }

    SerialPort& MakePort(uint8_t id, uint8_t slot, CloseRoutine close = &RecordingClose) {
        SerialPort& p = ports_[id];
        p.ComIndex = id;
        p.CloseProc = close;
        RegisterPort(&p, slot);
        return p;
    }

    SerialPort ports_[REGISTRY_SLOTS + 1];

private:
    DriverTableRecord savedTable_;
    runtime::ExitRoutine savedExit_ = nullptr;
};

TEST_F(RegistryTest, StartUpInstallsNullDriverAndLinksIntoTheExitChain) {
    EXPECT_EQ(runtime::ExitProc, &PortRegistryExit);
    SerialPort port;
    CommStatus = ST_OK;
    DriverTable.TxPut(port, 'x');
    EXPECT_EQ(CommStatus, ST_NO_DRIVER);
    EXPECT_EQ(DriverTable.ReportError, &ReportErrorCommon) << "slot 19 keeps what it held";

    // Running start-up again must not link the routine a second time, or the
    // chain would loop on itself.
    InitPortRegistry();
    RunExitChainToPrevious();
    EXPECT_EQ(runtime::ExitProc, &PreviousExit);
}

TEST_F(RegistryTest, ProgramEndClosesOpenPortsInSlotOrder) {
    MakePort(30, 30);
    MakePort(2, 2);
    MakePort(9, 9);
    MakePort(1, 1);
    MakePort(36, 36);

    RunExitChainToPrevious();

    EXPECT_EQ(g_closed, (std::vector<uint8_t>{1, 2, 9, 30, 36}));
    EXPECT_TRUE(g_handedSlot) << "each close routine gets a reference to the registry slot";
    EXPECT_EQ(runtime::ExitProc, &PreviousExit) << "the previous exit routine is put back";
    for (uint8_t k = 1; k <= REGISTRY_SLOTS; ++k)
        EXPECT_EQ(PortRegistry.Slot(k), nullptr) << "slot " << int(k);
}

TEST_F(RegistryTest, PortClosedEarlierIsNotClosedAgain) {
    SerialPort& early = MakePort(3, 3);
    MakePort(4, 4);
    SerialPort* ref = &early;
    RecordingClose(ref); // the toolkit closes its port before the end
    g_closed.clear();

    RunExitChainToPrevious();
    EXPECT_EQ(g_closed, (std::vector<uint8_t>{4}));
}

TEST_F(RegistryTest, NoOpenPortMeansNoCloseCall) {
    RunExitChainToPrevious();
    EXPECT_TRUE(g_closed.empty());
    EXPECT_EQ(runtime::ExitProc, &PreviousExit);
}

TEST_F(RegistryTest, SlotOfAForgetfulCloseIsStillEmptiedAtTheEnd) {
    MakePort(5, 12, &ForgetfulClose);
    RunExitChainToPrevious();
    EXPECT_EQ(g_closed, (std::vector<uint8_t>{5}));
    EXPECT_EQ(PortRegistry.Slot(12), nullptr);
}

TEST_F(RegistryTest, LowestFreeSlotStaysInItsRange) {
    EXPECT_EQ(LowestFreeSlot(UART_SLOT_FIRST, UART_SLOT_LAST), 1);
    for (uint8_t k = UART_SLOT_FIRST; k <= UART_SLOT_LAST; ++k)
        MakePort(k, k);
    EXPECT_EQ(LowestFreeSlot(UART_SLOT_FIRST, UART_SLOT_LAST), NO_REGISTRY_SLOT);
    EXPECT_EQ(LowestFreeSlot(FOSSIL_SLOT_FIRST, FOSSIL_SLOT_LAST), 9);

    UnregisterPort(ports_[3]);
    EXPECT_EQ(LowestFreeSlot(UART_SLOT_FIRST, UART_SLOT_LAST), 3);
    EXPECT_EQ(ports_[3].RegistrySlot, 3) << "the port keeps its number; only the slot is emptied";

    for (uint8_t k = FOSSIL_SLOT_FIRST; k <= FOSSIL_SLOT_LAST; ++k)
        MakePort(k, k);
    EXPECT_EQ(LowestFreeSlot(FOSSIL_SLOT_FIRST, FOSSIL_SLOT_LAST), NO_REGISTRY_SLOT);
}

TEST_F(RegistryTest, OutOfRangeSlotNumbersTouchNoPort) {
    SerialPort& p = MakePort(7, 7);
    PortRegistry.Slot(0) = &p;
    PortRegistry.Slot(REGISTRY_SLOTS + 1) = &p;
    EXPECT_EQ(PortRegistry.Slot(0), nullptr);
    EXPECT_EQ(PortRegistry.Slot(REGISTRY_SLOTS + 1), nullptr);

    SerialPort stranger;
    stranger.RegistrySlot = 7; // claims slot 7 but is not the port there
    UnregisterPort(stranger);
    EXPECT_EQ(PortRegistry.Slot(7), &p);
}

// The real chain in a child process: the toolkit's exit routine, linked after
// the registry, runs first and closes its own port; then the registry closes
// what is left; the process then ends with the program's exit code.
void PrintingClose(SerialPort*& port) {
    std::fprintf(stderr, "close %d\n", port->ComIndex);
    UnregisterPort(*port);
    port = nullptr;
}

SerialPort* g_toolkitPort = nullptr;
runtime::ExitRoutine g_beforeToolkit = nullptr;

void ToolkitExit() {
    runtime::ExitProc = g_beforeToolkit;
    std::fprintf(stderr, "toolkit exit\n");
    PrintingClose(g_toolkitPort);
}

[[noreturn]] void EndProgramWithThreePortsOpen() {
    runtime::ExitProc = nullptr;
    InitPortRegistry();
    static SerialPort a, b, c;
    a.ComIndex = 1;
    b.ComIndex = 2;
    c.ComIndex = 3;
    for (SerialPort* p : {&a, &b, &c})
        p->CloseProc = &PrintingClose;
    RegisterPort(&c, 20);
    RegisterPort(&a, 1);
    RegisterPort(&b, 2);
    g_toolkitPort = &b;
    g_beforeToolkit = runtime::ExitProc;
    runtime::ExitProc = &ToolkitExit;
    runtime::Halt(7);
}

TEST(RegistryExitChainTest, HaltClosesRemainingPortsAfterTheToolkitsOwnExit) {
    EXPECT_EXIT(EndProgramWithThreePortsOpen(), ::testing::ExitedWithCode(7),
                "^toolkit exit\nclose 2\nclose 1\nclose 3\n$");
}

} // namespace
} // namespace comm
