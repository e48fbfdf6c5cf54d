// The modem layer over the FOSSIL driver and the resident FOSSIL, with the
// Hayes modem at the far end of the loopback line: the whole path a call on a
// FOSSIL takes.

#include <gtest/gtest.h>

#include <memory>

#include "comm/modem.h"
#include "comm/port_io.h"
#include "fossil_driver_fixture.h"
#include "hayes_modem.h"

namespace comm::fossil_testing {
namespace {

using fixture::CallOutcome;

// One PC timer tick in microseconds, about 54925, or some 18.2 ticks a second.
constexpr double TICK_US = 1e6 * 92 / 1675;

// Commands go from the modem layer through port_ and the resident driver to COM1's line, where
// link_ joins hayes_ to the far end; answers and carrier come back the same way.
class FossilModemTest : public FossilDriverTest {
protected:
    void SetUp() override {
        FossilDriverTest::SetUp();
        port_ = Open();
        SetPortOption(*port_, OPT_FOSSIL_ADDITIONS);
        SetDtrLine(*port_, true);
        SetRtsLine(*port_, true);
        EnableHardwareFlow(*port_, 4000, 500, 0x0A);
        ASSERT_EQ(CommStatus, ST_OK);
        hayes_.SetDefaultDialResult({CallOutcome::Connect, 2400, true, 3000000});
        // The modem must be on the line before any command is sent, or nothing would answer.
        link_ = std::make_unique<fixture::ModemLink<pc::LoopbackLine>>(hayes_, Far());
        ModemInit(modem_, *port_);
        ASSERT_NE(modem_, nullptr);
    }
    void TearDown() override {
        // The link refers to the modem and the line, so it goes before the machine does. The modem
        // record goes next, while its port is still open; the base class closes the ports.
        link_.reset();
        ModemDone(modem_);
        FossilDriverTest::TearDown();
    }

    SerialPort* port_ = nullptr;
    ModemRecord* modem_ = nullptr;
    fixture::HayesModem hayes_;
    std::unique_ptr<fixture::ModemLink<pc::LoopbackLine>> link_;
};

TEST_F(FossilModemTest, DialsAndConnects) {
    Run(2);
    // A bare loopback line shows carrier, so reading none here means DCD now follows the modem,
    // which has no call yet.
    EXPECT_FALSE(CarrierDetect(*port_));
    SendModemCommand(*modem_, 4, 42);
    EXPECT_EQ(CommStatus, 9941);
    EXPECT_EQ(modem_->ConnectSpeed, 2400);
    EXPECT_EQ(modem_->LastResponse.Str(), "CONNECT 2400/ARQ");
    EXPECT_EQ(hayes_.Dialled(), "42");
    EXPECT_TRUE(CarrierDetect(*port_)) << "DCD through the FOSSIL's modem status";
}

TEST_F(FossilModemTest, NumericAnswersWithoutEcho) {
    hayes_.SetDialResult("5", {CallOutcome::Connect, 1200, false, 2000000});
    // Commands 5 and 14 with argument 0 turn off echo and worded answers between them, so the dial
    // below must be understood from a numeric result.
    SendModemCommand(*modem_, 5, 0);
    ASSERT_EQ(CommStatus, 0);
    SendModemCommand(*modem_, 14, 0);
    ASSERT_EQ(CommStatus, 0);
    SendModemCommand(*modem_, 4, 5);
    EXPECT_EQ(CommStatus, 9941);
    EXPECT_EQ(modem_->ConnectSpeed, 1200);
    EXPECT_FALSE(modem_->Verbal);
}

TEST_F(FossilModemTest, FailureAnswers) {
    // Outcomes are keyed by the dialled number, so one test can get a busy line and then a missing
    // dial tone.
    hayes_.SetDialResult("1", {CallOutcome::Busy, 0, false, 2000000});
    hayes_.SetDialResult("3", {CallOutcome::NoDialtone, 0, false, 1000000});
    SendModemCommand(*modem_, 4, 1);
    EXPECT_EQ(CommStatus, 19945);
    SendModemCommand(*modem_, 4, 3);
    EXPECT_EQ(CommStatus, 19944);
    EXPECT_FALSE(CarrierDetect(*port_));
}

TEST_F(FossilModemTest, HangsUpByDroppingDtr) {
    SendModemCommand(*modem_, 4, -1);
    ASSERT_EQ(CommStatus, 9941);
    const int64_t start = NowUs();
    ModemHangUp(*modem_, 0, true);
    EXPECT_EQ(CommStatus, 0);
    // DTR has to stay down long enough for the modem to notice: 8 ticks are about 439 ms of
    // machine time.
    EXPECT_GE(NowUs() - start, static_cast<int64_t>(8 * TICK_US));
    EXPECT_EQ(Far().HangUps(), 1) << "DTR went from on to off once";
    EXPECT_TRUE(Far().Dtr());
    EXPECT_FALSE(hayes_.Carrier());
    // One service point carries the modem's lost carrier to the port's modem status.
    Run(1);
    EXPECT_FALSE(CarrierDetect(*port_));
}

TEST_F(FossilModemTest, HangsUpByEscapeAndH) {
    SendModemCommand(*modem_, 4, -1);
    ASSERT_EQ(CommStatus, 9941);
    ModemHangUp(*modem_, 0, false);
    EXPECT_EQ(CommStatus, 0);
    // The escape characters pass to the remote side as data; the exact match shows that the H0
    // command after them did not.
    EXPECT_EQ(hayes_.RemoteReceived(), "+++");
    EXPECT_FALSE(hayes_.Carrier());
    EXPECT_EQ(hayes_.CommandLines().back(), "H0");
}

}  // namespace
}  // namespace comm::fossil_testing
