// Interrupt identification, the THRE rules, line status and modem status.

#include <gtest/gtest.h>

#include "pc/serial/uart_identify_internal.h"
#include "tests/pc/serial/uart_fixture.h"

namespace uart_testing {
namespace {

using namespace pc::uart;

// Checks how the chip reports interrupts and line state, first as a pure function and then through
// its registers. The opening test passes pending sources and an enable mask straight to
// IdentifyInterrupt. The others use the UartStatus fixture, where the program's side reads and
// writes registers while Far() acts as the other end of the line. Reading IIR, LSR, MSR or RBR can
// change what the next read returns, so the order of the checks is part of each test.
TEST(UartIdentify, PriorityAndEnableTable) {
    struct Row {
        const char* name;
        // Filled by position: line status, received data, time-out, THRE, modem status.
        InterruptSources sources;
        uint8_t ier;
        uint8_t iir;
    };
    const InterruptSources all{true, true, true, true, true};
    // The enable bits are 0 receive, 1 THRE, 2 line status, 3 modem status. 0x0B lacks bit 2, so
    // with everything pending the answer falls to received data. Time-out has no bit of its own
    // and shares bit 0, which is why 0x0E silences it.
    const Row rows[] = {
        {"nothing pending", {}, 0x0F, IIR_NONE},
        {"everything, all enabled", all, 0x0F, IIR_LINE_STATUS},
        {"everything, line status off", all, 0x0B, IIR_RX_DATA},
        {"everything, receive off", all, 0x0E, IIR_LINE_STATUS},
        {"all but line status, receive off", {false, true, true, true, true}, 0x0A, IIR_THRE},
        {"time-out and THRE", {false, false, true, true, false}, 0x0F, IIR_TIMEOUT},
        {"data beats time-out", {false, true, true, false, false}, 0x01, IIR_RX_DATA},
        {"time-out needs the receive enable", {false, false, true, false, false}, 0x0E, IIR_NONE},
        {"THRE over modem status", {false, false, false, true, true}, 0x0F, IIR_THRE},
        {"modem status alone", {false, false, false, false, true}, 0x08, IIR_MODEM_STATUS},
        {"modem status disabled", {false, false, false, false, true}, 0x07, IIR_NONE},
        {"everything, nothing enabled", all, 0x00, IIR_NONE},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IdentifyInterrupt(row.sources, row.ier), row.iir) << row.name;
}

class UartStatus : public UartFixture {
protected:
    // This is a real register read: a call that returns IIR_THRE also acknowledges that interrupt,
    // so calling it twice can give two answers.
    uint8_t Iir() { return Read(Reg::IIR_FCR) & IIR_ID_MASK; }
};

// All four sources at once, each cleared by its own action in priority order.
TEST_F(UartStatus, SourcesClearInPriorityOrder) {
    // THR is empty from the start, so enabling THRE makes it pending at once. The errored byte and
    // the carrier drop below add the other three sources.
    Write(Reg::IER, IER_WRITABLE);
    Far().FarWrite("p", pc::LINE_ERROR_PARITY);
    Far().FarSetCarrier(false);
    EXPECT_EQ(Iir(), IIR_LINE_STATUS);
    // Reading LSR drops the line status source and uncovers the received data beneath it.
    EXPECT_EQ(Read(Reg::LSR) & LSR_PARITY, LSR_PARITY);
    EXPECT_EQ(Iir(), IIR_RX_DATA);
    EXPECT_EQ(Read(Reg::RBR_THR), 'p');
    EXPECT_EQ(Iir(), IIR_THRE); // this read clears it
    EXPECT_EQ(Iir(), IIR_MODEM_STATUS);
    EXPECT_EQ(Read(Reg::MSR) & MSR_DDCD, MSR_DDCD);
    EXPECT_EQ(Iir(), IIR_NONE);
}

TEST_F(UartStatus, IirReadClearsThreOnlyWhileShown) {
    Write(Reg::IER, IER_RX_DATA | IER_THRE);
    Far().FarWrite("a");
    EXPECT_EQ(Iir(), IIR_RX_DATA);
    // Read twice on purpose: if every IIR read cleared THRE, the check after the RBR read would
    // find nothing.
    EXPECT_EQ(Iir(), IIR_RX_DATA) << "THRE hidden behind received data";
    Read(Reg::RBR_THR);
    EXPECT_EQ(Iir(), IIR_THRE) << "the earlier reads did not clear THRE";
    EXPECT_EQ(Iir(), IIR_NONE) << "the read that showed THRE cleared it";
    EXPECT_TRUE(Read(Reg::LSR) & LSR_THRE) << "the LSR bit stays";
}

TEST_F(UartStatus, IerWriteReArmsThreWhileTheHoldingRegisterIsEmpty) {
    Write(Reg::IER, IER_THRE);
    EXPECT_EQ(Iir(), IIR_THRE);
    EXPECT_EQ(Iir(), IIR_NONE);
    // The same value is written again, so the re-arm comes from the write itself and not from the
    // enable bit going from 0 to 1.
    Write(Reg::IER, IER_THRE);
    EXPECT_EQ(Iir(), IIR_THRE) << "rewriting the enable raised it again";
    // The driver's 0-and-back write does the same.
    Write(Reg::IER, 0);
    EXPECT_EQ(Iir(), IIR_NONE) << "disabled";
    Write(Reg::IER, IER_THRE);
    EXPECT_EQ(Iir(), IIR_THRE);
}

TEST_F(UartStatus, ThrWriteClearsThreUntilTheByteMovesOn) {
    Far().SetWindow(0); // the far end takes nothing: the shift register holds
    Write(Reg::IER, IER_THRE);
    Write(Reg::RBR_THR, 'a');
    EXPECT_EQ(Iir(), IIR_THRE) << "'a' moved to the shift register, THR empty again";
    Write(Reg::RBR_THR, 'b');
    EXPECT_EQ(Iir(), IIR_NONE) << "'b' waits in THR";
    // Both bits down means both stages are full: 'a' in the shift register and 'b' behind it.
    EXPECT_EQ(Read(Reg::LSR) & (LSR_THRE | LSR_TEMT), 0);
    Far().SetWindow(1);
    EXPECT_EQ(Read(Reg::LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE) << "'a' went, 'b' in the shift register";
    // The THRE raised by 'a' moving on was acknowledged above, so this one comes from 'b' leaving
    // THR.
    EXPECT_EQ(Iir(), IIR_THRE);
    EXPECT_EQ(Far().FarRead(), "a");
    pc::ServicePoint();
    EXPECT_EQ(Far().FarRead(), "b");
    EXPECT_EQ(Read(Reg::LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
}

// The rows build on each other and can't be reordered: "DSR drops" expects no MSR_CTS because the
// row before it lowered CTS.
TEST_F(UartStatus, ModemDeltasSetByChangesAndClearedByReading) {
    struct Row {
        const char* change;
        void (*apply)(pc::LoopbackLine&);
        uint8_t msr; // after the change
    };
    // The loopback far end starts with CTS, DSR and DCD up, RI down.
    const Row rows[] = {
        {"carrier drops", [](pc::LoopbackLine& l) { l.FarSetCarrier(false); }, MSR_CTS | MSR_DSR | MSR_DDCD},
        {"carrier returns", [](pc::LoopbackLine& l) { l.FarSetCarrier(true); },
         MSR_CTS | MSR_DSR | MSR_DCD | MSR_DDCD},
        {"CTS drops", [](pc::LoopbackLine& l) { l.FarSetCts(false); }, MSR_DSR | MSR_DCD | MSR_DCTS},
        {"DSR drops", [](pc::LoopbackLine& l) { l.FarSetDsr(false); }, MSR_DCD | MSR_DDSR},
        {"ring starts: no delta", [](pc::LoopbackLine& l) { l.FarSetRing(true); }, MSR_DCD | MSR_RI},
        {"ring ends: trailing edge", [](pc::LoopbackLine& l) { l.FarSetRing(false); }, MSR_DCD | MSR_TERI},
        {"CTS and DSR return together",
         [](pc::LoopbackLine& l) {
             // One call changes both lines, so a single MSR read must carry both deltas. The third
             // flag is the ring, which stays down.
             l.FarSetInputs({true, true, false, true});
         },
         MSR_CTS | MSR_DSR | MSR_DCD | MSR_DCTS | MSR_DDSR},
    };
    Write(Reg::IER, IER_MODEM_STATUS);
    // The levels present at the start don't count as changes, so the first read shows no deltas.
    EXPECT_EQ(Read(Reg::MSR), MSR_CTS | MSR_DSR | MSR_DCD);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        row.apply(Far());
        pc::ServicePoint();
        const bool delta = (row.msr & MSR_DELTAS) != 0;
        // Must come before the MSR read, which clears the source. "Ring starts" raises MSR_RI
        // without a delta, so it expects no interrupt.
        EXPECT_EQ(Iir(), delta ? IIR_MODEM_STATUS : IIR_NONE);
        EXPECT_EQ(Read(Reg::MSR), row.msr);
        EXPECT_EQ(Read(Reg::MSR), row.msr & ~MSR_DELTAS) << "deltas cleared by the read";
        EXPECT_EQ(Iir(), IIR_NONE);
    }
}

TEST_F(UartStatus, LineErrorsShowWithTheirCharacterAndClearWhenRead) {
    // With the FIFOs on, three characters can queue, each keeping its own error until it reaches
    // the top.
    Write(Reg::IIR_FCR, FCR_ENABLE);
    Far().FarWrite("a");
    Far().FarWrite("b", pc::LINE_ERROR_FRAMING);
    Far().FarWrite(std::string(1, '\0'), pc::LINE_ERROR_BREAK);
    pc::ServicePoint();
    EXPECT_EQ(Read(Reg::LSR), LSR_DATA_READY | LSR_THRE | LSR_TEMT | LSR_FIFO_ERROR)
        << "errors queued, but 'a' at the top is clean";
    EXPECT_EQ(Read(Reg::RBR_THR), 'a');
    EXPECT_EQ(Read(Reg::LSR), LSR_DATA_READY | LSR_FRAMING | LSR_THRE | LSR_TEMT | LSR_FIFO_ERROR);
    EXPECT_EQ(Read(Reg::LSR), LSR_DATA_READY | LSR_THRE | LSR_TEMT | LSR_FIFO_ERROR)
        << "framing cleared by the read; the queued break keeps the FIFO error";
    EXPECT_EQ(Read(Reg::RBR_THR), 'b');
    EXPECT_EQ(Read(Reg::LSR), LSR_DATA_READY | LSR_BREAK | LSR_THRE | LSR_TEMT | LSR_FIFO_ERROR);
    EXPECT_EQ(Read(Reg::RBR_THR), 0);
    // The break was the last errored character, so taking it out drops the FIFO error along with
    // data ready.
    EXPECT_EQ(Read(Reg::LSR), LSR_THRE | LSR_TEMT);
}

TEST_F(UartStatus, LineStatusInterruptWithoutFifos) {
    Write(Reg::IER, IER_LINE_STATUS | IER_RX_DATA);
    Far().FarWrite("x", pc::LINE_ERROR_PARITY);
    EXPECT_EQ(Iir(), IIR_LINE_STATUS);
    // The whole register is compared, so this also requires LSR_FIFO_ERROR to stay down without
    // FIFOs, even with a parity error present.
    EXPECT_EQ(Read(Reg::LSR), LSR_DATA_READY | LSR_PARITY | LSR_THRE | LSR_TEMT);
    EXPECT_EQ(Iir(), IIR_RX_DATA);
    EXPECT_EQ(Read(Reg::RBR_THR), 'x');
    // LSR_THRE is up, but IER_THRE was not enabled, so nothing is left to report.
    EXPECT_EQ(Iir(), IIR_NONE);
    EXPECT_EQ(Read(Reg::RBR_THR), 'x') << "an empty RBR repeats the last byte";
}

} // namespace
} // namespace uart_testing
