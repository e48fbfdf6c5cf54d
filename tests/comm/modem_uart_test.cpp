// The modem layer and the port-level routines over the UART driver, the
// virtual UART and a loopback line with the Hayes modem at its far end: the
// whole path a real call takes, interrupts and all.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/driver.h"
#include "comm/modem.h"
#include "comm/port_io.h"
#include "comm/registry.h"
#include "comm/status.h"
#include "comm/uart_driver.h"
#include "hayes_modem.h"
#include "pc/core/machine.h"
#include "pc/lines/loopback.h"
#include "pc/serial/line.h"
#include "runtime/exit.h"
#include "support.h"

namespace comm {
namespace {

using fixture::CallOutcome;

// Takes the modem layer through the real UART driver and a simulated UART to a loopback line, with
// the simulated modem at the far end. SetUp builds the machine, registry and driver in that order
// and opens the port; AttachHayes then joins the modem and makes the record. Commands leave
// through the driver and answers return through it, so these tests cover the joints between
// layers, not each answer. Driver table, registry, driver state and exit routine are globals,
// which TearDown puts back or clears. Bytes and line states move at service points, hence the
// calls to pc::Idle.
constexpr uint8_t COM2 = 1;
constexpr double TICK_US = 1e6 * 92 / 1675;

class ModemUartTest : public testing_support::SimulatedMachine {
protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        // Saved before the two Init calls, so that TearDown can restore what was there before this
        // test.
        savedTable_ = DriverTable;
        savedExit_ = runtime::ExitProc;
        // Has to be set before Reboot, which builds the machine from the settings. Otherwise the
        // cast below would not find a loopback line.
        settings.com[COM2] = "loopback";
        PortRegistry = {};
        UartDriver = {};
        Reboot();
        InitPortRegistry();
        InitUartDriver();
        line_ = dynamic_cast<pc::LoopbackLine*>(pc::ComLine(COM2));
        ASSERT_NE(line_, nullptr);
        DriverTable.OpenPort(port_, COM2, 1024, 1024);
        ASSERT_EQ(CommStatus, ST_OK);
        ASSERT_NE(port_, nullptr);
        SetDtrLine(*port_, true);
        SetRtsLine(*port_, true);
    }
    // Goes from the far end inwards: the link uses the modem and the line, and the record points
    // to the port, so both go before the registry closes down. The saved globals are put back
    // after that.
    void TearDown() override {
        link_.reset();
        ModemDone(modem_);
        PortRegistryExit();
        runtime::ExitProc = savedExit_;
        DriverTable = savedTable_;
        PortRegistry = {};
        UartDriver = {};
        SimulatedMachine::TearDown();
    }
    // The record is made here and not in SetUp, so a test without a modem keeps a null one, which
    // ModemDone ignores. Error correction is on by default, which gives the /ARQ ending.
    void AttachHayes() {
        hayes_.SetDefaultDialResult({CallOutcome::Connect, 2400, true, 3000000});
        link_ = std::make_unique<fixture::ModemLink<pc::LoopbackLine>>(hayes_, *line_);
        ModemInit(modem_, *port_);
        ASSERT_NE(modem_, nullptr);
    }
    static int64_t NowUs() { return pc::MachineClock().MonotonicUs(); }

    DriverTableRecord savedTable_;
    runtime::ExitRoutine savedExit_ = nullptr;
    pc::LoopbackLine* line_ = nullptr;
    SerialPort* port_ = nullptr;
    ModemRecord* modem_ = nullptr;
    fixture::HayesModem hayes_;
    std::unique_ptr<fixture::ModemLink<pc::LoopbackLine>> link_;
};

TEST_F(ModemUartTest, DialsAndConnects) {
    AttachHayes();
    // The modem's carrier reaches the line at one service point and the
    // UART's modem status at the next.
    pc::Idle();
    pc::Idle();
    EXPECT_FALSE(CarrierDetect(*port_));
    SendModemCommand(*modem_, 4, 42);
    EXPECT_EQ(CommStatus, 9941);
    EXPECT_EQ(modem_->ConnectSpeed, 2400);
    EXPECT_EQ(modem_->LastResponse.Str(), "CONNECT 2400/ARQ");
    EXPECT_EQ(hayes_.Dialled(), "42");
    EXPECT_TRUE(CarrierDetect(*port_)) << "DCD through the UART's modem status";
}

TEST_F(ModemUartTest, NumericAnswersWithoutEcho) {
    AttachHayes();
    hayes_.SetDialResult("5", {CallOutcome::Connect, 1200, false, 2000000});
    // Echo goes off first, so the later numeric answers arrive without the command in front of
    // them.
    SendModemCommand(*modem_, 5, 0);
    ASSERT_EQ(CommStatus, 0);
    SendModemCommand(*modem_, 14, 0);
    ASSERT_EQ(CommStatus, 0);
    SendModemCommand(*modem_, 4, 5);
    EXPECT_EQ(CommStatus, 9941);
    EXPECT_EQ(modem_->ConnectSpeed, 1200);
    EXPECT_FALSE(modem_->Verbal);
}

TEST_F(ModemUartTest, FailureAnswers) {
    AttachHayes();
    hayes_.SetDialResult("1", {CallOutcome::Busy, 0, false, 2000000});
    hayes_.SetDialResult("3", {CallOutcome::NoDialtone, 0, false, 1000000});
    SendModemCommand(*modem_, 4, 1);
    EXPECT_EQ(CommStatus, 19945);
    // The second dial uses the same record and modem, so a failed call must leave both ready for
    // another.
    SendModemCommand(*modem_, 4, 3);
    EXPECT_EQ(CommStatus, 19944);
    EXPECT_FALSE(CarrierDetect(*port_));
}

TEST_F(ModemUartTest, HangsUpByDroppingDtr) {
    AttachHayes();
    SendModemCommand(*modem_, 4, -1);
    ASSERT_EQ(CommStatus, 9941);
    const int64_t start = NowUs();
    ModemHangUp(*modem_, 0, true);
    EXPECT_EQ(CommStatus, 0);
    // Eight ticks, about 439 ms, are enough for the modem to take the drop as a hang-up.
    EXPECT_GE(NowUs() - start, static_cast<int64_t>(8 * TICK_US));
    EXPECT_EQ(line_->HangUps(), 1) << "DTR went from on to off once";
    EXPECT_TRUE(line_->Dtr());
    EXPECT_FALSE(hayes_.Carrier());
    pc::Idle();
    EXPECT_FALSE(CarrierDetect(*port_));
}

TEST_F(ModemUartTest, HangsUpByEscapeAndH) {
    AttachHayes();
    SendModemCommand(*modem_, 4, -1);
    ASSERT_EQ(CommStatus, 9941);
    ModemHangUp(*modem_, 0, false);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(hayes_.RemoteReceived(), "+++");
    EXPECT_FALSE(hayes_.Carrier());
    // The log leaves out the AT prefix and the end, so ATH0 appears as H0.
    EXPECT_EQ(hayes_.CommandLines().back(), "H0");
}

// A block bigger than the transmit ring's free room at any one time is not
// needed: one copy, the kick, and the interrupt routine does the rest.
TEST_F(ModemUartTest, TxPutBlockReachesTheLine) {
    // 900 bytes fit the 1024-byte ring in one go, and the running alphabet makes a lost or swapped
    // byte visible.
    std::string block;
    for (int i = 0; i < 900; ++i)
        block.push_back(static_cast<char>('a' + i % 26));
    uint16_t written = 0;
    TxPutBlock(*port_, reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint16_t>(block.size()),
               written);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(written, block.size());
    TxDrain(*port_, 18);
    EXPECT_EQ(CommStatus, 0);
    std::string far = line_->FarRead();
    // A drained transmitter does not mean that the far side has the last bytes yet. Up to ten more
    // service points are allowed, so a lost byte fails the comparison instead of looping for ever.
    for (int i = 0; i < 10 && far.size() < block.size(); ++i) {
        pc::Idle();
        far += line_->FarRead();
    }
    EXPECT_EQ(far, block);
}

TEST_F(ModemUartTest, StringReadersOverTheUart) {
    line_->FarWrite("xxOK\r\nCONNECT 9600\r\n");
    base::Text str;
    ReadDelimited(*port_, str, 0, {0x0A}, 18);
    EXPECT_EQ(str.Str(), "xxOK\r\n");
    WaitForString(*port_, "9600", 18);
    EXPECT_EQ(CommStatus, 0);
    // The wait stops right after 9600, which leaves the CR and LF of that line unread.
    EXPECT_EQ(RxPending(*port_), 2);
}

}  // namespace
}  // namespace comm
