// The resident FOSSIL's presence: boot, initialisation and its signature, the
// ports it serves, line settings and the information block.

#include <gtest/gtest.h>

#include <string>

#include "pc/serial/uart.h"
#include "tests/pc/fossil/fixture.h"

namespace fossil_testing {
namespace {

// Calls interrupt 14h on a freshly booted machine and checks the answers in registers, in the
// machine's memory and on the far side of the loopback line. The fixture boots but does not
// initialise a port, so a test that needs an open port calls Init itself, and the others see the
// state that boot leaves.
TEST_F(FossilFixture, InitAnswersSignatureAndRaisesDtrAndRts) {
    EXPECT_FALSE(Far().Dtr());
    EXPECT_FALSE(Far().Rts());
    const pc::Regs r = Init();
    EXPECT_EQ(r.ax, SIGNATURE);
    EXPECT_EQ(r.BL(), MAX_FUNCTION);
    EXPECT_EQ(r.BH(), INTERFACE_REVISION);
    EXPECT_TRUE(Far().Dtr());
    EXPECT_TRUE(Far().Rts());
    EXPECT_FALSE(Far(1).Dtr()) << "port 1 was not initialised";
}

TEST_F(FossilFixture, EntryCarriesSignatureAndMaxFunction) {
    const pc::FarPtr entry = pc::GetVector(FOSSIL_VECTOR);
    EXPECT_EQ(entry, Entry());
    // Words are little-endian: the bytes at offsets 6 and 7 are 54h and 19h, with the highest
    // function number after them. Literal numbers keep this layout fixed even if the constants
    // change.
    EXPECT_EQ(pc::ReadWord(entry.segment, static_cast<uint16_t>(entry.offset + 6)), 0x1954);
    EXPECT_EQ(pc::ReadByte(entry.segment, static_cast<uint16_t>(entry.offset + 8)), 0x1B);
    // Whatever is registered after the FOSSIL keeps its own bytes.
    const pc::FarPtr next = pc::RegisterHandler([](pc::Regs&) {}, "later");
    // The 1 is for the text's terminating NUL.
    EXPECT_GE(next.offset, entry.offset + ENTRY_ID_OFFSET + std::string(ID_TEXT).size() + 1);
    EXPECT_EQ(pc::ReadWord(entry.segment, static_cast<uint16_t>(entry.offset + 6)), 0x1954);
}

TEST_F(FossilFixture, PortWithoutLineAnswersAsNoFossil) {
    for (uint16_t port : {2, 7, 8, 0xFF}) {
        pc::Regs in;
        in.bx = 0x1234;
        const pc::Regs r = Call(FN_INIT, port, 0, in);
        // Call puts the function in AH and 0 in AL, so this is AX just as it went in; BX keeps its
        // marker too.
        EXPECT_EQ(r.ax, FN_INIT << 8) << "port " << port;
        EXPECT_EQ(r.bx, 0x1234) << "port " << port;
    }
}

// With the FOSSIL on, COM lines are its alone: no UART answers at their
// addresses. Without it the UARTs have them and interrupt 14h is a stub.
TEST_F(FossilFixture, FossilOrUartsOwnTheLines) {
    uint16_t base = 0;
    uint8_t irq = 0;
    EXPECT_TRUE(Loaded());
    EXPECT_FALSE(pc::uart::PortAddress(0, base, irq));
    EXPECT_EQ(pc::In(0x3F8 + 5), 0xFF) << "no line status register at COM1";

    settings.fossil = false;
    // The new setting takes effect through a boot.
    Reboot();
    EXPECT_FALSE(Loaded());
    EXPECT_TRUE(pc::uart::PortAddress(0, base, irq));
    EXPECT_EQ(Init().ax, FN_INIT << 8) << "the presence call finds nothing";
}

TEST_F(FossilFixture, SetLineProgramsTheLine) {
    struct Row {
        uint8_t al;
        uint32_t baud;
        uint8_t parity;
        uint8_t dataBits;
        uint8_t stopBits;
    };
    // AL packs the rate in bits 7-5, parity in 4-3, stop bits in 2 and data bits less 5 in 1-0. So
    // 1Eh is 000 11 1 10: 19200, even, 2 stop bits, 7 data bits.
    const Row rows[] = {
        {0xA3, 2400, pc::LINE_PARITY_NONE, 8, 1},
        {0x1E, 19200, pc::LINE_PARITY_EVEN, 7, 2},
        {0x4A, 300, pc::LINE_PARITY_ODD, 7, 1},
        {0xF3, 9600, pc::LINE_PARITY_NONE, 8, 1},  // parity field 10: none
        {0x27, 38400, pc::LINE_PARITY_NONE, 8, 2},
        {0x80, 1200, pc::LINE_PARITY_NONE, 5, 1},
    };
    Init();
    for (const Row& row : rows) {
        const pc::Regs r = Call(FN_SET_LINE, 0, row.al);
        SCOPED_TRACE(testing::Message() << "AL " << std::hex << int(row.al));
        EXPECT_EQ(r.AH(), STATUS_ROOM | STATUS_OUTPUT_EMPTY) << "answer is the status";
        EXPECT_EQ(Far().Baud(), row.baud);
        EXPECT_EQ(Far().Parity(), row.parity);
        EXPECT_EQ(Far().DataBits(), row.dataBits);
        EXPECT_EQ(Far().StopBits(), row.stopBits);
        BufferCall(FN_INFORMATION, INFO_BLOCK_SIZE);
        // The block reports the byte as it was given, even F3h with its odd parity field.
        EXPECT_EQ(BufferByte(INFO_BAUD), row.al);
    }
}

TEST_F(FossilFixture, LineStartsAtTheRateTheInformationBlockReports) {
    EXPECT_EQ(Far().Baud(), 38400u);
    EXPECT_EQ(Far().DataBits(), 8);
    BufferCall(FN_INFORMATION, INFO_BLOCK_SIZE);
    EXPECT_EQ(BufferByte(INFO_BAUD) >> 5, 1) << "38400";
}

TEST_F(FossilFixture, InformationBlock) {
    Init();
    // Keeps "abc" in the output buffer, so that the free count below is 3 short of the full size.
    Far().SetWindow(0);
    SendAll("abc");
    Far().FarWrite("hello");
    Run();
    // Fills two bytes more than the 19 of the block, so a write past its end would show.
    WriteBuffer(std::string(21, '\xFF'));

    const pc::Regs r = BufferCall(FN_INFORMATION, 21);
    EXPECT_EQ(r.ax, 19) << "bytes copied";
    EXPECT_EQ(BufferWord(0x00), 19);
    EXPECT_EQ(BufferByte(0x02), 5) << "revision";
    EXPECT_EQ(BufferByte(0x03), DRIVER_REVISION);
    // The pointer is stored offset first, at 04h, then segment, at 06h.
    const pc::FarPtr id{BufferWord(0x06), BufferWord(0x04)};
    std::string name;
    // The limit ends the loop if the text has no terminator.
    for (uint16_t i = 0; i < 64; ++i) {
        const char c = static_cast<char>(pc::ReadByte(id.segment, static_cast<uint16_t>(id.offset + i)));
        if (c == '\0') break;
        name += c;
    }
    EXPECT_EQ(name, ID_TEXT);
    EXPECT_EQ(BufferWord(0x08), 1024) << "input size";
    EXPECT_EQ(BufferWord(0x0A), 1024 - 5) << "input free";
    EXPECT_EQ(BufferWord(0x0C), 1024) << "output size";
    EXPECT_EQ(BufferWord(0x0E), 1024 - 3) << "output free";
    EXPECT_EQ(BufferByte(0x10), 80);
    EXPECT_EQ(BufferByte(0x11), 25);
    EXPECT_EQ(BufferByte(0x12), START_LINE_BYTE);
    EXPECT_EQ(BufferByte(19), 0xFF) << "nothing past the block";
    EXPECT_EQ(BufferByte(20), 0xFF);

    WriteBuffer(std::string(21, '\xFF'));
    // CX limits the copy to 8 bytes, but the block's own size word still says 19.
    EXPECT_EQ(BufferCall(FN_INFORMATION, 8).ax, 8) << "a short buffer gets its size";
    EXPECT_EQ(BufferWord(0x00), 19);
    EXPECT_EQ(BufferByte(8), 0xFF);
}

}  // namespace
}  // namespace fossil_testing
