// The UART as a driver finds and programs it: addresses, identification of
// each model, presence bits, divisor and line format, modem-control outputs.

#include <gtest/gtest.h>

#include "tests/pc/serial/uart_fixture.h"

namespace uart_testing {
namespace {

using namespace pc::uart;

class UartRegisters : public UartFixture {};

TEST_F(UartRegisters, EachComPortSitsAtItsAddressAndIrq) {
    struct Row {
        pc::MachineModel model;
        int index;
        uint16_t base;
        uint8_t irq;
    };
    // The AT and PS/2 models differ from COM3 on: index 2 is at 3E8h with IRQ 4 on an AT, but at
    // 3220h with IRQ 3 on a PS/2.
    const Row rows[] = {
        {pc::MachineModel::At, 0, 0x3F8, 4},   {pc::MachineModel::At, 1, 0x2F8, 3},
        {pc::MachineModel::At, 2, 0x3E8, 4},   {pc::MachineModel::At, 3, 0x2E8, 3},
        {pc::MachineModel::At, 4, 0x4220, 3},  {pc::MachineModel::At, 5, 0x4228, 3},
        {pc::MachineModel::At, 6, 0x5220, 3},  {pc::MachineModel::At, 7, 0x5228, 3},
        {pc::MachineModel::Ps2, 2, 0x3220, 3}, {pc::MachineModel::Ps2, 3, 0x3228, 3},
        {pc::MachineModel::Ps2, 0, 0x3F8, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "COM" << row.index + 1 << (row.model == pc::MachineModel::Ps2 ? " ps2" : " at"));
        // Clears the port left by the previous row, so that one UART at most can answer in the
        // address check below.
        settings.com = {};
        settings.com[row.index] = "loopback";
        settings.model = row.model;
        Reboot();
        uint16_t base = 0;
        uint8_t irq = 0;
        ASSERT_TRUE(PortAddress(row.index, base, irq));
        EXPECT_EQ(base, row.base);
        EXPECT_EQ(irq, row.irq);
        // The scratch register answers at that address and nowhere else.
        Write(Reg::SCR, 0x5A, row.base);
        EXPECT_EQ(Read(Reg::SCR, row.base), 0x5A);
        // An address without a UART reads FFh, which the 5Ah written above cannot be mistaken for.
        for (uint16_t other : {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x3220, 0x3228}) {
            if (other != row.base) {
                EXPECT_EQ(Read(Reg::SCR, other), 0xFF) << std::hex << other;
            }
        }
    }
}

TEST_F(UartRegisters, PortsWithoutALineHaveNoUart) {
    EXPECT_FALSE(pc::ComLine(1));
    uint16_t base;
    uint8_t irq;
    EXPECT_FALSE(PortAddress(1, base, irq));
    // All eight register offsets have to read as an empty bus, not just the scratch register.
    for (uint16_t reg = 0; reg < 8; ++reg)
        EXPECT_EQ(pc::In(COM2 + reg), 0xFF);
}

// The driver's identification: the scratch test, then the FIFO test that
// writes C1h and turns the FIFOs off again unless they were already on.
int IdentifyLikeDriver(uint16_t base) {
    auto in = [&](Reg r) { return pc::In(base + static_cast<uint16_t>(r)); };
    auto out = [&](Reg r, uint8_t v) { pc::Out(base + static_cast<uint16_t>(r), v); };
    // Kept so that the test pattern does not destroy what the scratch register held.
    const uint8_t saved = in(Reg::SCR);
    out(Reg::SCR, 0xF0);
    // A chip without a scratch register does not give the pattern back, which settles type 1
    // before the FIFO registers are touched.
    if (in(Reg::SCR) != 0xF0) return 1;
    out(Reg::SCR, saved);
    // Has to be read before C1h is written, since it is the only record of whether the FIFOs were
    // on already.
    const uint8_t before = in(Reg::IIR_FCR);
    out(Reg::IIR_FCR, 0xC1);
    const uint8_t after = in(Reg::IIR_FCR);
    // Both bits set means that the FIFOs were already in use, so they stay on. Otherwise the probe
    // is undone: 01h drops the trigger bits, then 00h switches the FIFOs off.
    if ((before & 0xC0) != 0xC0) {
        out(Reg::IIR_FCR, 0x01);
        out(Reg::IIR_FCR, 0x00);
    }
    // Bits 7-6 after the probe tell the rest apart: none set is a 16450, 80h a 16550, C0h a
    // 16550A. The remaining pattern, 40h, fits no model and gives -1.
    switch (after & 0xC0) {
    case 0x00: return 2;
    case 0x80: return 3;
    case 0xC0: return 4;
    default: return -1;
    }
}

TEST_F(UartRegisters, DriverIdentifiesEachModel) {
    struct Row {
        pc::UartModel model;
        int type;
        uint8_t fifoBits; // IIR bits 7-6 with FIFOs on
    };
    const Row rows[] = {
        {pc::UartModel::U8250B, 1, 0x00},
        {pc::UartModel::U16450, 2, 0x00},
        {pc::UartModel::U16550, 3, 0x80},
        {pc::UartModel::U16550A, 4, 0xC0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type);
        Use(row.model);
        EXPECT_EQ(IdentifyLikeDriver(COM1), row.type);
        // Identification leaves the FIFOs as it found them: off.
        EXPECT_EQ(Read(Reg::IIR_FCR), IIR_NONE);
        // Checks the FIFO bits directly as well, so that a wrong model shows up independently of
        // the identification routine.
        Write(Reg::IIR_FCR, FCR_ENABLE);
        EXPECT_EQ(Read(Reg::IIR_FCR), IIR_NONE | row.fifoBits);
    }
}

TEST_F(UartRegisters, IdentifyingWithFifosOnLeavesThemOnAtTriggerFourteen) {
    Write(Reg::IIR_FCR, FCR_ENABLE);
    Write(Reg::IIR_FCR, FCR_ENABLE | FCR_TRIGGER_8);
    // IIR already shows C0h here, so the routine skips its undo and its C1h stays in force. The
    // top bits of C1h select trigger 14, replacing the 8 set above.
    EXPECT_EQ(IdentifyLikeDriver(COM1), 4);
    EXPECT_EQ(Read(Reg::IIR_FCR) & 0xC0, 0xC0);
    Write(Reg::IER, IER_RX_DATA);
    Far().FarWrite(std::string(13, 'x'));
    EXPECT_EQ(Read(Reg::IIR_FCR) & IIR_ID_MASK, IIR_NONE) << "13 bytes are below trigger 14";
    // The fourteenth byte reaches the new level; with the old trigger of 8 the interrupt would
    // have come during the first thirteen.
    Far().FarWrite("x");
    EXPECT_EQ(Read(Reg::IIR_FCR) & IIR_ID_MASK, IIR_RX_DATA);
}

TEST_F(UartRegisters, ScratchRegisterOnlyWhereTheModelHasOne) {
    for (auto model : {pc::UartModel::U8250B, pc::UartModel::U16450, pc::UartModel::U16550A}) {
        Use(model);
        Write(Reg::SCR, 0xF0);
        const bool hasScratch = model != pc::UartModel::U8250B;
        // Compares two truth values, so the 8250B passes only if the pattern does not read back,
        // the others only if it does.
        EXPECT_EQ(Read(Reg::SCR) == 0xF0, hasScratch) << static_cast<int>(model);
    }
}

TEST_F(UartRegisters, ModelsWithoutFifosIgnoreTheFifoControlRegister) {
    for (auto model : {pc::UartModel::U8250B, pc::UartModel::U16450}) {
        Use(model);
        // C7h asks for everything at once: enable, both clears and the highest trigger. On these
        // models IIR must show no trace of it.
        Write(Reg::IIR_FCR, 0xC7);
        EXPECT_EQ(Read(Reg::IIR_FCR), IIR_NONE);
        // Without FIFOs the receiver holds one byte; the line keeps the next.
        Far().FarWrite("ab");
        EXPECT_EQ(Read(Reg::RBR_THR), 'a');
        // Reading 'a' made room, so the line hands over 'b' at once, as this mode has no character
        // times to wait for.
        EXPECT_EQ(Read(Reg::RBR_THR), 'b');
    }
}

TEST_F(UartRegisters, UnusedBitsReadZeroForThePresenceTest) {
    Write(Reg::IER, 0xFF);
    // E3h sets the unused bits 7-5 along with DTR and RTS; only those two outputs, 03h, may read
    // back.
    Write(Reg::MCR, 0xE3); // not loopback: bit 4 clear
    EXPECT_EQ(Read(Reg::IER) & 0xF0, 0);
    EXPECT_EQ(Read(Reg::IIR_FCR) & 0x30, 0);
    EXPECT_EQ(Read(Reg::MCR) & 0xE0, 0);
    EXPECT_EQ(Read(Reg::MCR), 0x03);
    Write(Reg::IER, 0);
    EXPECT_EQ(Read(Reg::IER), 0);
}

TEST_F(UartRegisters, StartsAsABiosLeftIt) {
    EXPECT_EQ(Read(Reg::LCR), LCR_8N1);
    EXPECT_EQ(Read(Reg::MCR), MCR_DTR | MCR_RTS);
    EXPECT_EQ(Read(Reg::IER), 0);
    EXPECT_EQ(Read(Reg::IIR_FCR), IIR_NONE);
    EXPECT_EQ(Read(Reg::LSR), LSR_THRE | LSR_TEMT);
    // With DLAB set, the first two offsets show the divisor latch instead of data and IER: low
    // byte 1, high byte 0, which is 115200 bps.
    Write(Reg::LCR, LCR_DLAB | LCR_8N1);
    EXPECT_EQ(Read(Reg::RBR_THR), 1);
    EXPECT_EQ(Read(Reg::IER), 0);
    EXPECT_TRUE(Far().Dtr());
    EXPECT_TRUE(Far().Rts());
    EXPECT_EQ(Far().Baud(), 115200u);
}

TEST_F(UartRegisters, DivisorReadsBackAndTheRateReachesTheLine) {
    struct Row {
        uint32_t baud;
        uint16_t divisor;
    };
    // The rate is 115200 divided by the divisor. 11520 (2D00h) and 384 (0180h) need the high byte,
    // so a latch that kept only the low one would fail.
    const Row rows[] = {{9600, 12}, {10, 11520}, {115200, 1}, {300, 384}, {57600, 2}, {2400, 48}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.baud << " bps");
        SetDivisor(row.divisor);
        EXPECT_EQ(Far().Baud(), row.baud);
        // Opens the latch again to read it, keeping the 8N1 bits so that the line format does not
        // change meanwhile.
        Write(Reg::LCR, LCR_DLAB | LCR_8N1);
        EXPECT_EQ(Read(Reg::RBR_THR), row.divisor & 0xFF);
        EXPECT_EQ(Read(Reg::IER), row.divisor >> 8);
        Write(Reg::LCR, LCR_8N1);
    }
}

TEST_F(UartRegisters, DivisorLatchHidesTheDataRegisters) {
    Write(Reg::IER, IER_MODEM_STATUS);
    Write(Reg::LCR, LCR_DLAB);
    Write(Reg::RBR_THR, 0x34); // DLL, not THR
    Write(Reg::IER, 0x12);     // DLM, not IER
    Write(Reg::LCR, LCR_8N1);
    // The 12h written to the same offset went into the latch, so IER still holds the value set
    // before DLAB.
    EXPECT_EQ(Read(Reg::IER), IER_MODEM_STATUS);
    EXPECT_EQ(Far().FarPending(), 0u) << "a divisor byte went out as data";
    // 1234h is 4660, and 115200 / 4660 rounds down to 24 bps.
    EXPECT_EQ(Far().Baud(), 115200u / 0x1234);
}

TEST_F(UartRegisters, HalfWrittenDivisorNeverReachesTheLine) {
    // A line that moves no data and logs each rate it is told, so the test sees every intermediate
    // value and not just the last.
    struct Recorder final : pc::Line {
        std::vector<uint32_t> rates;
        bool CanSend() override { return true; }
        void Send(uint8_t) override {}
        bool Receive(uint8_t&, uint8_t&) override { return false; }
        pc::ModemInputs Inputs() override { return {}; }
        void SetDtr(bool) override {}
        void SetRts(bool) override {}
        void SetLineFormat(uint32_t baud, uint8_t, uint8_t, uint8_t) override { rates.push_back(baud); }
        std::string Describe() const override { return "recorder"; }
    };
    auto owned = std::make_unique<Recorder>();
    // SetComLine takes ownership, so this plain pointer is good only while the recorder stays
    // installed on the port.
    Recorder* line = owned.get();
    pc::SetComLine(0, std::move(owned));
    // Sets the UARTs up again so that COM1 works with the recorder. Whatever rate that reports is
    // cleared below, leaving only those caused by SetDivisor.
    pc::uart::Install(settings);
    line->rates.clear();
    // 115200 -> 300 bps: DLL 80h, DLM 01h; with DLL written first the latch
    // briefly holds 80h (900 bps).
    SetDivisor(384);
    // A single entry means that neither the half-written divisor nor a repeat of 300 was passed
    // on.
    EXPECT_EQ(line->rates, std::vector<uint32_t>{300});
    // A zero divisor names no rate and leaves the line alone.
    SetDivisor(0);
    EXPECT_EQ(line->rates, std::vector<uint32_t>{300});
}

TEST_F(UartRegisters, LineFormatFromLcr) {
    struct Row {
        uint8_t lcr;
        uint8_t dataBits;
        uint8_t parity;
        uint8_t stopBits;
    };
    // Bits 1-0 give 5 to 8 data bits, bit 2 the longer stop, bit 3 enables parity, and bits 5-4
    // choose its kind. For example, 1Ah is 11010b: 7 data bits, one stop bit, parity on and even.
    const Row rows[] = {
        {0x03, 8, pc::LINE_PARITY_NONE, 1}, {0x1A, 7, pc::LINE_PARITY_EVEN, 1},  {0x0F, 8, pc::LINE_PARITY_ODD, 2},
        {0x2B, 8, pc::LINE_PARITY_MARK, 1}, {0x3B, 8, pc::LINE_PARITY_SPACE, 1}, {0x04, 5, pc::LINE_PARITY_NONE, 2},
        {0x01, 6, pc::LINE_PARITY_NONE, 1}, {0x13, 8, pc::LINE_PARITY_NONE, 1}, // even bit without enable
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "LCR " << std::hex << int(row.lcr));
        Write(Reg::LCR, row.lcr);
        EXPECT_EQ(Read(Reg::LCR), row.lcr);
        EXPECT_EQ(Far().DataBits(), row.dataBits);
        EXPECT_EQ(Far().Parity(), row.parity);
        EXPECT_EQ(Far().StopBits(), row.stopBits);
    }
}

TEST_F(UartRegisters, ModemControlAndBreakReachTheLine) {
    // DTR and RTS are both on after start-up, so leaving DTR out of this write makes the falling
    // edge that counts as a hang-up.
    Write(Reg::MCR, MCR_RTS | MCR_OUT2);
    EXPECT_FALSE(Far().Dtr());
    EXPECT_TRUE(Far().Rts());
    EXPECT_EQ(Far().HangUps(), 1) << "DTR 1->0 is a hang-up";
    Write(Reg::MCR, MCR_DTR);
    EXPECT_TRUE(Far().Dtr());
    EXPECT_FALSE(Far().Rts());
    // Writing the same value again makes no edge, so the count stays at 1; raising DTR just before
    // did not add to it either.
    Write(Reg::MCR, MCR_DTR);
    EXPECT_EQ(Far().HangUps(), 1);

    // The break bit shares LCR with the line format, so the 8N1 bits are written along with it
    // both times.
    Write(Reg::LCR, LCR_8N1 | LCR_BREAK);
    EXPECT_TRUE(Far().BreakOn());
    Write(Reg::LCR, LCR_8N1);
    EXPECT_FALSE(Far().BreakOn());
}

} // namespace
} // namespace uart_testing
