// The port-level routines over the FOSSIL driver, which has no look-ahead
// (CanPeek false): the string readers go byte by byte, block writes go
// through TxPut, draining has nothing to wait for.

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "comm/port_io.h"
#include "fossil_driver_fixture.h"

namespace comm::fossil_testing {
namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint16_t TICKS = 18;

class FossilPortIoTest : public FossilDriverTest {
protected:
    void SetUp() override {
        FossilDriverTest::SetUp();
        port_ = Open();
    }
    SerialPort& P() { return *port_; }
    SerialPort* port_ = nullptr;
};

TEST_F(FossilPortIoTest, ReadDelimitedByteByByte) {
    struct Row {
        const char* what;
        std::string input;
        uint16_t setOptions, clearOptions;
        uint8_t maxLen;
        DelimiterSet delimiters;
        std::string expected;
        std::string left;
    };
    // Delimiters are kept by default: only the second row clears that option, so the fourth, which
    // looks for 'G', still returns the 'g' it stopped at. A maxLen of 0 sets no limit here, while
    // 3 stops after "ABC" with no delimiter seen.
    const Row rows[] = {
        {"delimiter kept", "OK\r\n", 0, 0, 0, {CR, LF}, "OK\r", "\n"},
        {"delimiter dropped", "OK\r\n", 0, OPT_KEEP_DELIMITER, 0, {CR, LF}, "OK", "\n"},
        {"length limit", "ABCD", 0, 0, 3, {CR}, "ABC", "D"},
        {"case ignored", "xyzgq", OPT_IGNORE_CASE, 0, 0, {'G'}, "xyzg", "q"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetPortOption(P(), row.setOptions);
        ClearPortOption(P(), row.clearOptions);
        Feed(row.input);
        base::Text str;
        ReadDelimited(P(), str, row.maxLen, row.delimiters, TICKS);
        EXPECT_EQ(CommStatus, ST_OK);
        EXPECT_EQ(str.Str(), row.expected);
        EXPECT_EQ(TakeAll(P()), row.left);
        // Undoes the row by swapping set and clear, which restores the port only while rows set
        // options that were off and clear options that were on.
        ClearPortOption(P(), row.setOptions);
        SetPortOption(P(), row.clearOptions);
    }
}

TEST_F(FossilPortIoTest, ReadDelimitedKeepsWhatArrivedBeforeTheTimeOut) {
    Feed("AB");
    base::Text str;
    ReadDelimited(P(), str, 0, {CR}, TICKS);
    EXPECT_TRUE(StatusIs(CommStatus, ST_TIMEOUT)) << CommStatus;
    EXPECT_EQ(str.Str(), "AB");
}

TEST_F(FossilPortIoTest, ReadDelimitedNowWithoutLookahead) {
    EXPECT_FALSE(DelimiterPending(P(), 0, {CR}));
    EXPECT_EQ(CommStatus, 18910);

    ClearPortOption(P(), OPT_ACCEPT_PARTIAL);
    Feed("OK\r\n");
    base::Text str;
    ReadDelimitedNow(P(), str, 0, {CR});
    EXPECT_EQ(CommStatus, ST_OK) << "no look-ahead test first: it reads what is there";
    EXPECT_EQ(str.Str(), "OK\r");
    // Just the LF is left for this call. It is taken, no CR follows, and the call ends in an error
    // with the byte still in str; the "OK\r" of the first call is gone, so the text starts afresh.
    ReadDelimitedNow(P(), str, 0, {CR});
    EXPECT_EQ(CommStatus, 12924) << "ran out after the LF";
    EXPECT_EQ(str.Str(), "\n");
}

TEST_F(FossilPortIoTest, WaitForString) {
    Feed("xABABCyz");
    // After "AB" comes an A where C was needed; that A counts as the first letter of a new try,
    // which "BC" completes.
    WaitForString(P(), base::Text("ABC"), TICKS);
    EXPECT_EQ(CommStatus, ST_OK);
    EXPECT_EQ(TakeAll(P()), "yz") << "reading stopped at the match";

    Feed("AAAB");
    const int64_t start = NowUs();
    // Two A's match and the third does not fit the B. After restarting with that one A, the B is
    // compared with the second A and fails, so the time runs out.
    WaitForString(P(), base::Text("AAB"), TICKS);
    EXPECT_EQ(CommStatus, 12923) << "the restart keeps one byte of the partial match";
    // 18 timer ticks of about 55 ms make 0.99 s; the bound is lower because the first tick may be
    // partly over at the start.
    EXPECT_GE(NowUs() - start, 900'000);
}

// TxPutSome goes in block writes through the transfer area, a piece of its
// size at a time, and stops where the resident driver's buffer is full.
TEST_F(FossilPortIoTest, TxPutSomeWritesBlocksWhileTheBufferTakesThem) {
    std::string bytes;
    // The cycle of 26 letters makes the pieces start differently, with 'a', 'y' and 'w' at offsets
    // 0, 128 and 256, so a swapped or repeated piece changes the text.
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>('a' + i % 26);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    {
        Int14Spy spy;
        EXPECT_EQ(TxPutSome(P(), data, 300), 300);
        EXPECT_EQ(CommStatus, ST_OK);
        std::vector<uint16_t> pieces;
        for (const Int14Call& c : spy.Of(FOSSIL_FN_BLOCK_WRITE))
            pieces.push_back(c.in.cx);
        EXPECT_EQ(pieces, (std::vector<uint16_t>{128, 128, 44}));
        EXPECT_EQ(spy.calls.size(), 3u) << "nothing but the block writes";
    }
    Run();
    EXPECT_EQ(Far().FarRead(), bytes);

    // The far end takes nothing: the resident driver's buffer fills.
    Far().SetWindow(0);
    uint32_t taken = 0;
    // Offers 30,000 bytes to fill the buffer; the last accepted call may come back short, so the
    // returned counts are added up.
    for (int i = 0; i < 100; ++i)
        taken += TxPutSome(P(), data, 300);
    EXPECT_EQ(CommStatus, ST_OK) << "a full buffer is no error here";
    EXPECT_EQ(TxPutSome(P(), data, 300), 0);
    Far().SetWindow(1 << 20);
    Run();
    EXPECT_EQ(Far().FarRead().size(), taken) << "every byte taken goes, none more";
}

TEST_F(FossilPortIoTest, WritersGoThroughTxPut) {
    Int14Spy spy;
    TxPutString(P(), "string ");
    EXPECT_EQ(CommStatus, ST_OK);
    const std::string block = "and a block";
    uint16_t written = 0;
    TxPutBlock(P(), reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint16_t>(block.size()),
               written);
    EXPECT_EQ(CommStatus, ST_OK);
    EXPECT_EQ(written, block.size());
    // One call per byte: 7 for "string " and 11 for the block make 18.
    EXPECT_EQ(spy.Of(FOSSIL_FN_SEND_WAIT).size(), 7 + block.size());
    const int64_t start = NowUs();
    TxDrain(P(), TICKS);
    EXPECT_EQ(CommStatus, ST_OK);
    EXPECT_LT(NowUs() - start, 10'000) << "nothing of this driver's to drain";
    Run();
    EXPECT_EQ(Far().FarRead(), "string and a block");
}

}  // namespace
}  // namespace comm::fossil_testing
