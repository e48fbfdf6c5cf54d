// Hardware and software flow control on both sides, driven from the far end
// of the line.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

using namespace pc::uart;

// The tests drive a port across its flow-control limits from the far end, then compare the
// driver's state calls and fields with the lines and bytes the far end sees. Receive flow stops
// the remote once the input ring holds the stop level and releases it below the start level, by
// XOFF and XON or by moving RTS or DTR. Transmit flow keeps queued output back while the remote or
// a modem line says stop. The state calls give 0 for off, 1 for running, 2 for output held and 3
// for the remote stopped. Shutting the far end's window parks output in the ring, so that a stop
// has something to hold.
constexpr char XON = 0x11;
constexpr char XOFF = 0x13;

class UartFlow : public UartDriverTest {
protected:
    // Delivers `count` bytes one interrupt at a time, so each flow decision
    // happens at the count it is meant for.
    void Deliver(int count, char byte = 'd') {
        for (int i = 0; i < count; ++i) {
            Far().FarWrite(std::string(1, byte));
            Run(1);
        }
    }
    // Takes bytes until the ring holds `count`.
    static void TakeDownTo(SerialPort& port, uint16_t count) {
        uint8_t ch = 0;
        // A ring already at or below `count` loses nothing. The idle call after the loop gives an
        // XON caused by the takes time to reach the far end.
        while (port.InCount > count)
            DriverTable.RxTake(port, ch);
        Run(1);
    }
    static std::size_t Count(const std::string& s, char c) { return std::count(s.begin(), s.end(), c); }
};

TEST_F(UartFlow, SoftwareReceiveSendsXoffOnceAtTheStopLevelAndXonOnceBelowTheStart) {
    SerialPort* port = Open(COM1, 200, 200);
    ASSERT_NE(port, nullptr);
    // Stop at 100 and start at 50 in a ring of 200. The gap keeps the remote from being switched
    // at every byte, and the room above 100 takes what arrives before it reacts.
    DriverTable.ConfigureSoftwareFlow(*port, true, 100, 50, SW_FLOW_RECEIVE);
    ASSERT_EQ(CommStatus, ST_OK);
    std::string seen;
    Deliver(100);
    seen += Far().FarRead();
    EXPECT_EQ(Count(seen, XOFF), 0u) << "a ring of 100 at the stop level has not been asked for more yet";
    Deliver(1);  // the 101st, stored while the ring holds 100
    seen += Far().FarRead();
    EXPECT_EQ(seen, std::string(1, XOFF));
    EXPECT_EQ(DriverTable.SoftwareFlowState(*port), 3);
    // These ten are stored above the stop level, and none of them may bring a second XOFF.
    Deliver(10);  // a remote slow to stop
    TakeDownTo(*port, 50);
    seen += Far().FarRead();
    EXPECT_EQ(seen, std::string(1, XOFF)) << "50 is not below the start level";
    // 49 is the first count below the start level, so the XON belongs here. Emptying the ring
    // afterwards must not send another.
    TakeDownTo(*port, 49);
    TakeDownTo(*port, 0);
    seen += Far().FarRead();
    EXPECT_EQ(seen, (std::string{XOFF, XON}));
    EXPECT_EQ(DriverTable.SoftwareFlowState(*port), 1);
}

TEST_F(UartFlow, SoftwareTransmitObeysXoffAtTheNextByteAndXonRestartsNeitherStored) {
    SerialPort* port = Open(COM1, 200, 200);
    ASSERT_NE(port, nullptr);
    DriverTable.ConfigureSoftwareFlow(*port, true, 0, 0, SW_FLOW_TRANSMIT);
    ASSERT_EQ(CommStatus, ST_OK);
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += static_cast<char>('A' + i % 26);

    Far().SetWindow(0);  // output piles up behind a far end that is not reading
    PutAll(*port, text);
    // The XOFF arrives while the window is still shut, so the hold is in place before output can
    // move again.
    Far().FarWrite(std::string(1, XOFF));
    Run();
    Far().SetWindow(4096);
    Run();
    const std::string before = Far().FarRead();
    // Only what the UART already held left after the XOFF.
    EXPECT_LE(before.size(), 2u);
    EXPECT_EQ(before, text.substr(0, before.size()));
    EXPECT_EQ(port->TxHold, TX_HOLD_XOFF);
    EXPECT_EQ(DriverTable.SoftwareFlowState(*port), 2);
    EXPECT_EQ(port->InCount, 0) << "XOFF is consumed";

    Far().FarWrite(std::string(1, XON));
    Run(10);
    // The two parts must join to the whole text: output resumes at the byte where it stopped, with
    // none lost or repeated.
    EXPECT_EQ(before + Far().FarRead(), text);
    EXPECT_EQ(port->InCount, 0) << "XON is consumed";
    EXPECT_EQ(DriverTable.SoftwareFlowState(*port), 1);

    // Other bytes are data; with the transmit side off the flow characters
    // are data too.
    Far().FarWrite("a");
    DriverTable.ConfigureSoftwareFlow(*port, false, 0, 0, 0);
    Far().FarWrite(std::string{XOFF, XON});
    Run();
    EXPECT_EQ(TakeAll(*port), (std::string{'a', XOFF, XON}));
}

TEST_F(UartFlow, CtsLowHoldsOutputAndCtsHighResumesItFromTheModemStatusInterrupt) {
    struct Row {
        const char* name;
        uint16_t options;
        bool stopLevel;  // the CTS level that stops output
    };
    // 0x08 makes output depend on CTS, and adding 0x80 reverses the sense, so in the second row a
    // high CTS stops it.
    const Row rows[] = {{"CTS high is go", 0x08, false}, {"CTS low is go", 0x88, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        SerialPort* port = Open(COM1, 200, 200);
        ASSERT_NE(port, nullptr);
        Far().FarSetCts(row.stopLevel);
        Run();
        // CTS reached its stop level before flow control was on and does not change now. The
        // driver has to go by the present level; if it waited for a change, the text below would
        // go out.
        DriverTable.ConfigureHardwareFlow(*port, true, 0, 0, row.options);
        ASSERT_EQ(CommStatus, ST_OK);
        // A hold stops sending, not queueing: PutAll expects ST_OK for each byte.
        PutAll(*port, "held back");
        Run();
        EXPECT_EQ(Far().FarRead(), "");
        EXPECT_EQ(port->TxHold, TX_HOLD_HARDWARE);
        EXPECT_EQ(DriverTable.HardwareFlowState(*port), 2);

        // No driver call from here on: the interrupt alone restarts output.
        Far().FarSetCts(!row.stopLevel);
        Run();
        EXPECT_EQ(Far().FarRead(), "held back");
        EXPECT_EQ(DriverTable.HardwareFlowState(*port), 1);

        // Dropped in the middle of a stream, output stops there.
        Far().SetWindow(0);
        PutAll(*port, "0123456789");
        Far().FarSetCts(row.stopLevel);
        Run();
        Far().SetWindow(4096);
        Run();
        const std::string before = Far().FarRead();
        // Bytes already handed to the UART cannot be called back, so up to two may still arrive.
        // The joined strings below show that the rest followed in order.
        EXPECT_LE(before.size(), 2u);
        Far().FarSetCts(!row.stopLevel);
        Run();
        EXPECT_EQ(before + Far().FarRead(), "0123456789");
        DriverTable.ClosePort(port);
    }
}

TEST_F(UartFlow, ReceiveFlowLineLeavesItsStateAtTheStopLevelAndComesBackBelowTheStart) {
    struct Row {
        const char* name;
        uint16_t options;
        bool rts;  // the line that moves: RTS, else DTR
        bool go;   // its level while input runs
    };
    // 0x02 selects RTS and 0x01 selects DTR. Adding 0x20 to 0x02 reverses the level, so RTS is low
    // while input runs.
    const Row rows[] = {
        {"RTS", 0x02, true, true},
        {"DTR", 0x01, false, true},
        {"RTS low is go", 0x22, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        SerialPort* port = Open(COM1, 200, 200);
        ASSERT_NE(port, nullptr);
        // DTR comes first, then RTS. The line under test starts at its go level and the other is
        // up: "RTS low is go" passes true and false.
        DriverTable.SetModemLines(*port, row.rts || row.go, !row.rts || row.go);
        DriverTable.ConfigureHardwareFlow(*port, true, 100, 50, row.options);
        ASSERT_EQ(CommStatus, ST_OK);
        auto line = [&] { return row.rts ? Far().Rts() : Far().Dtr(); };
        auto other = [&] { return row.rts ? Far().Dtr() : Far().Rts(); };
        ASSERT_EQ(line(), row.go);
        const bool otherLevel = other();
        Deliver(100);
        EXPECT_EQ(line(), row.go);
        // The count is compared before the new byte is stored, so the 100th byte finds 99 and
        // changes nothing, while the 101st finds 100 and moves the line.
        Deliver(1);
        EXPECT_EQ(line(), !row.go);
        EXPECT_EQ(other(), otherLevel);
        EXPECT_EQ(DriverTable.HardwareFlowState(*port), 3);
        Deliver(5);
        TakeDownTo(*port, 50);
        EXPECT_EQ(line(), !row.go) << "50 is not below the start level";
        TakeDownTo(*port, 49);
        EXPECT_EQ(line(), row.go);
        EXPECT_EQ(DriverTable.HardwareFlowState(*port), 1);
        EXPECT_EQ(other(), otherLevel) << "the other line stays as it was";
        DriverTable.ClosePort(port);
    }
}

TEST_F(UartFlow, ConfigureRefusesBadOptionsAndLevels) {
    SerialPort* port = Open(COM1, 10, 10);
    ASSERT_NE(port, nullptr);
    struct Row {
        const char* name;
        bool hardware;
        uint16_t stop, start, options;
        uint16_t status;
    };
    // For hardware receive flow, both levels must be at least 10, start may not exceed stop, and
    // stop may not exceed the ring. A ring of ten therefore leaves 10 and 10 as the one valid
    // pair. Without a receive option the levels are ignored, so even a start of 60000 passes.
    const Row rows[] = {
        {"hardware options 0", true, 10, 10, 0x00, Reported(ST_BAD_ARGUMENT)},
        {"stop above the ring", true, 11, 10, 0x02, Reported(ST_BAD_SIZE)},
        {"stop below 10", true, 9, 9, 0x01, Reported(ST_BAD_SIZE)},
        {"start below 10", true, 10, 9, 0x02, Reported(ST_BAD_SIZE)},
        {"start above stop", true, 10, 11, 0x02, Reported(ST_BAD_SIZE)},
        {"whole ring", true, 10, 10, 0x02, ST_OK},
        {"transmit only: levels unused", true, 0, 60000, 0x08, ST_OK},
        {"software receive, stop above the ring", false, 11, 10, 0x01, Reported(ST_BAD_SIZE)},
        {"software transmit: levels unused", false, 0, 0, 0x02, ST_OK},
        {"software options 0: stays off", false, 0, 0, 0x00, ST_OK},
    };
    for (const Row& row : rows) {
        if (row.hardware)
            DriverTable.ConfigureHardwareFlow(*port, true, row.stop, row.start, row.options);
        else
            DriverTable.ConfigureSoftwareFlow(*port, true, row.stop, row.start, row.options);
        EXPECT_EQ(CommStatus, row.status) << row.name;
    }
    // The software transmit row had switched flow control on, so 0 here shows that enabling with
    // options 0 turns it off again.
    EXPECT_EQ(DriverTable.SoftwareFlowState(*port), 0);
    DriverTable.ConfigureHardwareFlow(*port, false, 0, 0, 0);
    EXPECT_EQ(DriverTable.HardwareFlowState(*port), 0);
}

// Turning flow control off, or flushing the input, must not leave the remote
// stopped for good.
TEST_F(UartFlow, SwitchingOffOrFlushingReleasesTheRemote) {
    SerialPort* port = Open(COM1, 100, 100);
    ASSERT_NE(port, nullptr);
    DriverTable.SetModemLines(*port, true, true);

    DriverTable.ConfigureHardwareFlow(*port, true, 20, 10, 0x02);
    Deliver(21);
    ASSERT_FALSE(Far().Rts());
    DriverTable.ConfigureHardwareFlow(*port, false, 0, 0, 0);
    // There is no Run or take in between. The 21 bytes stay in the ring, so the call that switches
    // flow control off has to raise RTS itself.
    EXPECT_TRUE(Far().Rts());
    EXPECT_FALSE(port->HwRxHeld);

    DriverTable.ConfigureHardwareFlow(*port, true, 30, 10, 0x02);
    // The ring still holds 21 bytes. Ten more make 31, and the last of them finds the stop level
    // of 30 reached.
    Deliver(10);
    ASSERT_FALSE(Far().Rts());
    CommStatus = 77;
    // Once the ring is empty, no later take can carry the count down past the start level, so the
    // flush has to release the remote.
    DriverTable.FlushBuffers(*port, true, false);
    EXPECT_EQ(CommStatus, 77) << "a flush leaves the status as it was";
    EXPECT_TRUE(Far().Rts());
    EXPECT_EQ(DriverTable.HardwareFlowState(*port), 1);
    DriverTable.ConfigureHardwareFlow(*port, false, 0, 0, 0);

    // Output held by CTS goes out once the driver stops watching CTS, and
    // when it is told to watch DSR instead, whose line is up.
    for (const uint16_t options : {uint16_t{0}, uint16_t{0x04}}) {
        SCOPED_TRACE("switched to options " + std::to_string(options));
        Far().FarSetCts(false);
        Run();
        DriverTable.ConfigureHardwareFlow(*port, true, 0, 0, 0x08);
        PutAll(*port, "held by CTS");
        Run();
        ASSERT_EQ(Far().FarRead(), "");
        ASSERT_EQ(port->TxHold, TX_HOLD_HARDWARE);
        // Options 0 passes false and switches flow control off, while 0x04 keeps it on but watches
        // DSR. CTS stays low in both rounds, so no line change will restart output; this call has
        // to lift the hold.
        DriverTable.ConfigureHardwareFlow(*port, options != 0, 0, 0, options);
        Run();
        EXPECT_EQ(Far().FarRead(), "held by CTS");
        EXPECT_EQ(port->TxHold, TX_HOLD_NONE);
        DriverTable.ConfigureHardwareFlow(*port, false, 0, 0, 0);
        // CTS goes up again only after flow control is off, which leaves the line ready for the
        // next round.
        Far().FarSetCts(true);
        Run();
    }

    DriverTable.ConfigureSoftwareFlow(*port, true, 20, 10, SW_FLOW_RECEIVE);
    Deliver(21);
    ASSERT_EQ(Far().FarRead(), std::string(1, XOFF));
    DriverTable.ConfigureSoftwareFlow(*port, false, 0, 0, 0);
    // Read without a Run: the XON has to be out by the time the call returns.
    EXPECT_EQ(Far().FarRead(), std::string(1, XON));
    // Removes the 21 bytes still held, so that the next case fills an empty ring.
    DriverTable.FlushBuffers(*port, true, false);

    // Flushing both ways while output is stuck: the XON that releases the
    // remote is queued behind the flushed output, not thrown away with it.
    DriverTable.ConfigureSoftwareFlow(*port, true, 20, 10, SW_FLOW_RECEIVE);
    Deliver(21);
    ASSERT_EQ(Far().FarRead(), std::string(1, XOFF));
    Far().SetWindow(0);
    PutAll(*port, "stuck output");
    Run();
    DriverTable.FlushBuffers(*port, true, true);
    Far().SetWindow(4096);
    Run();
    const std::string after = Far().FarRead();
    // Bytes the UART held before the flush may come first, so the checks ask only for a single XON
    // with nothing after it.
    EXPECT_EQ(Count(after, XON), 1u) << after;
    EXPECT_EQ(after.back(), XON);
    EXPECT_EQ(DriverTable.SoftwareFlowState(*port), 1);
}

TEST_F(UartFlow, SetFlowCharsReplacesBothOrNeitherAndCanForceAResume) {
    SerialPort* port = Open(COM1, 100, 100);
    ASSERT_NE(port, nullptr);
    DriverTable.ConfigureSoftwareFlow(*port, true, 0, 0, SW_FLOW_TRANSMIT);
    CommStatus = 77;
    // One byte cannot mean both stop and go, so an equal pair is refused whole. The old characters
    // stay, and CommStatus keeps its 77 instead of reporting the refusal.
    DriverTable.SetFlowChars(*port, 'a', 'a', false);
    EXPECT_EQ(port->XonChar, XON);
    EXPECT_EQ(port->XoffChar, XOFF);
    DriverTable.SetFlowChars(*port, 'q', 's', false);
    EXPECT_EQ(port->XonChar, 'q');
    EXPECT_EQ(port->XoffChar, 's');
    EXPECT_EQ(CommStatus, 77);

    // s is now the stop character, so it holds the output queued next.
    Far().FarWrite("s");
    Run();
    PutAll(*port, "waiting");
    Run();
    EXPECT_EQ(Far().FarRead(), "");
    // The pair is unchanged and no q ever arrives; the last argument alone lifts the hold and
    // sends what was waiting.
    DriverTable.SetFlowChars(*port, 'q', 's', true);
    Run();
    EXPECT_EQ(Far().FarRead(), "waiting");
    EXPECT_EQ(DriverTable.SoftwareFlowState(*port), 1);
}

}  // namespace
}  // namespace comm::uart_testing
