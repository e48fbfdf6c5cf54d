// The resident FOSSIL's flow control, driven from the far end of a loopback
// line: CTS holding output, RTS holding the far end, XOFF and XON both ways.

#include <gtest/gtest.h>

#include <string>

#include "tests/pc/fossil/fixture.h"

namespace fossil_testing {
namespace {

// Opens port 0 on a freshly booted machine, then plays both sides: the program through interrupt
// 14h calls and the far end through the loopback line. A test picks a flow control mode with
// FN_FLOW_CONTROL, makes one side stop or fill up, and checks what the other side sees. Run()
// idles the machine so that far-end bytes and signals take effect; where a check follows a call
// with no Run() between, the call itself must have done the work.
class FossilFlowTest : public FossilFixture {
protected:
    void SetUp() override {
        FossilFixture::SetUp();
        Init();
    }
    // Takes bytes through function 02h until `left` remain.
    static std::string TakeUntil(uint16_t left) {
        std::string out;
        for (;;) {
            BufferCall(FN_INFORMATION, INFO_BLOCK_SIZE);
            // Size less free space is what is still held: 1024 with 1019 free means 5 bytes. Since
            // the loop goes on only above `left`, the waiting receive below always has a byte to
            // take.
            if (INPUT_BUFFER_SIZE - BufferWord(INFO_INPUT_FREE) <= left) return out;
            out += static_cast<char>(Call(FN_RECEIVE_WAIT).AL());
        }
    }
};

TEST_F(FossilFlowTest, CtsHoldsOutputOnlyWithCtsRtsFlow) {
    Far().FarSetCts(false);
    SendAll("free");
    Run();
    EXPECT_EQ(Far().FarRead(), "free") << "no flow control: CTS is not looked at";

    Call(FN_FLOW_CONTROL, 0, FLOW_CTS_RTS);
    SendAll("held");
    Run();
    EXPECT_EQ(Far().FarRead(), "");
    // The bytes are kept in the FOSSIL's output buffer, not dropped.
    EXPECT_EQ(LineStatus() & STATUS_OUTPUT_EMPTY, 0);
    Far().FarSetCts(true);
    Run();
    EXPECT_EQ(Far().FarRead(), "held");

    Far().FarSetCts(false);
    SendAll("after");
    Call(FN_FLOW_CONTROL, 0, 0);
    EXPECT_EQ(Far().FarRead(), "after") << "turning flow control off lets output go";
}

TEST_F(FossilFlowTest, RtsHoldsTheFarEndBetweenTheLevels) {
    Call(FN_FLOW_CONTROL, 0, FLOW_CTS_RTS);
    std::string sent;
    // 7 is odd, so 256 bytes in a row all differ and a lost or swapped one shows.
    for (int i = 0; i < INPUT_BUFFER_SIZE; ++i)
        sent += static_cast<char>(i * 7);
    Far().FarWrite(sent.substr(0, RECEIVE_STOP_LEVEL - 1));
    Run();
    EXPECT_TRUE(Far().Rts()) << "below the stop level";
    Far().FarWrite(sent.substr(RECEIVE_STOP_LEVEL - 1));
    Run();
    EXPECT_FALSE(Far().Rts()) << "at the stop level";

    // Leaves one byte too many, so the next TakeUntil takes exactly one and pins the level to the
    // byte.
    std::string got = TakeUntil(RECEIVE_START_LEVEL + 1);
    EXPECT_FALSE(Far().Rts()) << "still above the start level";
    got += TakeUntil(RECEIVE_START_LEVEL);
    EXPECT_TRUE(Far().Rts()) << "at the start level";
    got += ReceiveAll();
    EXPECT_EQ(got, sent);

    Far().FarWrite(sent);
    Run();
    // Without RTS down here, the last check would pass for nothing.
    ASSERT_FALSE(Far().Rts());
    Call(FN_FLOW_CONTROL, 0, 0);
    EXPECT_TRUE(Far().Rts()) << "turning flow control off lets the far end go";
}

TEST_F(FossilFlowTest, XoffFromTheFarEndHoldsOutputUntilXon) {
    Call(FN_FLOW_CONTROL, 0, FLOW_XON_TRANSMIT);
    Far().FarWrite(std::string(1, XOFF_CHAR));
    Run();
    SendAll("abc");
    Run();
    EXPECT_EQ(Far().FarRead(), "");
    Far().FarWrite(std::string(1, XON_CHAR));
    Run();
    EXPECT_EQ(Far().FarRead(), "abc");
    EXPECT_EQ(ReceiveAll(), "") << "XOFF and XON are not input";

    Call(FN_FLOW_CONTROL, 0, 0);
    Far().FarWrite(std::string(1, XOFF_CHAR));
    Run();
    SendAll("d");
    Run();
    EXPECT_EQ(Far().FarRead(), "d");
    EXPECT_EQ(ReceiveAll(), std::string(1, XOFF_CHAR)) << "without flow control they are data";
}

TEST_F(FossilFlowTest, XoffWhenInputFillsAndXonWhenItDrains) {
    Call(FN_FLOW_CONTROL, 0, FLOW_XON_RECEIVE);
    Far().FarWrite(std::string(RECEIVE_STOP_LEVEL + 10, 'i'));
    Run();
    EXPECT_EQ(Far().FarRead(), std::string(1, XOFF_CHAR)) << "one XOFF";
    TakeUntil(RECEIVE_START_LEVEL + 1);
    EXPECT_EQ(Far().FarRead(), "");
    TakeUntil(RECEIVE_START_LEVEL);
    EXPECT_EQ(Far().FarRead(), std::string(1, XON_CHAR));

    // XOFF goes ahead of output the far end holds with its own XOFF.
    Call(FN_FLOW_CONTROL, 0, FLOW_XON_RECEIVE | FLOW_XON_TRANSMIT);
    Far().FarWrite(std::string(1, XOFF_CHAR));
    Run();
    SendAll("out");
    // RECEIVE_START_LEVEL bytes of 'i' are still unread, so these take the input past the stop
    // level again.
    Far().FarWrite(std::string(RECEIVE_STOP_LEVEL, 'j'));
    Run();
    EXPECT_EQ(Far().FarRead(), std::string(1, XOFF_CHAR));
    Call(FN_FLOW_CONTROL, 0, 0);
    EXPECT_EQ(Far().FarRead(), std::string(1, XON_CHAR) + "out") << "off: XON, then the held output";
}

}  // namespace
}  // namespace fossil_testing
