// The UART driver's data path: received bytes into the input ring, queued
// bytes out through the transmit interrupt, the errors RxTake reports, and
// the ring operations.

#include <gtest/gtest.h>

#include "tests/comm/uart_driver_fixture.h"

namespace comm::uart_testing {
namespace {

using namespace pc::uart;

// Each test opens COM1 on the simulated machine, plays the remote through Far(), lets Run() move
// bytes and deliver interrupts, and then checks DriverTable results and port fields. Received
// bytes pass from FarWrite through the interrupt routine into the input ring and out by RxTake;
// sent bytes pass from TxPut through the output ring to FarRead. Most tests use rings of ten
// bytes, so that wrapping and overflow come after a few bytes. Calls report through the global
// CommStatus, which has to be read before the next call that sets it.
class UartData : public UartDriverTest {};

TEST_F(UartData, BytesGoBothWaysInOrderAcrossRingWrapsOnEveryModel) {
    for (pc::UartModel model :
         {pc::UartModel::U8250B, pc::UartModel::U16450, pc::UartModel::U16550, pc::UartModel::U16550A}) {
        SCOPED_TRACE(testing::Message() << "model " << static_cast<int>(model));
        settings.uart = model;
        // The UART model is a machine setting, so it counts only after the reboot inside Restart,
        // which also starts the serial layer afresh.
        Restart();
        SetFifo(COM1_BASE, true, 8);
        SerialPort* port = Open(COM1, 10, 10);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Is8250B, model == pc::UartModel::U8250B);
        std::string sent, received, echoed;
        for (int round = 0; round < 20; ++round) {
            std::string chunk = std::to_string(round);
            // Chunks are six bytes in rounds 0 to 9 and seven in rounds 10 to 19. That makes 130
            // bytes each way, thirteen times the ring's size, while no single chunk exceeds its
            // ten places.
            chunk += "-abcd";
            Far().FarWrite(chunk);
            Run(10);  // FIFOs on: the last few come with the character time-out
            received += TakeAll(*port);
            PutAll(*port, chunk);
            sent += chunk;
            Run();
            echoed += Far().FarRead();
        }
        EXPECT_EQ(received, sent);
        EXPECT_EQ(echoed, sent);
        EXPECT_TRUE(port->TxIdle);
        EXPECT_FALSE(port->ThreIntOn) << "the transmit interrupt goes off once the ring is empty";
        DriverTable.ClosePort(port);
    }
}

TEST_F(UartData, TakeAndPeekShortOfBytesGiveFFAndNoChar) {
    SerialPort* port = Open(COM1, 10, 10);
    ASSERT_NE(port, nullptr);
    // Starts at 0 so that the 0xFF expected below must have been written by the call.
    uint8_t ch = 0;
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(CommStatus, ST_NO_CHAR) << "the UART leaves the plain code after the report";

    // Three bytes, the ring wrapped: the peeks see them without taking them.
    Far().FarWrite("12345678");
    Run();
    // Eight bytes in and out leave the ring empty but eight places along, so of the next three, x
    // and y fill the last two places and z goes to the start.
    EXPECT_EQ(TakeAll(*port), "12345678");
    Far().FarWrite("xyz");
    Run();
    ASSERT_EQ(port->InCount, 3);
    struct Row {
        uint16_t n;
        uint8_t ch;
        uint16_t status;
    };
    // N counts from 1 at the oldest byte. With three bytes held, 4 asks for one that has not
    // arrived and gets the plain code, while 0 is a wrong argument and goes through the error
    // report. Both give 0xFF.
    const Row rows[] = {{1, 'x', ST_OK},
                        {3, 'z', ST_OK},  // N = InCount: the newest
                        {4, 0xFF, ST_NO_CHAR},
                        {0, 0xFF, Reported(ST_BAD_ARGUMENT)}};
    for (const Row& row : rows) {
        ch = 0;
        DriverTable.RxPeek(*port, ch, row.n);
        EXPECT_EQ(ch, row.ch) << "N " << row.n;
        EXPECT_EQ(CommStatus, row.status) << "N " << row.n;
    }
    EXPECT_EQ(port->InCount, 3);
    EXPECT_EQ(TakeAll(*port), "xyz");
}

TEST_F(UartData, BytesThatFindTheRingFullAreCountedAndReportedByTheNextTake) {
    SerialPort* port = Open(COM1, 10, 10);
    ASSERT_NE(port, nullptr);
    Far().FarWrite("ABCDEFGHIJKL");
    Run();
    // Twelve bytes meet ten places: A to J are stored, K and L are dropped and counted. The newest
    // bytes are lost; nothing already stored is overwritten.
    EXPECT_EQ(port->InCount, 10);
    EXPECT_EQ(port->InOverflows, 2);
    uint8_t ch = 0;
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(ch, 'A');
    // An error status here does not mean the take failed, since A was delivered with it. One
    // report covers both lost bytes, so the next take is back to ST_OK.
    EXPECT_EQ(CommStatus, Reported(ST_BUFFER_FULL));
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(ch, 'B');
    EXPECT_EQ(CommStatus, ST_OK);
    EXPECT_EQ(TakeAll(*port), "CDEFGHIJ");
}

TEST_F(UartData, LineErrorsAreReportedOnePerTakeByPrecedenceWithTheByteDelivered) {
    struct Row {
        const char* name;
        uint8_t errors;    // on the first byte
        bool overflow;     // a byte also dropped for want of room
        bool realOverrun;  // the receiver itself overran
        uint16_t first, second, third;
    };
    // An error outranked on the same byte is dropped, not saved: parity with framing gives one
    // ST_PARITY and then ST_OK. An overflow is different and waits for the next take.
    const Row rows[] = {
        {"overrun and framing", pc::LINE_ERROR_OVERRUN | pc::LINE_ERROR_FRAMING, false, false,
         Reported(ST_OVERRUN), ST_OK, ST_OK},
        {"parity and framing", pc::LINE_ERROR_PARITY | pc::LINE_ERROR_FRAMING, false, false,
         Reported(ST_PARITY), ST_OK, ST_OK},
        {"framing", pc::LINE_ERROR_FRAMING, false, false, Reported(ST_FRAMING), ST_OK, ST_OK},
        {"framing, then the overflow waits", pc::LINE_ERROR_FRAMING, true, false, Reported(ST_FRAMING),
         Reported(ST_BUFFER_FULL), ST_OK},
        // Only the last byte survives in the receive register.
        {"the receiver overran", 0, false, true, Reported(ST_OVERRUN), ST_NO_CHAR, ST_NO_CHAR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        SerialPort* port = Open(COM1, 10, 10);
        ASSERT_NE(port, nullptr);
        if (row.realOverrun) {
            // A wire that cannot be held back, and nobody reading for a while.
            pc::uart::SetFarEndHeldBack(COM1, false);
            // Interrupts go off before the write, so the driver cannot empty the receive register
            // between bytes. It gets its turn only after EnableInterrupts and finds a single byte,
            // which is why the second and third takes have nothing to return.
            pc::DisableInterrupts();
            Far().FarWrite("xyz");
            Run(20);
            pc::EnableInterrupts();
        } else {
            Far().FarWrite("x", row.errors);
            // The long string, with x before it, is more than ten places hold, so its tail is
            // dropped. The short one leaves a byte for each of the three takes.
            Far().FarWrite(row.overflow ? "yzzzzzzzzzz" : "yz");
            Run();
        }
        uint8_t ch = 0;
        const uint16_t want[] = {row.first, row.second, row.third};
        for (uint16_t status : want) {
            DriverTable.RxTake(*port, ch);
            EXPECT_EQ(CommStatus, status);
        }
        // The outranked bit has to be cleared along with the reported one, or it would be charged
        // to a later byte.
        EXPECT_EQ(port->LineStatus & (LSR_OVERRUN | LSR_PARITY | LSR_FRAMING), 0);
        DriverTable.ClosePort(port);
    }
}

TEST_F(UartData, TxPutOnAFullRingIsRefusedAndNothingQueuedIsLost) {
    SerialPort* port = Open(COM1, 10, 10);
    ASSERT_NE(port, nullptr);
    Far().SetWindow(0);  // the far end reads nothing for now
    std::string accepted;
    uint64_t waits = 0;
    // Forty tries are more than enough to fill the ring. The UART draws some bytes out before it
    // stalls, so the number accepted may exceed ten.
    for (int i = 0; i < 40; ++i) {
        const uint8_t ch = static_cast<uint8_t>('a' + i % 26);
        // The idle count is read on both sides of TxPut alone, before Run adds its own call, so a
        // difference could only come from the driver waiting.
        const uint64_t idleBefore = pc::GetIdleStats().idleCalls;
        DriverTable.TxPut(*port, ch);
        waits += pc::GetIdleStats().idleCalls - idleBefore;
        Run(1);
        if (CommStatus != ST_OK) break;
        accepted += static_cast<char>(ch);
    }
    EXPECT_EQ(CommStatus, Reported(ST_BUFFER_FULL));
    EXPECT_FALSE(DriverTable.OutputReady(*port));
    EXPECT_EQ(port->OutCount, 10);
    EXPECT_GE(accepted.size(), 10u);
    // Once the transmitter is busy the interrupt routine owns it: queueing
    // does not wait on the UART.
    EXPECT_EQ(waits, 0u);
    EXPECT_FALSE(port->TxIdle);
    Far().SetWindow(4096);
    Run();
    EXPECT_EQ(Far().FarRead(), accepted);
    EXPECT_TRUE(DriverTable.OutputReady(*port));
}

TEST_F(UartData, AKickWithNothingQueuedSendsNothing) {
    SerialPort* port = Open(COM1, 10, 10);
    ASSERT_NE(port, nullptr);
    PutAll(*port, "ab");
    Run();
    ASSERT_EQ(Far().FarRead(), "ab");
    // This call and the next both try to start the transmitter while the ring is empty. Neither
    // may send a byte, and the c queued afterwards must still start output normally.
    DriverTable.KickTransmitter(*port);
    DriverTable.SetFlowChars(*port, 0x11, 0x13, true);
    Run();
    EXPECT_EQ(Far().FarRead(), "");
    EXPECT_EQ(port->OutCount, 0);
    PutAll(*port, "c");
    Run();
    EXPECT_EQ(Far().FarRead(), "c");
}

TEST_F(UartData, FlushDiscardsWithoutTouchingTheStatus) {
    SerialPort* port = Open(COM1, 10, 10);
    ASSERT_NE(port, nullptr);
    Far().SetWindow(0);
    // With the window shut, q and u get as far as the UART and the other four stay in the ring,
    // where the flush can reach them.
    PutAll(*port, "queued");
    Far().FarWrite("ABCDEFGHIJKL");
    Run();
    ASSERT_EQ(port->InOverflows, 2);
    // An arbitrary value, so that a flush writing even ST_OK would show.
    CommStatus = 77;
    DriverTable.FlushBuffers(*port, true, true);
    EXPECT_EQ(CommStatus, 77);
    EXPECT_FALSE(DriverTable.RxReady(*port));
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_EQ(port->InOverflows, 2) << "the loss is still reported";
    Far().SetWindow(4096);
    Run();
    // What the UART already held goes out; the queue behind it does not.
    EXPECT_EQ(Far().FarRead(), "qu");
    Far().FarWrite("new");
    Run();
    uint8_t ch = 0;
    // The flush emptied the ring but kept the overflow count, so the first take afterwards
    // delivers a new byte together with the old loss.
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(ch, 'n');
    EXPECT_EQ(CommStatus, Reported(ST_BUFFER_FULL));
}

TEST_F(UartData, ModemStatusKeepsItsChangeBitsUntilACallerClearsThem) {
    SerialPort* port = Open();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(DriverTable.ReadModemStatus(*port) & (MS_DCD | MS_CTS | MS_DSR), MS_DCD | MS_CTS | MS_DSR);
    Far().FarSetCarrier(false);
    Run();
    EXPECT_EQ(DriverTable.ReadModemStatus(*port) & (MS_DCD | MS_DELTA_DCD), MS_DELTA_DCD);
    Far().FarSetCts(false);
    Run();
    // Carrier's change bit survives the next modem-status interrupt.
    EXPECT_EQ(DriverTable.ReadModemStatus(*port) & (MS_DELTA_DCD | MS_DELTA_CTS | MS_CTS),
              MS_DELTA_DCD | MS_DELTA_CTS);
    // A UART clears its change bits when the register is read, so the driver collects them in this
    // field and the caller removes them. Afterwards the CTS change stays absent although CTS is
    // still low, and the carrier bit comes from the new rise.
    port->ModemStatus = static_cast<uint8_t>(port->ModemStatus & ~MS_STICKY_DELTAS);
    Far().FarSetCarrier(true);
    Run();
    EXPECT_EQ(DriverTable.ReadModemStatus(*port) & (MS_DCD | MS_DELTA_DCD | MS_DELTA_CTS),
              MS_DCD | MS_DELTA_DCD);

    // ReadLineStatus reads the register now and replaces what was collected.
    port->LineStatus = LSR_FRAMING;
    // The framing bit was set by hand and is not in the chip, so it must be missing from both the
    // result and the field.
    EXPECT_EQ(DriverTable.ReadLineStatus(*port), LSR_THRE | LSR_TEMT);
    EXPECT_EQ(port->LineStatus, LSR_THRE | LSR_TEMT);
}

}  // namespace
}  // namespace comm::uart_testing
