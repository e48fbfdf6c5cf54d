// The FOSSIL driver's flow-control switches: the one flow call carries both
// kinds, and the toolkit's hardware flow reaches the line.

#include <gtest/gtest.h>

#include <string>

#include "comm/port_io.h"
#include "fossil_driver_fixture.h"

namespace comm::fossil_testing {
namespace {

// The toolkit's hardware flow options: RTS for receive, CTS for transmit.
constexpr uint16_t RTS_AND_CTS = 0x0A;

// The steps share one open port and build on each other, so their order matters: each switch must
// resend the other kind's current setting, because a single call sets both.
TEST_F(FossilDriverTest, FlowSwitchesSendBothKinds) {
    struct Step {
        const char* what;
        bool hardware;  // which switch
        bool enable;
        uint16_t options;
        uint8_t al;  // the flow call's AL
        uint8_t hwState, swState;
    };
    // In AL, 0x02 is hardware flow, 0x01 software transmit and 0x08 software receive. Software
    // option 0x02 becomes AL 0x01 and option 0x01 becomes 0x08. With hardware on, software both
    // ways gives 0x02 + 0x01 + 0x08 = 0x0B; hardware off then leaves 0x09. The extra 0x01 in a
    // hardware request is ignored.
    const Step steps[] = {
        {"hardware on", true, true, RTS_AND_CTS, 0x02, 1, 0},
        {"software both ways", false, true, 0x03, 0x0B, 1, 1},
        {"hardware off", true, false, 0, 0x09, 0, 1},
        {"software transmit side", false, true, 0x02, 0x01, 0, 1},
        {"hardware on again", true, true, RTS_AND_CTS | 0x01, 0x03, 1, 1},
        {"software receive side", false, true, 0x01, 0x0A, 1, 1},
        {"software off", false, false, 0, 0x02, 1, 0},
        {"hardware off again", true, false, 0, 0x00, 0, 0},
    };
    SerialPort* port = Open();
    for (const Step& step : steps) {
        Int14Spy spy;
        CommStatus = 4321;
        if (step.hardware) {
            DriverTable.ConfigureHardwareFlow(*port, step.enable, 4000, 500, step.options);
        } else {
            DriverTable.ConfigureSoftwareFlow(*port, step.enable, 4000, 500, step.options);
        }
        EXPECT_EQ(CommStatus, ST_OK) << step.what;
        const auto calls = spy.Of(FOSSIL_FN_FLOW_CONTROL);
        ASSERT_EQ(calls.size(), 1u) << step.what;
        EXPECT_EQ(calls[0].in.AL(), step.al) << step.what;
        EXPECT_EQ(DriverTable.HardwareFlowState(*port), step.hwState) << step.what;
        EXPECT_EQ(DriverTable.SoftwareFlowState(*port), step.swState) << step.what;
    }
}

TEST_F(FossilDriverTest, HardwareFlowNeedsBothLines) {
    SerialPort* port = Open();
    // No line, one line alone, and bits that name neither line: anything short of both 0x02 and
    // 0x08 is refused before the interrupt is reached.
    for (uint16_t options : {0x00, 0x02, 0x08, 0x05}) {
        Int14Spy spy;
        DriverTable.ConfigureHardwareFlow(*port, true, 4000, 500, options);
        EXPECT_EQ(CommStatus, ST_BAD_ARGUMENT) << "options " << options << ": reported without the marker";
        EXPECT_TRUE(spy.calls.empty()) << "options " << options;
        EXPECT_EQ(DriverTable.HardwareFlowState(*port), 0);
    }
}

TEST_F(FossilDriverTest, HardwareFlowReachesTheLine) {
    SerialPort* port = Open();
    EnableHardwareFlow(*port, 4000, 500, RTS_AND_CTS);
    ASSERT_EQ(CommStatus, ST_OK);
    Far().FarSetCts(false);
    // The resident driver still accepts the bytes while CTS is off; they wait in its output
    // buffer.
    PutAll(*port, "held");
    // Bytes move only at service points, so without this run the empty read would prove nothing.
    Run();
    EXPECT_EQ(Far().FarRead(), "");
    Far().FarSetCts(true);
    Run();
    EXPECT_EQ(Far().FarRead(), "held");
}

}  // namespace
}  // namespace comm::fossil_testing
