// The FOSSIL driver's data path over the resident FOSSIL: taking, peeking and
// sending, status, modem lines, buffer counts, flushes and the slots a FOSSIL
// does not provide.

#include <gtest/gtest.h>

#include <string>

#include "comm/port_io.h"
#include "fossil_driver_fixture.h"

namespace comm::fossil_testing {
namespace {

// Drives the data slots of DriverTable against the resident FOSSIL, with the loopback line as the
// far end. Received bytes travel from the far end through Run into the resident driver's buffer
// and out through RxTake or RxPeek; sent bytes go the other way. CommStatus carries results
// between calls, so a test presets it to 4321 when a slot must leave it alone. A window of 0 stops
// the line, which keeps sent bytes queued and lets a test fill the 1024-byte output buffer
// exactly.
constexpr uint16_t FOSSIL_OUTPUT_SIZE = 1024;

TEST_F(FossilDriverTest, RxTakeGivesBytesInOrderAndReportsAnEmptyPort) {
    SerialPort* port = Open();
    uint8_t ch = 0x5A;
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(CommStatus, 12922);
    EXPECT_EQ(ch, 0x5A) << "unchanged";

    Feed("hi");
    Far().FarWrite("!", pc::LINE_ERROR_FRAMING);
    Run();
    std::string got;
    for (int i = 0; i < 3; ++i) {
        DriverTable.RxTake(*port, ch);
        EXPECT_EQ(CommStatus, ST_OK);
        got += static_cast<char>(ch);
    }
    EXPECT_EQ(got, "hi!");
    // The flagged byte is taken last, so the status kept in the port record is that byte's own;
    // the compare is exact, with no other bit allowed.
    EXPECT_EQ(port->LineStatus, LS_FRAMING_ERROR) << "the byte's own errors";
}

TEST_F(FossilDriverTest, RxTakeTimeOutOfTheReceiveCall) {
    SerialPort* port = Open();
    // A byte must be waiting, or the take would end at the empty-port answer 12922 before reaching
    // the receive call.
    Feed("x");
    Int14Spy spy;
    spy.answer = [](pc::Regs& r) {
        if (r.AH() != FOSSIL_FN_RECEIVE_WAIT) return false;
        // AH has its top bit set, the interrupt 14h sign of a timeout. AL is 0, so the 0xFF
        // expected below cannot be the byte from this answer.
        r.ax = 0x8700;
        return true;
    };
    uint8_t ch = 0;
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(CommStatus, 12923);
    EXPECT_EQ(ch, 0xFF);
}

TEST_F(FossilDriverTest, RxPeekWithoutLookahead) {
    SerialPort* port = Open();
    uint8_t ch = 0;
    DriverTable.RxPeek(*port, ch, 1);
    EXPECT_EQ(CommStatus, 12922);

    Feed("ab");
    DriverTable.RxPeek(*port, ch, 1);
    EXPECT_EQ(CommStatus, ST_OK);
    EXPECT_EQ(ch, 'a');
    // Two bytes are waiting, so the refusal comes from the depth and not from a lack of input.
    DriverTable.RxPeek(*port, ch, 2);
    EXPECT_EQ(CommStatus, 18904) << "only the next byte can be seen";
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(TakeAll(*port), "ab") << "peeking took nothing";
}

TEST_F(FossilDriverTest, TxPutWithAndWithoutWait) {
    SerialPort* port = Open();
    {
        Int14Spy spy;
        PutAll(*port, "wait");
        EXPECT_EQ(spy.Of(FOSSIL_FN_SEND_WAIT).size(), 4u) << "the toolkit's options send with wait";
        EXPECT_EQ(port->ModemStatus & MS_DCD, MS_DCD) << "the status answer is kept";
    }
    // Each spy lives in its own block: its destructor restores the vector, and the next one starts
    // counting from an empty list.
    ClearPortOption(*port, OPT_FOSSIL_WAIT_SEND);
    {
        Int14Spy spy;
        PutAll(*port, "now");
        EXPECT_EQ(spy.Of(FOSSIL_FN_SEND_NO_WAIT).size(), 3u);
    }
    Run();
    EXPECT_EQ(Far().FarRead(), "waitnow");

    // The earlier bytes have left by now, so with the line stopped exactly 1024 more fit and the
    // next one is refused.
    Far().SetWindow(0);
    PutAll(*port, std::string(FOSSIL_OUTPUT_SIZE, '.'));
    DriverTable.TxPut(*port, 'x');
    EXPECT_EQ(CommStatus, 12921) << "refused";
}

// A byte the resident driver could not take within its wait is not sent,
// and saying so is the difference between a lost byte and a reported one.
TEST_F(FossilDriverTest, TxPutWithWaitReportsATimedOutByte) {
    SerialPort* port = Open();
    Far().SetWindow(0);
    // The buffer is filled by sends without wait; the option is set again only for the one byte
    // that has to time out.
    ClearPortOption(*port, OPT_FOSSIL_WAIT_SEND);
    PutAll(*port, std::string(FOSSIL_OUTPUT_SIZE, '.'));
    SetPortOption(*port, OPT_FOSSIL_WAIT_SEND);
    DriverTable.TxPut(*port, 'x');
    EXPECT_EQ(CommStatus, 12921);
}

TEST_F(FossilDriverTest, ReadyAndStatusQueries) {
    SerialPort* port = Open();
    CommStatus = 4321;
    EXPECT_FALSE(DriverTable.RxReady(*port));
    EXPECT_TRUE(DriverTable.OutputReady(*port));
    // 0x60 is the two transmitter-empty bits of a UART line status, with data-ready clear.
    EXPECT_EQ(DriverTable.ReadLineStatus(*port), 0x60);
    EXPECT_EQ(DriverTable.ReadModemStatus(*port), 0xB8);
    EXPECT_TRUE(TransmitterEmpty(*port));
    EXPECT_TRUE(CarrierDetect(*port));
    EXPECT_EQ(CommStatus, 4321) << "queries leave the status";

    Feed("z");
    EXPECT_TRUE(DriverTable.RxReady(*port));
    // No driver call but RxReady lies between the feed and this check, so the query itself
    // refreshes the recorded line status.
    EXPECT_EQ(port->LineStatus & LS_DATA_READY, LS_DATA_READY);
    Far().SetWindow(0);
    PutAll(*port, std::string(FOSSIL_OUTPUT_SIZE, '.'));
    EXPECT_FALSE(DriverTable.OutputReady(*port));
    EXPECT_FALSE(TransmitterEmpty(*port));
    Far().FarSetCarrier(false);
    EXPECT_FALSE(CarrierDetect(*port));
}

TEST_F(FossilDriverTest, ModemLines) {
    SerialPort* port = Open();
    CommStatus = 4321;
    // Opening left DTR raised on the line while ModemControl was recorded as 0, so this is a real
    // change from on to off and counts as one hang-up.
    SetDtrLine(*port, false);
    EXPECT_EQ(CommStatus, 4321) << "status left alone";
    EXPECT_EQ(Far().HangUps(), 1) << "DTR dropped hangs up";
    EXPECT_EQ(port->ModemControl, 0);
    SetRtsLine(*port, true);
    EXPECT_EQ(port->ModemControl, MC_RTS) << "RTS is only recorded";
    EXPECT_FALSE(Far().Dtr());
    SetDtrLine(*port, true);
    EXPECT_TRUE(Far().Dtr());
    EXPECT_EQ(port->ModemControl, MC_DTR | MC_RTS);

    // Both start false, so the true values below show that the slot fills its outputs even though
    // it reports 18911.
    bool dtr = false, rts = false;
    DriverTable.GetModemLines(*port, dtr, rts);
    EXPECT_EQ(CommStatus, 18911);
    EXPECT_TRUE(dtr);
    EXPECT_TRUE(rts);
}

TEST_F(FossilDriverTest, SlotsAFossilDoesNotProvide) {
    SerialPort* port = Open();
    Int14Spy spy;
    struct Row {
        const char* what;
        void (*call)(SerialPort&);
        uint16_t status;
    };
    // Slots that report are expected to give 18911; those that quietly do nothing must leave the
    // 4321 set before each call. The lambdas capture nothing, so they convert to plain function
    // pointers.
    const Row rows[] = {
        {"TxBreak", [](SerialPort& p) { DriverTable.TxBreak(p); }, 18911},
        {"SetFlowChars", [](SerialPort& p) { DriverTable.SetFlowChars(p, 1, 2, true); }, 18911},
        {"ConfigureComPort", [](SerialPort&) { DriverTable.ConfigureComPort(0, 0x3F8, 4, 0x0C); }, 18911},
        {"HookPort", [](SerialPort& p) { DriverTable.HookPort(p, true); }, 4321},
        {"UnhookPort", [](SerialPort& p) { DriverTable.UnhookPort(p, true); }, 4321},
        {"SavePortState",
         [](SerialPort& p) {
             UartSaveBlock b;
             DriverTable.SavePortState(p, b);
         },
         4321},
        {"RestorePortState", [](SerialPort& p) { DriverTable.RestorePortState(p, UartSaveBlock{}); }, 4321},
    };
    for (const Row& row : rows) {
        CommStatus = 4321;
        row.call(*port);
        EXPECT_EQ(CommStatus, row.status) << row.what;
    }
    EXPECT_TRUE(spy.calls.empty()) << "none of them calls the resident driver";
}

// Without the exact option the free count is only a yes or no, 65535 or 0. The switch lies between
// 931 and 932 free of 1024, which are 90 and 91 in whole percent. The empty fix treats 1023 free
// as an empty buffer, so one queued byte gives 0 used; at 1022 free it changes nothing.
TEST_F(FossilDriverTest, QueryBuffers) {
    struct Row {
        const char* what;
        uint16_t queued;
        uint16_t options;
        uint16_t outFree, outUsed;
    };
    constexpr uint16_t EXACT = OPT_FOSSIL_EXACT_FREE;
    constexpr uint16_t FIX = OPT_FOSSIL_EMPTY_FIX;
    const Row rows[] = {
        {"1000 free of 1024", 24, FIX, 65535, 24},
        {"900 free of 1024", 124, FIX, 0, 124},
        {"932 free: above nine tenths", 92, 0, 65535, 92},
        {"931 free: nine tenths", 93, 0, 0, 93},
        {"1023 free, exact, fix", 1, EXACT | FIX, 1024, 0},
        {"1023 free, exact", 1, EXACT, 1023, 1},
        {"1022 free, exact, fix", 2, EXACT | FIX, 1022, 2},
        {"1023 free, fix", 1, FIX, 65535, 0},
        {"empty, exact", 0, EXACT, 1024, 0},
        {"full, exact", 1024, EXACT, 0, 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SerialPort* port = Open();
        // Options that came with the open are cleared first so that the row alone decides. Waiting
        // sends are off because the line is stopped.
        ClearPortOption(*port, OPT_FOSSIL_WAIT_SEND | EXACT | FIX);
        SetPortOption(*port, row.options);
        Far().SetWindow(0);
        PutAll(*port, std::string(row.queued, 'q'));
        Feed("12345");
        uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
        CommStatus = 4321;
        DriverTable.QueryBuffers(*port, inFree, outFree, inUsed, outUsed);
        EXPECT_EQ(CommStatus, 4321);
        EXPECT_EQ(outFree, row.outFree);
        EXPECT_EQ(outUsed, row.outUsed);
        EXPECT_EQ(inFree, 1024 - 5);
        EXPECT_EQ(inUsed, 5);
        EXPECT_EQ(RxPending(*port), 5);
        // TxRoom passes on the same figure, so without the exact option it is 65535 or 0 and not a
        // byte count.
        EXPECT_EQ(TxRoom(*port), row.outFree);
        // Closing makes no call to the resident driver, so bytes left in its buffers would add to
        // the next row's counts.
        DriverTable.FlushBuffers(*port, true, true);
        DriverTable.ClosePort(port);
    }
}

TEST_F(FossilDriverTest, FlushBuffersPurgesEachSide) {
    SerialPort* port = Open();
    Far().SetWindow(0);
    PutAll(*port, "out");
    Feed("in");
    RxDiscard(*port);
    EXPECT_FALSE(DriverTable.RxReady(*port));
    EXPECT_FALSE(TransmitterEmpty(*port)) << "output kept";
    TxDiscard(*port);
    EXPECT_TRUE(TransmitterEmpty(*port));
    // With the line open again, leftover output would now reach the far end; an empty read shows
    // it was purged and not just held back.
    Far().SetWindow(4096);
    Run();
    EXPECT_EQ(Far().FarRead(), "");
}

TEST_F(FossilDriverTest, ReportErrorCallsTheHookAndStripsTheMarker) {
    SerialPort* port = Open();
    // Static because the hook lambda captures nothing; cleared in case the test runs more than
    // once in a process.
    static std::vector<uint16_t> seen;
    seen.clear();
    port->ErrorHook = [](void*, uint16_t& code) {
        seen.push_back(code);
        // CommStatus still reads 12922 afterwards, so a change the hook makes to its argument does
        // not reach the reported status.
        code = 1;
    };
    uint8_t ch = 0;
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(CommStatus, 12922);
    port->StripReportMarker = true;
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(CommStatus, 2922);
    // The hook saw 12922 both times: the marker of 10000 is taken off for CommStatus only, giving
    // 2922.
    EXPECT_EQ(seen, (std::vector<uint16_t>{12922, 12922}));
}

}  // namespace
}  // namespace comm::fossil_testing
