// The writers and the output drain.

#include "comm/port_io.h"
#include "pc/core/cpu.h"
#include "port_io_fixture.h"

namespace comm::fake {
namespace {

// An empty subclass gives the tests below a suite name of their own, so the instantiation at the
// end of the file applies to them alone and to no other test built on PortIoBothKinds.
class WriteBothKinds : public PortIoBothKinds {};

// Length of one timer tick in microseconds, about 54925, so the two-tick limit used in the drain
// test comes to 109850 once truncated.
constexpr double TICK_US = 1e6 * 92 / 1675;

bool AlwaysAbort() {
    return true;
}

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// 300 bytes against 200 free: refused whole, or sent as far as they fit.
TEST_F(PortIoTest, TxPutStringWithAndWithoutTheRoomCheck) {
    struct Row {
        const char* name;
        uint16_t options;
        std::size_t sent;
    };
    // Both rows report the same code, so what reaches TxPut is all that tells them apart. Masking
    // OPT_NO_ROOM_CHECK out of the defaults is what switches the check on for the first row.
    for (const Row& r : {Row{"room checked", DEFAULT_PORT_OPTIONS & ~OPT_NO_ROOM_CHECK, 0},
                         Row{"no room check", DEFAULT_PORT_OPTIONS, 200}}) {
        Open(true, 512, 512);
        // With nothing leaving the ring, the 312 filler bytes stay put and the room is exactly 512
        // - 312 = 200 when the second string is written.
        Port().TxPerPump = 0;
        TxPutString(Port(), std::string(312, 'p'));
        ASSERT_EQ(TxRoom(Port()), 200);
        // Forgets the filler, so that Put afterwards holds only what the 300-byte string
        // contributed.
        Port().Put.clear();

        Port().Options = r.options;
        TxPutString(Port(), std::string(300, 'q'));
        EXPECT_EQ(CommStatus, 12921) << r.name;
        EXPECT_EQ(Port().Put, std::string(r.sent, 'q')) << r.name;
    }
}

TEST_P(WriteBothKinds, ZeroLengthBlocksAreRefused) {
    const uint8_t byte = 'x';
    // Starts at a nonzero value so that the 0 expected below can only come from the call itself;
    // it is set again before the second writer for the same reason.
    uint16_t written = 7;
    PutBlock(Port(), &byte, 0, written);
    EXPECT_EQ(CommStatus, 18904);
    EXPECT_EQ(written, 0);
    written = 7;
    TxPutBlock(Port(), &byte, 0, written);
    EXPECT_EQ(CommStatus, 18904);
    EXPECT_EQ(written, 0);
}

TEST_P(WriteBothKinds, PutBlockGoesByteByByte) {
    const auto block = Bytes("hello");
    uint16_t written = 0;
    PutBlock(Port(), block.data(), 5, written);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(Port().Put, "hello");
}

// Copied into the ring in two pieces where it wraps, with interrupts off
// for the copy and the kick; TxPut is not used at all.
TEST_F(PortIoTest, TxPutBlockCopiesIntoTheRingAcrossItsEnd) {
    Open(true, 64, 16);
    // Ten bytes sent and drained leave the 16-byte ring empty with its head at 10, so the next
    // block has to wrap.
    TxPutString(Port(), "0123456789");
    pc::Idle();
    ASSERT_EQ(Port().OutCount, 0);
    ASSERT_EQ(Port().OutHead, 10);
    // Discards the ten bytes at the far end, otherwise they would come in front of the block in
    // the last check.
    Far().FarRead();
    Port().Put.clear();

    // Held, so the ring can be seen before the transmitter takes the bytes
    // (turning interrupts back on is a service point).
    Port().TxPerPump = 0;
    const bool interruptsBefore = pc::InterruptsEnabled();
    const auto block = Bytes("abcdefghijkl");
    uint16_t written = 0;
    TxPutBlock(Port(), block.data(), 12, written);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(written, 12);
    EXPECT_EQ(Port().OutCount, 12);
    // Six bytes fill positions 10 to 15 and the other six go to 0 to 5, so the head ends at (10 +
    // 12) mod 16 = 6.
    EXPECT_EQ(Port().OutHead, 6);
    EXPECT_EQ(Port().Kicks, 1);
    EXPECT_FALSE(Port().KickedWithInterruptsOn);
    EXPECT_EQ(pc::InterruptsEnabled(), interruptsBefore);
    EXPECT_EQ(Port().Put, "") << "no byte went through TxPut";

    Port().TxPerPump = SIZE_MAX;
    pc::Idle();
    EXPECT_EQ(Far().FarRead(), "abcdefghijkl");
}

TEST_F(PortIoTest, TxPutBlockWithAndWithoutTheRoomCheck) {
    struct Row {
        const char* name;
        uint16_t options;
        uint16_t written;
    };
    // Ten bytes wait in a 16-byte ring, leaving room for 6 of the 8: the checked write takes none
    // of them, the unchecked one takes 6 and fills the ring.
    for (const Row& r : {Row{"room checked", DEFAULT_PORT_OPTIONS & ~OPT_NO_ROOM_CHECK, 0},
                         Row{"no room check", DEFAULT_PORT_OPTIONS, 6}}) {
        Open(true, 64, 16);
        Port().TxPerPump = 0;
        TxPutString(Port(), "0123456789");
        Port().Options = r.options;
        const auto block = Bytes("abcdefgh");
        uint16_t written = 99;
        TxPutBlock(Port(), block.data(), 8, written);
        EXPECT_EQ(CommStatus, 12921) << r.name << ": a block cut short is reported";
        EXPECT_EQ(written, r.written) << r.name;
        EXPECT_EQ(Port().OutCount, 10 + r.written) << r.name;
        Port().TxPerPump = SIZE_MAX;
        pc::Idle();
        // The count argument keeps the first r.written letters, so the refused row expects the ten
        // digits alone.
        EXPECT_EQ(Far().FarRead(), "0123456789" + std::string("abcdef", r.written)) << r.name;
    }
}

TEST_F(PortIoTest, TxPutBlockWithoutLookAheadUsesTxPut) {
    Open(false);
    const auto block = Bytes("abc");
    uint16_t written = 0;
    TxPutBlock(Port(), block.data(), 3, written);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(Port().Put, "abc");
    EXPECT_EQ(Port().Kicks, 0);
}

// As much as the output has room for, in order, and nothing reported for
// the rest: with a ring in one copy, without one through TxPut while the
// driver says it is ready.
TEST_F(PortIoTest, TxPutSomeTakesWhatFitsAndReportsNothing) {
    struct Row {
        bool canPeek;
        const char* queued;  // already waiting in a 16-byte ring
        uint16_t taken;
    };
    // The ring rows have 16, 6 and 0 bytes free for a block of 8, hence 8, 6 and 0 taken; the last
    // row has no ring.
    for (const Row& r : {Row{true, "", 8}, Row{true, "0123456789", 6}, Row{true, "0123456789ABCDEF", 0},
                         Row{false, "", 8}}) {
        Open(r.canPeek, 64, 16);
        Port().TxPerPump = 0;
        TxPutString(Port(), r.queued);
        Port().Put.clear();
        const auto block = Bytes("abcdefgh");
        EXPECT_EQ(TxPutSome(Port(), block.data(), 8), r.taken) << r.queued;
        EXPECT_EQ(CommStatus, 0) << r.queued;
        EXPECT_EQ(Port().Put, r.canPeek ? "" : "abcdefgh") << "TxPut only without a ring";
        Port().TxPerPump = SIZE_MAX;
        pc::Idle();
        EXPECT_EQ(Far().FarRead(), r.queued + std::string("abcdefgh", r.taken)) << r.queued;
    }
}

TEST_F(PortIoTest, TxDrainWaitsForTheRingToEmpty) {
    Open(true);
    // One byte leaves per pump, so the ring needs many service points to empty and the drain
    // really has to wait.
    Port().TxPerPump = 1;
    TxPutString(Port(), std::string(20, 'z'));
    int64_t start = NowUs();
    TxDrain(Port(), 5);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(Port().OutCount, 0);
    EXPECT_EQ(Far().FarRead(), std::string(20, 'z'));
    // Five ticks are about 274600 microseconds, so finishing below 25000 shows that the empty ring
    // ended the wait and not the limit.
    EXPECT_LT(NowUs() - start, 25000) << "it returns as soon as the ring is empty";

    start = NowUs();
    TxDrain(Port(), 5);
    EXPECT_LE(NowUs() - start, 1000) << "nothing to drain: one clock read and no wait";

    Port().TxPerPump = 0;
    TxPutString(Port(), "stuck");
    start = NowUs();
    TxDrain(Port(), 2);
    EXPECT_EQ(CommStatus, 12923);
    EXPECT_GE(NowUs() - start, static_cast<int64_t>(2 * TICK_US));
    // A drain that times out leaves the unsent bytes in the ring, which also gives the abort case
    // below something to wait for.
    EXPECT_EQ(Port().OutCount, 5);

    SetAbortCheck(Port(), &AlwaysAbort);
    // The limit is about 55 seconds of ticks and the output is still held, so the abort check is
    // what ends this wait, with its own code instead of the timeout's.
    TxDrain(Port(), 1000);
    EXPECT_EQ(CommStatus, 12926);
}

INSTANTIATE_TEST_SUITE_P(Drivers, WriteBothKinds, ::testing::Bool(), KindName);

}  // namespace
}  // namespace comm::fake
