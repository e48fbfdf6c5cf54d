// The resident FOSSIL's data functions: status, sending and receiving with
// and without wait, peek, block read and write, purges, DTR, and what moves
// before initialisation and at shutdown.

#include <gtest/gtest.h>

#include <string>

#include "tests/pc/fossil/fixture.h"

namespace fossil_testing {
namespace {

constexpr uint8_t IDLE_STATUS = STATUS_ROOM | STATUS_OUTPUT_EMPTY;

// The letters repeat every 26 bytes, so lost, doubled or swapped bytes show in a comparison:
// Pattern(28) ends in "zab".
std::string Pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

TEST_F(FossilFixture, StatusFollowsBuffersAndModemLines) {
    Init();
    EXPECT_EQ(LineStatus(), IDLE_STATUS);
    EXPECT_EQ(ModemStatus(), MODEM_DCD | MODEM_DSR | MODEM_CTS | MODEM_ALWAYS_SET);

    Far().FarWrite("x");
    Run();
    EXPECT_EQ(LineStatus(), IDLE_STATUS | STATUS_DATA_READY);

    // A window of 0 keeps the line from taking output, so what is sent stays in the buffer.
    Far().SetWindow(0);
    SendNoWait('1');
    EXPECT_EQ(LineStatus(), STATUS_ROOM | STATUS_DATA_READY) << "output waiting";
    // With the '1' already queued this makes 1024 bytes, and the room bit is expected to go.
    SendAll(std::string(1023, 'f'));
    EXPECT_EQ(LineStatus(), STATUS_DATA_READY) << "output full";

    Far().FarSetInputs({false, false, true, false});
    EXPECT_EQ(ModemStatus(), MODEM_RI | MODEM_ALWAYS_SET);
}

TEST_F(FossilFixture, LineErrorsShowOnceInStatusAndWithTheirByte) {
    Init();
    Far().FarWrite("a");
    Far().FarWrite("b", pc::LINE_ERROR_PARITY | pc::LINE_ERROR_OVERRUN);
    Run();
    // Reading the status clears the error bits but not the copy kept with 'b', which is returned
    // when that byte is received.
    EXPECT_EQ(LineStatus(), IDLE_STATUS | STATUS_DATA_READY | STATUS_PARITY | STATUS_OVERRUN);
    EXPECT_EQ(LineStatus(), IDLE_STATUS | STATUS_DATA_READY) << "reported once";
    pc::Regs r = Call(FN_RECEIVE_WAIT);
    EXPECT_EQ(r.AL(), 'a');
    EXPECT_EQ(r.AH(), 0);
    r = Call(FN_RECEIVE_WAIT);
    EXPECT_EQ(r.AL(), 'b');
    EXPECT_EQ(r.AH(), STATUS_PARITY | STATUS_OVERRUN);
    // A time-out sets all three low bits of AH, so the errors of a byte must not fill them.
    EXPECT_NE(r.AH() & 0x07, 0x07) << "not mistaken for a time-out";
}

TEST_F(FossilFixture, SendWithoutWaitRefusesWhenFull) {
    Init();
    Far().SetWindow(0);
    const std::string data = Pattern(OUTPUT_BUFFER_SIZE);
    SendAll(data);
    // An AX of 0 means the byte was not taken; it is not queued for later either.
    EXPECT_EQ(Call(FN_SEND_NO_WAIT, 0, 'z').ax, 0) << "refused";
    Far().SetWindow(4096);
    Run();
    EXPECT_EQ(Far().FarRead(), data) << "all of it, in order, and not the refused byte";
}

TEST_F(FossilFixture, SendWithWaitWaitsForRoom) {
    Init();
    Far().SetWindow(0);
    SendAll(std::string(OUTPUT_BUFFER_SIZE, '.'));
    const int64_t start = NowUs();
    // The send below blocks, so only something run by the simulated clock can make room: the
    // window opens after 2 s, and the call must return between then and the time-out.
    AtTime open(start + 2'000'000, [this] { Far().SetWindow(4096); });
    const pc::Regs r = Call(FN_SEND_WAIT, 0, 'Z');
    EXPECT_EQ(r.AH() & STATUS_TIMEOUT, 0);
    EXPECT_GE(NowUs() - start, 2'000'000);
    EXPECT_LT(NowUs() - start, WAIT_TIMEOUT_US);
    Run();
    EXPECT_EQ(Far().FarRead(), std::string(OUTPUT_BUFFER_SIZE, '.') + "Z");
}

TEST_F(FossilFixture, SendWithWaitTimesOut) {
    Init();
    Far().SetWindow(0);
    SendAll(std::string(OUTPUT_BUFFER_SIZE, '.'));
    // Taken after the buffer is filled, so the increase comes from the waiting call alone.
    const uint64_t idleBefore = pc::GetIdleStats().idleCalls;
    const int64_t start = NowUs();
    const pc::Regs r = Call(FN_SEND_WAIT, 0, 'Z');
    EXPECT_EQ(r.AH() & STATUS_TIMEOUT, STATUS_TIMEOUT);
    EXPECT_GE(NowUs() - start, WAIT_TIMEOUT_US);
    EXPECT_LT(NowUs() - start, WAIT_TIMEOUT_US + 100'000);
    EXPECT_GT(pc::GetIdleStats().idleCalls, idleBefore) << "the wait idles";
    Far().SetWindow(4096);
    Run();
    EXPECT_EQ(Far().FarRead(), std::string(OUTPUT_BUFFER_SIZE, '.')) << "the byte was not queued";
}

TEST_F(FossilFixture, ReceiveWithWait) {
    Init();
    Far().FarWrite("k");
    Run();
    // All of AX is compared, so AH, where errors would be, must be 0 too.
    EXPECT_EQ(Call(FN_RECEIVE_WAIT).ax, 'k') << "waiting byte at once, no errors";

    int64_t start = NowUs();
    AtTime later(start + 3'000'000, [this] { Far().FarWrite("q"); });
    pc::Regs r = Call(FN_RECEIVE_WAIT);
    EXPECT_EQ(r.ax, 'q');
    EXPECT_GE(NowUs() - start, 3'000'000);

    start = NowUs();
    r = Call(FN_RECEIVE_WAIT);
    EXPECT_EQ(r.AH(), TIMEOUT_ANSWER);
    EXPECT_EQ(r.AH() & 0x07, 0x07);
    EXPECT_GE(NowUs() - start, WAIT_TIMEOUT_US);
}

TEST_F(FossilFixture, PeekLeavesTheByte) {
    Init();
    // 0xFFFF stands for an empty buffer; a waiting byte comes back with AH 0, so 0x0061 is 'a'.
    EXPECT_EQ(Call(FN_PEEK).ax, 0xFFFF);
    Far().FarWrite("ab");
    Run();
    EXPECT_EQ(Call(FN_PEEK).ax, 0x0061);
    EXPECT_EQ(Call(FN_PEEK).ax, 0x0061);
    EXPECT_EQ(Call(FN_RECEIVE_WAIT).AL(), 'a');
    EXPECT_EQ(Call(FN_PEEK).ax, 0x0062);
}

TEST_F(FossilFixture, BlockReadAndWrite) {
    Init();
    Far().FarWrite("hello world");
    Run();
    EXPECT_EQ(BufferCall(FN_BLOCK_READ, 5).ax, 5);
    EXPECT_EQ(ReadBuffer(5), "hello");
    // Asking for more than is there does not wait: of 11 bytes, 5 are gone and the 6 left are
    // returned.
    EXPECT_EQ(BufferCall(FN_BLOCK_READ, 100).ax, 6);
    EXPECT_EQ(ReadBuffer(6), " world");
    EXPECT_EQ(BufferCall(FN_BLOCK_READ, 100).ax, 0) << "nothing left";

    WriteBuffer("abcdef");
    EXPECT_EQ(BufferCall(FN_BLOCK_WRITE, 6).ax, 6);
    Run();
    EXPECT_EQ(Far().FarRead(), "abcdef");

    Far().SetWindow(0);
    // Leaves 4 bytes free, so of "abcdef", still in the caller's buffer from the write above, only
    // "abcd" is queued.
    SendAll(std::string(OUTPUT_BUFFER_SIZE - 4, '.'));
    EXPECT_EQ(BufferCall(FN_BLOCK_WRITE, 6).ax, 4) << "as much as there is room for";
    Far().SetWindow(4096);
    Run();
    EXPECT_EQ(Far().FarRead(), std::string(OUTPUT_BUFFER_SIZE - 4, '.') + "abcd");
}

// The buffer is read as a string move reads it: its offsets wrap inside
// the segment. Longer than a piece the FOSSIL copies at a time, and with the
// line held back part of the way, it still arrives whole and in order.
TEST_F(FossilFixture, BlockWriteReadsItsBufferAsAStringMoveDoes) {
    Init();
    constexpr uint16_t SEGMENT = 0x3000;
    const std::string bytes = Pattern(700);
    // 0xFF80 + 128 is 0x10000, the end of the segment, so the remaining 572 of the 700 bytes lie
    // from offset 0.
    pc::WriteBlock({SEGMENT, 0xFF80}, bytes.data(), 128);
    pc::WriteBlock({SEGMENT, 0x0000}, bytes.data() + 128, 572);
    // Segment 0x4000 starts where a copy that ran on without wrapping would read, linear 0x40000,
    // so such a copy would send "wrong".
    pc::WriteBlock({static_cast<uint16_t>(SEGMENT + 0x1000), 0x0000}, "wrong", 5);
    // The line takes 300 bytes at first, and the other 400 have to wait in the output buffer.
    Far().SetWindow(300);
    pc::Regs in;
    in.cx = 700;
    in.es = SEGMENT;
    in.di = 0xFF80;
    EXPECT_EQ(Call(FN_BLOCK_WRITE, 0, 0, in).ax, 700);
    Far().SetWindow(4096);
    Run();
    EXPECT_EQ(Far().FarRead(), bytes);
}

TEST_F(FossilFixture, PurgesEmptyEachBuffer) {
    Init();
    Far().SetWindow(0);
    SendAll("abc");
    Far().FarWrite("xyz");
    Run();
    Call(FN_PURGE_OUTPUT);
    EXPECT_EQ(LineStatus(), IDLE_STATUS | STATUS_DATA_READY) << "input kept";
    Call(FN_PURGE_INPUT);
    EXPECT_EQ(LineStatus(), IDLE_STATUS);
    // Fresh bytes in both directions show that the port still works and that nothing purged turns
    // up later.
    Far().SetWindow(4096);
    Far().FarWrite("1");
    SendAll("2");
    Run();
    EXPECT_EQ(Far().FarRead(), "2");
    EXPECT_EQ(ReceiveAll(), "1");
}

TEST_F(FossilFixture, DtrDropHangsUp) {
    Init();
    // An argument of 0 drops DTR and hangs up; 1 raises it again, which must not count as a second
    // hang-up.
    Call(FN_DTR, 0, 0);
    EXPECT_FALSE(Far().Dtr());
    EXPECT_EQ(Far().HangUps(), 1);
    Call(FN_DTR, 0, 1);
    EXPECT_TRUE(Far().Dtr());
    EXPECT_EQ(Far().HangUps(), 1);
}

TEST_F(FossilFixture, PortsKeepTheirOwnBuffersAndLines) {
    Init(0);
    Init(1);
    SendAll("zero", 0);
    SendAll("one", 1);
    Far(1).FarWrite("to one");
    Run();
    EXPECT_EQ(Far(0).FarRead(), "zero");
    EXPECT_EQ(Far(1).FarRead(), "one");
    EXPECT_EQ(ReceiveAll(0), "");
    EXPECT_EQ(ReceiveAll(1), "to one");
}

TEST_F(FossilFixture, NothingMovesOutsideInitialisation) {
    Far().FarWrite("early");
    Run();
    EXPECT_EQ(Far().ToPortPending(), 5u) << "the line keeps it";
    // Bytes sent before initialisation are kept, not lost: none reaches the line yet, and "x" goes
    // out after Init.
    SendAll("x");
    Run();
    EXPECT_EQ(Far().FarPending(), 0u);

    Init();
    Run();
    EXPECT_EQ(Far().FarRead(), "x");
    EXPECT_EQ(ReceiveAll(), "early");

    Call(FN_DEINIT);
    Far().FarWrite("late");
    Run();
    EXPECT_EQ(Far().ToPortPending(), 4u);
    EXPECT_TRUE(Far().Dtr()) << "de-initialising leaves DTR";
}

TEST_F(FossilFixture, ShutdownHandsOverWhatTheLineTakes) {
    Init();
    Far().SetWindow(0);
    SendAll("bye");
    // No Run comes between opening the window and shutting down, so Shutdown itself has to pass
    // the bytes on.
    Far().SetWindow(4096);
    pc::Shutdown();
    EXPECT_EQ(Far().FarRead(), "bye");
}

// PC_PACE paces what the FOSSIL's ports send and receive at their line
// rate, as it does the UARTs: 38400 bps 8N1 is 260.42 us a character.
TEST_F(FossilFixture, PacedPortsSendAndReceiveOneByteACharacterTime) {
    settings.pace = true;
    Reboot();
    Init();
    // Calls no longer move the clock on their own, so the samples fall exactly on their times.
    Clock().SetIdleStep(0);
    const int64_t start = NowUs();
    WriteBuffer(std::string(100, 'o'));
    EXPECT_EQ(BufferCall(FN_BLOCK_WRITE, 100).ax, 100) << "the buffer takes them at once";
    Far().FarWrite(std::string(100, 'i'));
    std::string out, in;
    struct Sample {
        int64_t atUs;
        std::size_t sent;      // by then: one leaves at the start of each character time
        std::size_t received;  // one has arrived at the end of each
    };
    // Ten characters take 2604.2 us, so at 2603 the tenth has left but is not yet wholly received:
    // 10 sent, 9 in. At 26042 all 100, which take 26041.7 us, are through.
    const Sample samples[] = {{0, 1, 0}, {2603, 10, 9}, {26042, 100, 100}};
    for (const Sample& s : samples) {
        Clock().Advance(start + s.atUs - NowUs());
        Run();
        out += Far().FarRead();
        in += ReceiveAll();
        EXPECT_EQ(out.size(), s.sent) << "sent by " << s.atUs << " us";
        EXPECT_EQ(in.size(), s.received) << "received by " << s.atUs << " us";
    }
    EXPECT_EQ(out, std::string(100, 'o'));
    EXPECT_EQ(in, std::string(100, 'i'));
}

// Bytes that waited in the host while the machine slept arrive from when the
// line got them, a character time apart: after a long wait they are all
// there at once, and the pace goes on from there.
TEST_F(FossilFixture, PacedInputThatWaitedArrivesFromWhenTheLineGotIt) {
    settings.pace = true;
    Reboot();
    Init();
    Clock().SetIdleStep(0);
    Far().FarWrite(std::string(10, 'a'));
    // Ten characters need only about 2.6 ms, so one second covers them all.
    Clock().Advance(1'000'000);
    Run();
    EXPECT_EQ(ReceiveAll(), std::string(10, 'a'));
    const int64_t start = NowUs();
    Far().FarWrite(std::string(10, 'b'));
    Run();
    EXPECT_EQ(ReceiveAll(), "") << "the wire was idle: the next byte takes a character time";
    // 261 us is just past one character time and well short of two, so a single b may arrive.
    Clock().Advance(start + 261 - NowUs());
    Run();
    EXPECT_EQ(ReceiveAll(), "b");
}

}  // namespace
}  // namespace fossil_testing
