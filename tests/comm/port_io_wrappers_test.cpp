// The one-line wrappers: each must reach the right slot with its arguments
// in the right places, and keep what it is not asked to change.

#include "comm/port_io.h"
#include "port_io_fixture.h"

namespace comm::fake {
namespace {

bool AlwaysAbort() {
    return true;
}

TEST_F(PortIoTest, EachModemLineKeepsTheOther) {
    Open(true);
    struct Row {
        uint8_t before;
        bool rtsCall;  // SetRtsLine, else SetDtrLine
        bool on;
        uint8_t after;
    };
    // The driver's SetModemLines writes both lines at once, so a wrapper for one line must pass on
    // the present state of the other. From DTR and RTS both on, switching DTR off has to leave
    // RTS.
    const Row rows[] = {
        {0, false, true, MC_DTR},
        {MC_RTS, false, true, MC_DTR | MC_RTS},
        {MC_DTR | MC_RTS, false, false, MC_RTS},
        {MC_DTR, true, true, MC_DTR | MC_RTS},
        {MC_DTR | MC_RTS, true, false, MC_DTR},
        {0, true, false, 0},
    };
    for (const Row& r : rows) {
        Port().ModemControl = r.before;
        if (r.rtsCall)
            SetRtsLine(Port(), r.on);
        else
            SetDtrLine(Port(), r.on);
        EXPECT_EQ(Port().ModemControl, r.after)
            << "before=" << int(r.before) << (r.rtsCall ? " RTS " : " DTR ") << (r.on ? "on" : "off");
    }
}

TEST_F(PortIoTest, ModemStatusMaskedClearsOnlyOutsideTheMask) {
    Open(true);
    const uint8_t all = MS_DCD | MS_CTS | MS_DELTA_DCD | MS_DELTA_CTS;
    Port().ModemStatus = all;
    // The mask names the bits to keep, so this one clears the carrier delta alone. The value
    // returned still has all four bits.
    EXPECT_EQ(ModemStatusMasked(Port(), static_cast<uint8_t>(~MS_DELTA_DCD)), all)
        << "answers before clearing";
    EXPECT_EQ(Port().ModemStatus, MS_DCD | MS_CTS | MS_DELTA_CTS);

    EXPECT_TRUE(CarrierDetect(Port()));
    EXPECT_EQ(Port().ModemStatus, MS_DCD | MS_CTS | MS_DELTA_CTS) << "the carrier test keeps every bit";
    // Sets the carrier delta as well as dropping DCD, but the answer must follow DCD.
    Far().FarSetCarrier(false);
    EXPECT_FALSE(CarrierDetect(Port()));
}

TEST_F(PortIoTest, BufferCountsAndDiscards) {
    // The two sizes differ, so input and output counts that were mixed up would show.
    Open(true, 100, 50);
    // A stalled transmitter keeps the three bytes in the ring, which gives a room of 50 - 3 = 47.
    Port().TxPerPump = 0;
    Feed("12345");
    TxPutString(Port(), "abc");
    EXPECT_EQ(RxPending(Port()), 5);
    EXPECT_EQ(TxPending(Port()), 3);
    EXPECT_EQ(TxRoom(Port()), 47);
    EXPECT_FALSE(TransmitterEmpty(Port()));

    RxDiscard(Port());
    EXPECT_EQ(RxPending(Port()), 0);
    EXPECT_EQ(TxPending(Port()), 3) << "output is not input";
    TxDiscard(Port());
    EXPECT_EQ(TxPending(Port()), 0);
    EXPECT_TRUE(TransmitterEmpty(Port()));
}

TEST_F(PortIoTest, HardwareFlowLevelsReachTheDriverInOrder) {
    Open(true);
    // The levels are far apart, so passing them in the wrong order would fail. The fake stores
    // them unchecked, even though they exceed its 512-byte ring, and 0x0A sets receive bits, which
    // makes the flow state 1.
    EnableHardwareFlow(Port(), 4000, 500, 0x0A);
    EXPECT_EQ(Port().HwStopLevel, 4000);
    EXPECT_EQ(Port().HwStartLevel, 500);
    EXPECT_EQ(DriverTable.HardwareFlowState(Port()), 1);
}

TEST_F(PortIoTest, OptionSettersLeaveTheDriversBitAlone) {
    Open(true);
    Port().Options = DEFAULT_PORT_OPTIONS;
    // The driver's bit is passed along with an ordinary one: only the ordinary one may take
    // effect, here and in the clearing call below.
    SetPortOption(Port(), OPT_DRIVER_PRIVATE | OPT_IGNORE_CASE);
    EXPECT_EQ(Port().Options, DEFAULT_PORT_OPTIONS | OPT_IGNORE_CASE);

    Port().Options = DEFAULT_PORT_OPTIONS | OPT_DRIVER_PRIVATE;
    ClearPortOption(Port(), OPT_DRIVER_PRIVATE | OPT_ACCEPT_PARTIAL);
    EXPECT_EQ(Port().Options, (DEFAULT_PORT_OPTIONS & ~OPT_ACCEPT_PARTIAL) | OPT_DRIVER_PRIVATE);

    // The answer is true only if every bit asked for is set. OPT_ACCEPT_PARTIAL was cleared just
    // above, so the second question fails although its other bit is on.
    EXPECT_TRUE(PortOptionSet(Port(), OPT_KEEP_DELIMITER | OPT_NO_ROOM_CHECK));
    EXPECT_FALSE(PortOptionSet(Port(), OPT_KEEP_DELIMITER | OPT_ACCEPT_PARTIAL)) << "all bits asked for";
}

TEST_F(PortIoTest, AbortCheckCanBeSetAndPutBack) {
    Open(true);
    TickTimer timer;
    // About 55 seconds, so the timer cannot end the wait during this test and only the abort check
    // can.
    SetTimer(timer, 1000);
    SetAbortCheck(Port(), &AlwaysAbort);
    EXPECT_TRUE(WaitEnded(Port(), timer));
    EXPECT_EQ(CommStatus, ST_USER_ABORT) << "stored plain while waiting";

    SetAbortCheck(Port(), nullptr);
    // Removes the abort status, so the last check shows that an unfinished wait leaves CommStatus
    // alone.
    CommStatus = 0;
    EXPECT_FALSE(WaitEnded(Port(), timer));
    EXPECT_EQ(CommStatus, 0);
}

}  // namespace
}  // namespace comm::fake
