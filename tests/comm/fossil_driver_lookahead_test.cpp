// The FOSSIL driver's look-ahead ring: bytes moved from the resident driver
// by block reads so that they can be looked at before they are taken.

#include <gtest/gtest.h>

#include <string>

#include "comm/port_io.h"
#include "fossil_driver_fixture.h"

namespace comm::fossil_testing {
namespace {

// Tests peeking and taking when the driver keeps its own ring in front of the resident driver's
// buffer. The private option has to be in FossilDriver.OpenOptions before the open, since the ring
// is allocated there. A peek first moves waiting bytes into the ring by block read; takes then
// empty the ring before asking the resident driver. Pending counts and flushes must therefore
// cover both places.
class FossilLookaheadTest : public FossilDriverTest {
protected:
    SerialPort* OpenWithRing() {
        FossilDriver.OpenOptions |= OPT_DRIVER_PRIVATE;
        SerialPort* port = Open();
        EXPECT_TRUE(port->Options & OPT_DRIVER_PRIVATE);
        EXPECT_EQ(port->InEnd, FOSSIL_LOOKAHEAD_SIZE);
        return port;
    }
    static std::string Bytes(std::size_t n, int seed = 0) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += static_cast<char>((i * 13 + seed) & 0xFF);
        return s;
    }
};

TEST_F(FossilLookaheadTest, PeekAtAnyDepthThenTakeInOrder) {
    SerialPort* port = OpenWithRing();
    Feed("abcdef");
    uint8_t ch = 0;
    DriverTable.RxPeek(*port, ch, 3);
    EXPECT_EQ(CommStatus, ST_OK);
    EXPECT_EQ(ch, 'c');
    // The peek moved all six bytes, not just the three it needed.
    EXPECT_EQ(port->InCount, 6) << "moved into the ring by block read";
    EXPECT_EQ(RxPending(*port), 6) << "ring bytes count as waiting input";
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(ch, 'a');
    // Depth counts from the next untaken byte: with 'a' gone, "bcdef" is left and the fifth is
    // 'f'.
    DriverTable.RxPeek(*port, ch, 5);
    EXPECT_EQ(ch, 'f');
    EXPECT_TRUE(DriverTable.RxReady(*port)) << "the ring holds bytes the resident driver no longer has";
    EXPECT_EQ(TakeAll(*port), "bcdef");
}

TEST_F(FossilLookaheadTest, PeekRefusals) {
    SerialPort* port = OpenWithRing();
    Feed("xy");
    struct Row {
        uint16_t n;
        uint16_t status;
    };
    // Depth 3 is valid but only two bytes wait, so it reports an empty port; 0 and one past the
    // ring size are refused as depths.
    const Row rows[] = {{3, 12922}, {0, 18904}, {FOSSIL_LOOKAHEAD_SIZE + 1, 18904}};
    for (const Row& row : rows) {
        uint8_t ch = 0;
        DriverTable.RxPeek(*port, ch, row.n);
        EXPECT_EQ(CommStatus, row.status) << "depth " << row.n;
        EXPECT_EQ(ch, 0xFF) << "depth " << row.n;
    }
    uint8_t ch = 0;
    DriverTable.RxTake(*port, ch);
    DriverTable.RxTake(*port, ch);
    DriverTable.RxTake(*port, ch);
    EXPECT_EQ(CommStatus, 12922) << "an empty ring and nothing in the resident driver";
}

TEST_F(FossilLookaheadTest, RingWrapsAndFillsToItsSize) {
    SerialPort* port = OpenWithRing();
    // Move the ring's positions near its end first.
    const std::string first = Bytes(1000);
    Feed(first);
    uint8_t ch = 0;
    DriverTable.RxPeek(*port, ch, 1000);
    EXPECT_EQ(ch, static_cast<uint8_t>(first[999]));
    EXPECT_EQ(TakeAll(*port), first);

    // More than the ring holds: it fills to 1024 across its end, the rest
    // stays with the resident driver.
    const std::string second = Bytes(1100, 7);
    // The resident driver's input buffer holds 1024 bytes, so 1100 cannot be sent in one go; the
    // peek in between moves the first 1000 into the ring and makes room.
    Far().FarWrite(second.substr(0, 1000));
    Run();
    DriverTable.RxPeek(*port, ch, 1000);
    Far().FarWrite(second.substr(1000));
    Run();
    DriverTable.RxPeek(*port, ch, 1024);
    EXPECT_EQ(CommStatus, ST_OK);
    EXPECT_EQ(ch, static_cast<uint8_t>(second[1023]));
    EXPECT_EQ(port->InCount, 1024);
    // The ring took 24 of the last 100 bytes, leaving 76 in the resident driver: 1024 + 76 = 1100.
    EXPECT_EQ(RxPending(*port), 1100);
    EXPECT_EQ(TakeAll(*port), second);
}

TEST_F(FossilLookaheadTest, FlushEmptiesTheRing) {
    SerialPort* port = OpenWithRing();
    Feed("old");
    uint8_t ch = 0;
    DriverTable.RxPeek(*port, ch, 2);
    // All of the old input now sits in the ring, so purging the resident driver alone would not
    // remove it.
    ASSERT_EQ(port->InCount, 3);
    RxDiscard(*port);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_FALSE(DriverTable.RxReady(*port));
    Feed("new");
    EXPECT_EQ(TakeAll(*port), "new");
}

TEST_F(FossilLookaheadTest, RingAllocationFailureClosesThePort) {
    FossilDriver.OpenOptions |= OPT_DRIVER_PRIVATE;
    // A count of 2 lets the port record through and fails the ring. The fixture's block count at
    // teardown then shows that the record was released.
    FailAllocationAfter(2);
    SerialPort* port = nullptr;
    DriverTable.OpenPort(port, PORT0, 5000, 5000);
    EXPECT_EQ(CommStatus, ST_NO_MEMORY);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortRegistry.Slot(FOSSIL_SLOT_FIRST), nullptr);
}

}  // namespace
}  // namespace comm::fossil_testing
