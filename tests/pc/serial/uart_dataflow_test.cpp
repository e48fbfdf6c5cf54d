// Bytes through the UART: FIFO trigger levels and the character time-out,
// overrun, back-pressure both ways, loopback, and paced timing, all on the
// simulated clock.

#include <gtest/gtest.h>

#include "pc/core/clock.h"
#include "tests/pc/serial/uart_fixture.h"

namespace uart_testing {
namespace {

using namespace pc::uart;

// 9600 bps 8N1: one character is 10 bits of 104.17 us, 1041.67 us.
constexpr uint16_t DIVISOR_9600 = 12;
// Rounded down from 1041.67 us: after this many microseconds a character is still on the wire, and
// one microsecond more completes it.
constexpr int64_t CHAR_9600_US_FLOOR = 1041;

class UartDataFlow : public UartFixture {
protected:
    // Masking drops the FIFO bits 7-6, so the result compares with the plain IIR values whether
    // the FIFOs are on or off.
    uint8_t Iir() { return Read(Reg::IIR_FCR) & IIR_ID_MASK; }
    // Turns the FIFOs on first, then writes the trigger level. The enable bit is repeated because
    // a write without it would switch the FIFOs off again. Other FCR bits OR-ed into the argument,
    // such as FCR_CLEAR_RX, go out with the second write.
    void EnableFifos(uint8_t trigger) {
        Write(Reg::IIR_FCR, FCR_ENABLE);
        Write(Reg::IIR_FCR, FCR_ENABLE | trigger);
    }
};

TEST_F(UartDataFlow, ReceivedDataInterruptAtEachTriggerLevel) {
    struct Row {
        uint8_t fcr;
        int level;
    };
    const Row rows[] = {{FCR_TRIGGER_1, 1}, {FCR_TRIGGER_4, 4}, {FCR_TRIGGER_8, 8}, {FCR_TRIGGER_14, 14}};
    // The rows share one machine without a Reboot, so each has to start and end with an empty
    // receiver. A leftover byte would reach the next trigger level early.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "trigger " << row.level);
        EnableFifos(row.fcr | FCR_CLEAR_RX);
        Write(Reg::IER, IER_RX_DATA);
        // Trigger 1 makes this an empty string, so the next check sees an idle receiver; trigger
        // 14 makes it 13 bytes, one short of the level.
        Far().FarWrite(std::string(row.level - 1, 'a'));
        EXPECT_EQ(Iir(), IIR_NONE);
        Far().FarWrite("b");
        EXPECT_EQ(Iir(), IIR_RX_DATA);
        Read(Reg::RBR_THR);
        EXPECT_EQ(Iir(), IIR_NONE) << "one byte below the level again";
        // The single read above left level - 1 bytes behind, 13 for trigger 14. The clear bit
        // drops them while the enable bit keeps the FIFO on.
        Write(Reg::IIR_FCR, FCR_ENABLE | row.fcr | FCR_CLEAR_RX);
        EXPECT_FALSE(Read(Reg::LSR) & LSR_DATA_READY) << "cleared";
    }
}

TEST_F(UartDataFlow, CharacterTimeOutAfterFourQuietCharacterTimes) {
    // Bytes are not paced in this test, but the time-out is still counted in character times, so
    // the divisor sets its length.
    SetDivisor(DIVISOR_9600);
    EnableFifos(FCR_TRIGGER_8);
    Write(Reg::IER, IER_RX_DATA);
    Far().FarWrite("abc");
    // Three bytes are below trigger 8, so only the time-out can announce them.
    EXPECT_EQ(Iir(), IIR_NONE);
    // 4 characters: 4166.67 us.
    Clock().Advance(4166);
    EXPECT_EQ(Iir(), IIR_NONE) << "just short of four character times";
    Clock().Advance(1);
    EXPECT_EQ(Iir(), IIR_TIMEOUT);
    EXPECT_EQ(Read(Reg::RBR_THR), 'a');
    EXPECT_EQ(Iir(), IIR_NONE) << "reading a byte clears the time-out and restarts the timer";
    Clock().Advance(4166);
    EXPECT_EQ(Iir(), IIR_NONE);
    // A byte arriving restarts the timer too.
    Far().FarWrite("d");
    // Lets the receiver take 'd' at the current time, so that the quiet period below is measured
    // from here.
    pc::ServicePoint();
    Clock().Advance(4166);
    EXPECT_EQ(Iir(), IIR_NONE);
    Clock().Advance(1);
    EXPECT_EQ(Iir(), IIR_TIMEOUT);
    EXPECT_EQ(Drain(), "bcd");
    // About 24 time-out periods, far more than a timer left running would need to fire.
    Clock().Advance(100000);
    EXPECT_EQ(Iir(), IIR_NONE) << "no time-out with the FIFO empty";
}

TEST_F(UartDataFlow, NoTimeOutWithoutFifos) {
    Write(Reg::IER, IER_RX_DATA);
    Far().FarWrite("a");
    Clock().Advance(100000);
    // One byte is enough for the received-data interrupt here, and no length of silence turns it
    // into a time-out.
    EXPECT_EQ(Iir(), IIR_RX_DATA);
}

TEST_F(UartDataFlow, HeldBackLineWaitsInsteadOfOverrunning) {
    EnableFifos(FCR_TRIGGER_14);
    const std::string sent = "0123456789abcdefghijklmnopqrstuvwxyz";
    Far().FarWrite(sent);
    pc::ServicePoint();
    // 36 bytes were sent and 16 fit, so 20 stay in the line.
    EXPECT_EQ(Far().ToPortPending(), sent.size() - FIFO_SIZE) << "the FIFO took what it had room for";
    std::string got;
    // Reading makes room, which lets the line deliver more, so draining again picks up the rest.
    // The round limit only ends the test if bytes go missing.
    for (int i = 0; i < 10 && got.size() < sent.size(); ++i)
        got += Drain();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(Read(Reg::LSR) & LSR_OVERRUN, 0);
}

TEST_F(UartDataFlow, OverrunWhenTheFarEndCannotBeHeldBack) {
    struct Row {
        const char* name;
        bool fifo;
        std::string expected; // what the driver reads afterwards
    };
    const std::string sent = "0123456789abcdefghij"; // 20 bytes
    const Row rows[] = {
        {"no FIFO: each new byte overwrites RBR", false, "j"},
        {"FIFO: bytes beyond 16 are lost", true, sent.substr(0, FIFO_SIZE)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reboot();
        // The far end now sends like a bare wire that cannot be stopped. The expectations below
        // hold only in that mode, hence the ASSERT.
        ASSERT_TRUE(SetFarEndHeldBack(0, false));
        SetDivisor(DIVISOR_9600);
        if (row.fifo) EnableFifos(FCR_TRIGGER_14);
        Far().FarWrite(sent);
        // The wire delivers one byte a character time whether there is room
        // or not.
        Clock().Advance(CHAR_9600_US_FLOOR);
        EXPECT_FALSE(Read(Reg::LSR) & LSR_DATA_READY) << "the first byte is still on the wire";
        // 20 * 1042 = 20840 us, just over the 20833.33 us that twenty characters take, so even the
        // last byte has arrived.
        Clock().Advance(sent.size() * (CHAR_9600_US_FLOOR + 1));
        // Both bits must be checked in one read, because reading LSR clears the overrun bit while
        // data-ready stays until the data is read.
        EXPECT_EQ(Read(Reg::LSR) & (LSR_OVERRUN | LSR_DATA_READY), LSR_OVERRUN | LSR_DATA_READY);
        EXPECT_EQ(Read(Reg::LSR) & LSR_OVERRUN, 0) << "cleared by the read";
        // The two modes lose opposite ends of the stream: without a FIFO the last byte survives,
        // with one the first sixteen do.
        EXPECT_EQ(Drain(), row.expected);
        EXPECT_EQ(Far().ToPortPending(), 0u);
    }
}

// Switching the FIFOs off or on empties them. What a far end that waits for
// room had in the receiver goes back to the line (it never really arrived);
// a wire's bytes are gone, as on the chip.
TEST_F(UartDataFlow, FifoModeSwitchGivesAHeldBackLineItsBytesBack) {
    struct Row {
        bool heldBack;
        std::string drained;
    };
    const Row rows[] = {{true, "abcdef"}, {false, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heldBack ? "held back" : "a wire");
        Reboot();
        SetFarEndHeldBack(0, row.heldBack);
        EnableFifos(FCR_TRIGGER_14);
        Far().FarWrite("abcdef");
        // Enough for a wire to deliver all six bytes: at the start-up rate of 115200 bps a
        // character takes about 87 us, six about 521 us.
        Clock().Advance(1000);
        EXPECT_TRUE(Read(Reg::LSR) & LSR_DATA_READY);
        // Both this write and the next change the FIFO mode, so the receiver is emptied with six
        // bytes in it.
        Write(Reg::IIR_FCR, 0);
        Write(Reg::IIR_FCR, FCR_ENABLE);
        std::string got;
        // The held-back line finishes as soon as its six bytes are back. The wire runs through all
        // ten rounds, which shows that nothing turns up late.
        for (int i = 0; i < 10 && got.size() < 6; ++i) {
            got += Drain();
            Clock().Advance(1000);
        }
        EXPECT_EQ(got, row.drained);
    }
}

TEST_F(UartDataFlow, OverrunRaisesTheLineStatusInterrupt) {
    SetFarEndHeldBack(0, false);
    // With both sources enabled, the order in which IIR reports them shows their priority: line
    // status comes before received data.
    Write(Reg::IER, IER_LINE_STATUS | IER_RX_DATA);
    Far().FarWrite("ab");
    Clock().Advance(1000);
    EXPECT_EQ(Iir(), IIR_LINE_STATUS);
    // This read clears the overrun and with it the line-status source, so IIR can go on to the
    // byte still waiting in RBR.
    EXPECT_EQ(Read(Reg::LSR) & LSR_OVERRUN, LSR_OVERRUN);
    EXPECT_EQ(Iir(), IIR_RX_DATA);
}

TEST_F(UartDataFlow, TransmitBackPressureHoldsThrAndLosesNothing) {
    struct Row {
        const char* name;
        bool fifo;
        int loadPerThre; // bytes a driver writes each time it finds THRE
        // How many unread bytes the far end lets pile up before the line refuses the next one.
        std::size_t window;
    };
    const Row rows[] = {
        {"no FIFO, window 1", false, 1, 1},
        {"no FIFO, window 3", false, 1, 3},
        {"FIFO loaded 16 at a time, window 2", true, FIFO_SIZE, 2},
    };
    // The repeating alphabet makes a lost, doubled or swapped byte show up in the final
    // comparison.
    std::string message;
    for (int i = 0; i < 200; ++i)
        message += static_cast<char>('A' + i % 26);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reboot();
        Far().SetWindow(row.window);
        if (row.fifo) EnableFifos(FCR_TRIGGER_1);
        std::size_t next = 0;
        std::string got;
        bool sawHeld = false;
        // The far end takes one byte in three rounds, so 200 bytes need about 600 rounds; the
        // limit only stops a transfer that hangs.
        for (int round = 0; round < 10000 && got.size() < message.size(); ++round) {
            const uint8_t lsr = Read(Reg::LSR);
            // THRE means that THR, or the whole transmit FIFO, is empty, so a load of 1 or 16
            // bytes fits without overwriting anything.
            if (lsr & LSR_THRE) {
                for (int k = 0; k < row.loadPerThre && next < message.size(); ++k)
                    Write(Reg::RBR_THR, static_cast<uint8_t>(message[next++]));
            } else {
                // THR full behind a shift register the line will not take.
                EXPECT_EQ(Far().FarPending(), row.window);
                EXPECT_EQ(lsr & LSR_TEMT, 0);
                sawHeld = true;
            }
            // The far end reads one byte every third round.
            if (round % 3 == 0) got += Far().FarRead(1);
        }
        // Without this check a line that never pushed back would pass the test too.
        EXPECT_TRUE(sawHeld);
        EXPECT_EQ(got, message);
    }
}

TEST_F(UartDataFlow, LoopbackWiresTheChipToItself) {
    // Before this the line held CTS, DSR and DCD on. Looping back with every output off drops all
    // three, while RI was off already and reports nothing.
    Write(Reg::MCR, MCR_LOOP);
    EXPECT_EQ(Read(Reg::MSR), MSR_DCTS | MSR_DDSR | MSR_DDCD)
        << "the inputs now follow MCR (all off): each one that changed has its delta";
    struct Row {
        uint8_t mcr;
        uint8_t msr;
    };
    const Row rows[] = {
        {MCR_LOOP | MCR_RTS, MSR_CTS | MSR_DCTS},
        {MCR_LOOP | MCR_RTS | MCR_DTR, MSR_CTS | MSR_DSR | MSR_DDSR},
        {MCR_LOOP | MCR_RTS | MCR_DTR | MCR_OUT1, MSR_CTS | MSR_DSR | MSR_RI},
        {MCR_LOOP | MCR_RTS | MCR_DTR, MSR_CTS | MSR_DSR | MSR_TERI},
        {MCR_LOOP | MCR_OUT2, MSR_DCD | MSR_DDCD | MSR_DCTS | MSR_DDSR},
    };
    // The order of the rows matters: each delta is relative to the row before, and reading MSR
    // clears it. RTS drives CTS, DTR drives DSR, OUT1 drives RI and OUT2 drives DCD. RI reports
    // only its falling edge, so switching OUT1 on gives no delta and switching it off gives
    // MSR_TERI.
    for (const Row& row : rows) {
        Write(Reg::MCR, row.mcr);
        EXPECT_EQ(Read(Reg::MSR), row.msr) << "MCR " << std::hex << int(row.mcr);
    }
    // Sent while the chip is looped back, so these three bytes must stay in the line and come out
    // only after MCR_LOOP is cleared.
    Far().FarWrite("far");
    Write(Reg::RBR_THR, 'x');
    Write(Reg::RBR_THR, 'y');
    EXPECT_EQ(Read(Reg::LSR) & LSR_OVERRUN, LSR_OVERRUN) << "no FIFO: 'y' overran 'x'";
    EXPECT_EQ(Drain(), "y");
    EXPECT_EQ(Far().FarPending(), 0u) << "nothing reaches the line";
    EXPECT_EQ(Far().ToPortPending(), 3u) << "nothing comes from it";
    EXPECT_TRUE(Far().Dtr()) << "the line keeps DTR: looping back does not hang up";
    EXPECT_EQ(Far().HangUps(), 0);

    Write(Reg::MCR, MCR_DTR | MCR_RTS);
    EXPECT_EQ(Drain(), "far");
    // The mask keeps the four input states and ignores the delta bits that leaving loopback sets.
    EXPECT_EQ(Read(Reg::MSR) & 0xF0, MSR_CTS | MSR_DSR | MSR_DCD) << "the line's inputs again";
}

TEST_F(UartDataFlow, PacedTransmitTakesOneCharacterTimePerByte) {
    // Use reboots the machine, so the divisor and the FIFOs have to be set after it.
    Use(pc::UartModel::U16550A, true);
    SetDivisor(DIVISOR_9600);
    EnableFifos(FCR_TRIGGER_1);
    Write(Reg::RBR_THR, 'a');
    Write(Reg::RBR_THR, 'b');
    EXPECT_EQ(Read(Reg::LSR) & (LSR_THRE | LSR_TEMT), 0) << "'a' on the wire, 'b' waits in the FIFO";
    Clock().Advance(CHAR_9600_US_FLOOR);
    pc::ServicePoint();
    EXPECT_EQ(Far().FarPending(), 0u);
    // Now at 1042 us, past the end of 'a' at 1041.67.
    Clock().Advance(1);
    pc::ServicePoint();
    EXPECT_EQ(Far().FarRead(), "a");
    EXPECT_EQ(Read(Reg::LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE) << "'b' in the shift register";
    // 'b' started when 'a' ended, at 1041.67 us: it ends at 2083.33 us.
    Clock().Advance(2083 - 1042);
    pc::ServicePoint();
    EXPECT_EQ(Far().FarPending(), 0u);
    Clock().Advance(1);
    // No ServicePoint is needed first: reading LSR brings the transmitter up to the current time,
    // 2084 us.
    EXPECT_EQ(Read(Reg::LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
    EXPECT_EQ(Far().FarRead(), "b");
}

TEST_F(UartDataFlow, PacedTransmitCatchesUpAfterALongPause) {
    Use(pc::UartModel::U16550A, true);
    SetDivisor(DIVISOR_9600);
    EnableFifos(FCR_TRIGGER_1);
    for (char c : std::string("12345"))
        Write(Reg::RBR_THR, static_cast<uint8_t>(c));
    // 3126 us covers three characters, which end at 3125 us, but not the fourth, which ends at
    // 4166.67.
    Clock().Advance(3 * 1042);
    pc::ServicePoint();
    EXPECT_EQ(Far().FarRead(), "123") << "each byte kept its own character time";
    Clock().Advance(1000000);
    pc::ServicePoint();
    EXPECT_EQ(Far().FarRead(), "45");
}

// A program that writes the next byte late (an idle machine woke a few
// characters after THRE) does not lose the line's pace: the bytes whose
// character times have passed go at once, then the pace goes on.
TEST_F(UartDataFlow, PacedStreamKeepsItsPaceAcrossALateWrite) {
    Use(pc::UartModel::U16550A, true);
    SetDivisor(DIVISOR_9600);
    EnableFifos(FCR_TRIGGER_1);
    // A failed ASSERT leaves only this lambda: the byte is not written, and the test carries on
    // with its later checks.
    const auto put = [&](char c) {
        ASSERT_TRUE(Read(Reg::LSR) & LSR_THRE);
        Write(Reg::RBR_THR, static_cast<uint8_t>(c));
    };
    put('a');
    Clock().Advance(3 * 1042);
    // 'a' ended at 1041.67 us; 'b' and 'c' had their times at 1041.67-2083.33
    // and 2083.33-3125: both are done by 3126 us.
    put('b');
    put('c');
    EXPECT_EQ(Far().FarRead(), "abc");
    put('d');
    // 'd' has the slot from 3125 to 4166.67 us. This stops at 4166, and the 2 us below take the
    // clock past its end.
    Clock().Advance(1040);
    pc::ServicePoint();
    EXPECT_EQ(Far().FarRead(), "") << "caught up: 'd' takes its own character time";
    Clock().Advance(2);
    pc::ServicePoint();
    EXPECT_EQ(Far().FarRead(), "d");
}

TEST_F(UartDataFlow, PacedReceiveTakesOneCharacterTimePerByte) {
    Use(pc::UartModel::U16550A, true);
    SetDivisor(DIVISOR_9600);
    EnableFifos(FCR_TRIGGER_1);
    Far().FarWrite("ab");
    Clock().Advance(CHAR_9600_US_FLOOR);
    EXPECT_FALSE(Read(Reg::LSR) & LSR_DATA_READY);
    Clock().Advance(1);
    EXPECT_EQ(Drain(), "a");
    // From 1042 to 2083 us, just short of 2083.33, when 'b' is complete.
    Clock().Advance(2083 - 1042);
    EXPECT_FALSE(Read(Reg::LSR) & LSR_DATA_READY);
    Clock().Advance(1);
    EXPECT_EQ(Drain(), "b");
}

TEST_F(UartDataFlow, PacedReceiveResumesAtLineRateAfterWaitingForRoom) {
    Use(pc::UartModel::U16450, true);
    SetDivisor(DIVISOR_9600);
    Far().FarWrite("abc");
    // Long enough for all three bytes, but this model has no FIFO and nobody reads RBR, so only
    // 'a' gets in.
    Clock().Advance(10 * 1042);
    pc::ServicePoint();
    EXPECT_EQ(Far().ToPortPending(), 2u) << "one byte of room, the rest held in the line";
    EXPECT_EQ(Read(Reg::RBR_THR), 'a');
    // 'b' starts only now that there is room: a full character time later.
    Clock().Advance(CHAR_9600_US_FLOOR);
    EXPECT_FALSE(Read(Reg::LSR) & LSR_DATA_READY);
    Clock().Advance(1);
    EXPECT_EQ(Read(Reg::RBR_THR), 'b');
}

TEST_F(UartDataFlow, FastModeKeepsOrderWithoutCharacterTimes) {
    EnableFifos(FCR_TRIGGER_14);
    const std::string message = "no waiting in fast mode";
    // 23 bytes go out without a look at THRE, more than the FIFO holds; this works because the
    // line takes each one at once.
    for (char c : message)
        Write(Reg::RBR_THR, static_cast<uint8_t>(c));
    EXPECT_EQ(Far().FarRead(), message);
    EXPECT_EQ(Read(Reg::LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
    Far().FarWrite("and back");
    EXPECT_EQ(Drain(), "and back");
}

TEST_F(UartDataFlow, PollingLoopEndsInSimulatedTime) {
    // 300 bps: a character takes 33 ms, and a driver waiting for the
    // transmitter to empty never calls Idle.
    Use(pc::UartModel::U16550A, true);
    SetDivisor(384);
    Write(Reg::RBR_THR, 'z');
    const int64_t start = Clock().MonotonicUs();
    int polls = 0;
    // Nothing in this test advances the clock, so the LSR reads themselves have to move it. The
    // poll limit turns a clock that stands still into a failure instead of a hang.
    while (!(Read(Reg::LSR) & LSR_TEMT) && polls < 1000000)
        ++polls;
    EXPECT_LT(polls, 1000000) << "the wait never ended";
    EXPECT_EQ(Far().FarRead(), "z");
    EXPECT_GE(Clock().MonotonicUs() - start, 33333);
    EXPECT_LT(Clock().MonotonicUs() - start, 33333 + 2000) << "time moved only as far as the wait needed";
}

} // namespace
} // namespace uart_testing
