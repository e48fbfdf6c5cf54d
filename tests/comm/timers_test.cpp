#include <gtest/gtest.h>

#include "comm/timers.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "support.h"

namespace comm {
namespace {

TEST(TimerArithmetic, ConvertsBetweenTicksAndSeconds) {
    struct Row {
        int32_t ticks;
        int32_t secs;
    };
    // Rounded to the nearest second: 9 ticks are 0.49 s, 10 ticks 0.55 s.
    for (const Row& r : {Row{182, 10}, Row{0, 0}, Row{9, 0}, Row{10, 1}, Row{1573040, 86400},
                         // The product overflows 32 bits here; the answer must not.
                         Row{100000000, 5492537}})
        EXPECT_EQ(TicksToSecs(r.ticks), r.secs) << "ticks=" << r.ticks;
    for (const Row& r : {Row{1092, 60}, Row{182, 10}, Row{0, 0}, Row{1573043, 86400}})
        EXPECT_EQ(SecsToTicks(r.secs), r.ticks) << "secs=" << r.secs;
    EXPECT_EQ(SecsToTicks(2000000000), INT32_MAX) << "saturates instead of wrapping";
}

TEST(TimerArithmetic, ExpiryAndElapsedAcrossMidnight) {
    struct Row {
        int32_t start, duration, now;
        bool expired;
        int32_t elapsed;
    };
    const Row rows[] = {
        {1000, 10, 1000, false, 0},
        {1000, 10, 1010, false, 10},  // expiry is strictly after Start + duration
        {1000, 10, 1011, true, 11},
        {1573000, 100, 1573039, false, 39},
        {1573000, 100, 59, false, 99},  // the count wrapped at midnight
        {1573000, 100, 60, false, 100},
        {1573000, 100, 61, true, 101},
        {1573000, 30, 1573031, true, 31},  // runs out before midnight
        {1573000, 30, 5, true, 45},        // ... and stays out after it
        {500, -1, 500, true, 0},           // a negative duration is over at once
    };
    for (const Row& r : rows) {
        TickTimer t;
        SetTimerAt(t, r.duration, r.start);
        EXPECT_EQ(TimerExpiredAt(t, r.now), r.expired)
            << "start=" << r.start << " duration=" << r.duration << " now=" << r.now;
        EXPECT_EQ(ElapsedTicksAt(t, r.now), r.elapsed)
            << "start=" << r.start << " duration=" << r.duration << " now=" << r.now;
    }
}

TEST(TimerArithmetic, DurationIsCappedAtOneDay) {
    TickTimer t;
    SetTimerAt(t, 2000000, 700);
    EXPECT_EQ(t.Start, 700);
    EXPECT_EQ(t.Expire, 700 + 1573040);
}

class TimerMachineTest : public testing_support::SimulatedMachine {
protected:
    // Puts the clock in the middle of BIOS tick `tick` of the fixture's day
    // (or of the next day), so the millisecond an idle call adds stays
    // inside it.
    void SetTick(int64_t tick, int dayOffset = 0) {
        const int64_t dayStart = dayStart_ + dayOffset * pc::MICROSECONDS_PER_DAY;
        Clock().SetUs(dayStart + (2 * tick + 1) * pc::MICROSECONDS_PER_DAY / (2 * int64_t{TICKS_PER_DAY}));
    }
    void SetUp() override {
        SimulatedMachine::SetUp();
        const int64_t now = Clock().LocalNowUs();
        dayStart_ = now - now % pc::MICROSECONDS_PER_DAY;
    }
    int64_t dayStart_ = 0;
};

TEST_F(TimerMachineTest, ReadsTheBiosTickCountAcrossMidnight) {
    SetTick(1573000);
    TickTimer t;
    SetTimer(t, 100);
    EXPECT_EQ(t.Start, 1573000);
    SetTick(1573039);
    EXPECT_FALSE(TimerExpired(t));
    SetTick(59, 1);
    EXPECT_FALSE(TimerExpired(t));
    EXPECT_EQ(ElapsedTicks(t), 99);
    SetTick(61, 1);
    EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TimerMachineTest, SetTimerCapsItsDuration) {
    SetTick(1000);
    TickTimer t;
    SetTimer(t, 2000000);
    EXPECT_EQ(t.Expire - t.Start, 1573040);
}

TEST_F(TimerMachineTest, SecondsTimersAndElapsedSeconds) {
    SetTick(5000);
    TickTimer t;
    SetTimerSecs(t, 60);
    EXPECT_EQ(t.Expire - t.Start, 1092);
    Clock().Advance(30 * 1000000);
    EXPECT_EQ(ElapsedSecs(t), 30);
    EXPECT_FALSE(TimerExpired(t));
    Clock().Advance(31 * 1000000);
    EXPECT_TRUE(TimerExpired(t));
}

// The delays idle the machine: simulated time only moves at idle calls, so a
// delay that returns with the time gone by has idled all the way.
TEST_F(TimerMachineTest, DelaysRunOnTheMachineClock) {
    pc::Clock& clock = pc::MachineClock();
    const uint64_t idlesBefore = pc::GetIdleStats().idleCalls;
    int64_t start = clock.MonotonicUs();
    DelayMs(10);
    EXPECT_EQ(clock.MonotonicUs() - start, 10000);
    EXPECT_EQ(pc::GetIdleStats().idleCalls - idlesBefore, 10u);

    start = clock.MonotonicUs();
    DelayMs(0);
    DelayTicks(0);
    DelayTicks(-3);
    EXPECT_EQ(clock.MonotonicUs(), start) << "nothing to wait for";

    // From somewhere inside a tick, 8 ticks are over once the count has
    // moved 9 times: between 8 and 9 tick lengths.
    const double tickUs = 1e6 * 92 / 1675;
    start = clock.MonotonicUs();
    DelayTicks(8);
    const int64_t waited = clock.MonotonicUs() - start;
    EXPECT_GE(waited, static_cast<int64_t>(8 * tickUs));
    EXPECT_LE(waited, static_cast<int64_t>(9 * tickUs) + 2000);
}

}  // namespace
}  // namespace comm
